// From the program's connection string to what the ODBC drivers take.

#include "dataaccess/odbc/settings.h"

#include <charconv>

#include "dataaccess/connectionstring.h"

namespace tabrino::da::odbc {

namespace {

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

bool icontains(std::string_view text, std::string_view part) {
    if (part.size() > text.size()) return false;
    for (std::size_t i = 0; i + part.size() <= text.size(); ++i)
        if (iequals(text.substr(i, part.size()), part)) return true;
    return false;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

std::string_view stripBraces(std::string_view s) {
    s = trim(s);
    if (s.size() >= 2 && s.front() == '{' && s.back() == '}') s = s.substr(1, s.size() - 2);
    return s;
}

// "host\instance,port" as the Windows drivers read it; "tcp:" is the
// SQL Server client's protocol prefix.
struct ServerParts {
    std::string host;
    std::string instance;
    std::string port;
};

ServerParts splitServer(std::string_view value) {
    value = trim(value);
    if (value.size() >= 4 && iequals(value.substr(0, 4), "tcp:")) value.remove_prefix(4);
    ServerParts parts;
    std::string_view hostPart = value;
    if (auto comma = value.find(','); comma != std::string_view::npos) {
        hostPart = value.substr(0, comma);
        parts.port = std::string(trim(value.substr(comma + 1)));
        // A second comma has no meaning to either driver; keep the first port.
        if (auto more = parts.port.find(','); more != std::string::npos)
            parts.port = std::string(trim(std::string_view(parts.port).substr(0, more)));
    }
    hostPart = trim(hostPart);
    if (auto bs = hostPart.find('\\'); bs != std::string_view::npos) {
        parts.instance = std::string(trim(hostPart.substr(bs + 1)));
        hostPart = trim(hostPart.substr(0, bs));
    }
    parts.host = std::string(hostPart);
    return parts;
}

int parseTimeout(const std::string& text) {
    std::string_view t = trim(text);
    int value = 0;
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (ec != std::errc() || end != t.data() + t.size() || value < 0) return kDefaultLoginTimeoutSeconds;
    return value;
}

void translateServer(ConnectionString& cs, DriverFamily family) {
    auto server = cs.get("Server");
    if (!server) return;
    ServerParts parts = splitServer(*server);
    if (family == DriverFamily::MariaDB) {
        // The connector reads a comma as a list of hosts and "host\instance"
        // as a host name; MySQL has no instances, so only the host is kept.
        cs.set("Server", parts.host);
        if (!parts.port.empty()) cs.set("Port", parts.port);
    } else if (family == DriverFamily::FreeTDS) {
        // "." and "(local)" mean this machine to the Windows client.
        if (parts.host == "." || iequals(parts.host, "(local)")) parts.host = "localhost";
        if (!parts.port.empty()) {
            // The port wins over the instance: no instance look-up.
            cs.set("Server", parts.host);
            cs.set("Port", parts.port);
        } else if (!parts.instance.empty()) {
            // FreeTDS resolves "host\instance" through the SQL Browser.
            cs.set("Server", parts.host + "\\" + parts.instance);
        } else {
            cs.set("Server", parts.host);
        }
    }
}

}  // namespace

DriverFamily driverFamily(std::string_view driverName) {
    std::string_view name = stripBraces(driverName);
    if (icontains(name, "MySQL") || icontains(name, "MariaDB")) return DriverFamily::MariaDB;
    if (iequals(name, "SQL Server") || icontains(name, "FreeTDS")) return DriverFamily::FreeTDS;
    if (icontains(name, "SQLite")) return DriverFamily::SQLite;
    return DriverFamily::Other;
}

DriverFamily dbmsFamily(std::string_view dbmsName) {
    if (icontains(dbmsName, "MySQL") || icontains(dbmsName, "MariaDB")) return DriverFamily::MariaDB;
    if (icontains(dbmsName, "SQLite")) return DriverFamily::SQLite;
    if (icontains(dbmsName, "SQL Server")) return DriverFamily::FreeTDS;
    return DriverFamily::Other;
}

DriverConnection translateConnectionString(const std::string& connectionString, const std::string& /*provider*/) {
    ConnectionString cs = ConnectionString::parse(connectionString);
    DriverConnection out;
    out.family = driverFamily(cs.get("Driver").value_or(std::string()));

    // Keys only the provider reads.
    if (auto user = cs.get("User ID")) {
        if (!cs.get("UID")) cs.set("UID", *user);
        cs.erase("User ID");
    }
    if (auto pwd = cs.get("Password")) {
        if (!cs.get("PWD")) cs.set("PWD", *pwd);
        cs.erase("Password");
    }
    if (auto timeout = cs.get("Connect Timeout")) {
        out.loginTimeoutSeconds = parseTimeout(*timeout);
        cs.erase("Connect Timeout");
    }
    cs.erase("Persist Security Info");
    cs.erase("Provider");
    out.password = cs.get("PWD").value_or(std::string());

    translateServer(cs, out.family);

    if (out.family == DriverFamily::FreeTDS) {
        // Without an explicit 7.x protocol a silent server hangs the login
        // for ever; UTF-8 keeps every character of national and single-byte text.
        if (!cs.get("TDS_Version")) cs.set("TDS_Version", "7.4");
        if (!cs.get("ClientCharset")) cs.set("ClientCharset", "UTF-8");
    } else if (out.family == DriverFamily::MariaDB) {
        // The connector ignores the ODBC login time-out attribute.
        if (!cs.get("CONN_TIMEOUT") && out.loginTimeoutSeconds > 0)
            cs.set("CONN_TIMEOUT", std::to_string(out.loginTimeoutSeconds));
    }
    out.text = cs.str();
    return out;
}

}  // namespace tabrino::da::odbc
