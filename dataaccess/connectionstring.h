#pragma once
// Parsing and building of "key=value;key=value" connection strings, with
// ODBC's brace quoting ({a;b}, "}" doubled inside braces).

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tabrino::da {

struct ConnectionString {
    // Keys keep their spelling; lookups ignore ASCII case and surrounding blanks.
    std::vector<std::pair<std::string, std::string>> entries;

    static ConnectionString parse(std::string_view text);
    std::optional<std::string> get(std::string_view key) const;
    void set(std::string_view key, std::string value);  // replaces or appends
    void erase(std::string_view key);
    // key=value;... with values quoted in braces only where they need it.
    std::string str() const;
};

// Wraps a value in braces ("}" doubled) when it contains ';' or begins with
// '{'; any other value is returned unchanged.
std::string quoteConnectionValue(std::string_view value);

}  // namespace tabrino::da
