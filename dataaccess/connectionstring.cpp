/*
 * Splits a connection string into ordered key and value entries, lets them be looked up and
 * changed, and joins them again. parse and quoteConnectionValue share the brace rule, so a value
 * that str had to quote is read back unchanged. Keys are compared without outer spaces and tabs
 * and without ASCII case.
 */
#include "connectionstring.h"

#include "dataaccess/common/ascii.h"

namespace tabrino::da {

namespace {

// Spaces and tabs only (not ascii::trim): a key's other control characters are part of it.
std::string_view trimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

bool sameKey(std::string_view a, std::string_view b) {
    a = trimBlanks(a);
    b = trimBlanks(b);
    return ascii::equalsNoCase(a, b);
}

}  // namespace

ConnectionString ConnectionString::parse(std::string_view text) {
    ConnectionString cs;
    std::size_t i = 0;
    while (i < text.size()) {
        // Key: up to '=' or the end of the segment.
        const std::size_t keyEnd = text.find_first_of("=;", i);
        const std::string_view rawKey = text.substr(i, keyEnd == std::string_view::npos ? keyEnd : keyEnd - i);
        std::string value;
        // A segment without '=' is a key with an empty value: "a;b=1" gives a as "" and b as "1".
        if (keyEnd == std::string_view::npos || text[keyEnd] == ';') {
            i = keyEnd == std::string_view::npos ? text.size() : keyEnd + 1;
        } else {
            std::size_t v = keyEnd + 1;
            if (v < text.size() && text[v] == '{') {
                // Braced value: runs to the first single '}', "}}" stands for '}'.
                ++v;
                // "{a;b}}c}" gives "a;b}c". If the closing brace is absent, the value runs to the
                // end of the text.
                while (v < text.size()) {
                    if (text[v] == '}') {
                        if (v + 1 < text.size() && text[v + 1] == '}') {
                            value += '}';
                            v += 2;
                            continue;
                        }
                        ++v;
                        break;
                    }
                    value += text[v++];
                }
                // Text between the closing brace and the next ';' is added to the value: "{a}b"
                // gives "ab".
                const std::size_t rest = text.find(';', v);
                value.append(text.substr(v, rest == std::string_view::npos ? rest : rest - v));
                i = rest == std::string_view::npos ? text.size() : rest + 1;
            } else {
                const std::size_t rest = text.find(';', v);
                value.assign(text.substr(v, rest == std::string_view::npos ? rest : rest - v));
                i = rest == std::string_view::npos ? text.size() : rest + 1;
            }
        }
        const std::string_view key = trimBlanks(rawKey);
        // Empty segments and those with a blank key are dropped. Repeated keys all stay, in their
        // order.
        if (!key.empty()) cs.entries.emplace_back(std::string(key), std::move(value));
    }
    return cs;
}

// The first of several equal keys wins.
std::optional<std::string> ConnectionString::get(std::string_view key) const {
    for (const auto& [k, v] : entries)
        if (sameKey(k, key)) return v;
    return std::nullopt;
}

// Replaces the first match in place, keeping its position and spelling, which is also the one get
// finds; a new key goes to the end.
void ConnectionString::set(std::string_view key, std::string value) {
    for (auto& [k, v] : entries) {
        if (sameKey(k, key)) {
            v = std::move(value);
            return;
        }
    }
    entries.emplace_back(std::string(trimBlanks(key)), std::move(value));
}

void ConnectionString::erase(std::string_view key) {
    std::erase_if(entries, [&](const auto& e) { return sameKey(e.first, key); });
}

std::string ConnectionString::str() const {
    std::string out;
    for (const auto& [k, v] : entries) {
        if (!out.empty()) out += ';';
        out += k;
        out += '=';
        out += quoteConnectionValue(v);
    }
    return out;
}

std::string quoteConnectionValue(std::string_view value) {
    // Braces are needed for a ';', which would end the value, and for a leading '{', which parse
    // would take as the start of a quoted one. Any other '}' stays as it is: "a}b" is unchanged,
    // while "a;b}" becomes "{a;b}}}".
    if (value.find(';') == std::string_view::npos && (value.empty() || value.front() != '{')) return std::string(value);
    std::string out = "{";
    for (char c : value) {
        out += c;
        if (c == '}') out += '}';
    }
    out += '}';
    return out;
}

}  // namespace tabrino::da
