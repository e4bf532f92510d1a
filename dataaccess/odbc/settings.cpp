// From the program's connection string to what the ODBC drivers take.

#include "dataaccess/odbc/settings.h"

#include <algorithm>
#include <charconv>

#include "dataaccess/common/ascii.h"
#include "dataaccess/connectionstring.h"

namespace tabrino::da::odbc {

namespace {

std::string_view stripBraces(std::string_view s) {
    s = ascii::trim(s);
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
    value = ascii::trim(value);
    if (value.size() >= 4 && ascii::equalsNoCase(value.substr(0, 4), "tcp:")) value.remove_prefix(4);
    ServerParts parts;
    std::string_view hostPart = value;
    if (auto comma = value.find(','); comma != std::string_view::npos) {
        hostPart = value.substr(0, comma);
        parts.port = std::string(ascii::trim(value.substr(comma + 1)));
        // A second comma has no meaning to either driver; keep the first port.
        if (auto more = parts.port.find(','); more != std::string::npos)
            parts.port = std::string(ascii::trim(std::string_view(parts.port).substr(0, more)));
    }
    hostPart = ascii::trim(hostPart);
    if (auto bs = hostPart.find('\\'); bs != std::string_view::npos) {
        parts.instance = std::string(ascii::trim(hostPart.substr(bs + 1)));
        hostPart = ascii::trim(hostPart.substr(0, bs));
    }
    parts.host = std::string(hostPart);
    return parts;
}

int parseTimeout(const std::string& text) {
    std::string_view t = ascii::trim(text);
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
        if (parts.host == "." || ascii::equalsNoCase(parts.host, "(local)")) parts.host = "localhost";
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

DriverConnection::~DriverConnection() {
    std::fill(text.begin(), text.end(), '\0');
    std::fill(password.begin(), password.end(), '\0');
    for (auto& entry : parts.entries) std::fill(entry.second.begin(), entry.second.end(), '\0');
}

bool connectorTrims(std::string_view password) {
    // The C locale's white space, as isspace() sees it.
    auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    return !password.empty() && (space(password.front()) || space(password.back()));
}

DriverFamily driverFamily(std::string_view driverName) {
    std::string_view name = stripBraces(driverName);
    if (ascii::containsNoCase(name, "MySQL") || ascii::containsNoCase(name, "MariaDB")) return DriverFamily::MariaDB;
    if (ascii::equalsNoCase(name, "SQL Server") || ascii::containsNoCase(name, "FreeTDS")) return DriverFamily::FreeTDS;
    if (ascii::containsNoCase(name, "SQLite")) return DriverFamily::SQLite;
    return DriverFamily::Other;
}

DriverFamily dbmsFamily(std::string_view dbmsName) {
    if (ascii::containsNoCase(dbmsName, "MySQL") || ascii::containsNoCase(dbmsName, "MariaDB"))
        return DriverFamily::MariaDB;
    if (ascii::containsNoCase(dbmsName, "SQLite")) return DriverFamily::SQLite;
    if (ascii::containsNoCase(dbmsName, "SQL Server")) return DriverFamily::FreeTDS;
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
    out.parts = std::move(cs);
    return out;
}

}  // namespace tabrino::da::odbc
