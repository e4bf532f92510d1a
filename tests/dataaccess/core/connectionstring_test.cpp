// Connection strings: the program's templates parse into their keys, braces
// quote, and building quotes only what needs it.

#include <gtest/gtest.h>

#include "dataaccess/connectionstring.h"

using tabrino::da::ConnectionString;
using tabrino::da::quoteConnectionValue;
using Entries = std::vector<std::pair<std::string, std::string>>;

TEST(ConnectionString, ParsesKeysAndValues) {
    // Inside braces, }} stands for one } and a single } ends the value, so {a}}b} gives a}b; a
    // second { is plain text. Without a closing brace the value takes the rest, ";X=1" included.
    // Only the first = splits, blanks are trimmed around keys but kept in plain values, and empty
    // segments vanish.
    const std::vector<std::pair<std::string, Entries>> cases = {
        {"Driver={SQL Server};Server=srv1;Database=db1;Uid=usr1;Pwd=;",
         {{"Driver", "SQL Server"}, {"Server", "srv1"}, {"Database", "db1"}, {"Uid", "usr1"}, {"Pwd", ""}}},
        {"Driver=Firebird/InterBase(r) driver;Dialect=0; CharacterSet=None;Uid=u;Pwd=p;DbName=srv1\\db1",
         {{"Driver", "Firebird/InterBase(r) driver"},
          {"Dialect", "0"},
          {"CharacterSet", "None"},
          {"Uid", "u"},
          {"Pwd", "p"},
          {"DbName", "srv1\\db1"}}},
        {"Pwd={a;b}", {{"Pwd", "a;b"}}},
        {"Pwd={a}}b};X=1", {{"Pwd", "a}b"}, {"X", "1"}}},
        {"Pwd={{x}", {{"Pwd", "{x"}}},
        {"Pwd={unclosed;X=1", {{"Pwd", "unclosed;X=1"}}},
        {"Pwd=a=b", {{"Pwd", "a=b"}}},
        {"Pwd= spaced ", {{"Pwd", " spaced "}}},
        {";;  Key  =v;;", {{"Key", "v"}}},
        {"Flag;Y=2", {{"Flag", ""}, {"Y", "2"}}},
        {"", {}},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(want, ConnectionString::parse(text).entries) << text;
}

TEST(ConnectionString, LookupIgnoresAsciiCaseAndBlanks) {
    auto cs = ConnectionString::parse(
        "Driver={MySQL ODBC 5.1 Driver};Server=h;Password=;Persist Security Info=True;"
        "User ID=u;Database=d;Option=3;");
    EXPECT_EQ("u", cs.get("user id"));
    EXPECT_EQ("", cs.get(" PASSWORD "));
    // UID is not treated as another name for User ID, so the set below adds a new entry at the
    // end.
    EXPECT_EQ(std::nullopt, cs.get("UID"));
    cs.set("uid", "u");
    // Replaces the value in place: the entry keeps its position and its first spelling, Server.
    cs.set("SERVER", "127.0.0.1");
    cs.erase("persist security info");
    cs.erase("User ID");
    // The driver's braces are gone because parsing removed them and its value needs none.
    EXPECT_EQ("Driver=MySQL ODBC 5.1 Driver;Server=127.0.0.1;Password=;Database=d;Option=3;uid=u", cs.str());
}

TEST(ConnectionString, BuildingRoundTripsAnyValue) {
    // {a}};b} is the hardest value: it starts with a brace and contains a semicolon, so it is
    // quoted and each } is doubled, giving {{a}}}};b}}}.
    for (const std::string v : {"plain", "", "a;b", "{x", "x}", "{a}};b}", " blank ", "ção€"}) {
        ConnectionString cs;
        cs.set("Pwd", v);
        cs.set("X", "1");
        EXPECT_EQ(v, ConnectionString::parse(cs.str()).get("Pwd")) << cs.str();
    }
}

TEST(ConnectionString, QuotesOnlyValuesThatNeedIt) {
    // Only a semicolon or a leading { forces quoting; braces further in are harmless in plain
    // text. In a;} the } is doubled and followed by the closing brace, hence three in a row.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"abc", "abc"}, {"", ""}, {"a}b", "a}b"}, {"a{b", "a{b"}, {"a;b", "{a;b}"}, {"{ab", "{{ab}"}, {"a;}", "{a;}}}"},
    };
    for (const auto& [value, quoted] : cases) EXPECT_EQ(quoted, quoteConnectionValue(value)) << value;
}
