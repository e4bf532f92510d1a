#pragma once
// Value codecs: ODBC column types onto field types, a field type's SQL type
// and how a null of it is described, and conversions between ODBC's C
// structures or driver texts and the data layer's values. No handles here.

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <string_view>

#include "dataaccess/backend.h"
#include "dataaccess/fieldtype.h"
#include "dataaccess/odbc/settings.h"
#include "dataaccess/value.h"

namespace tabrino::da::odbc {

// SQL Server's types as FreeTDS reports them.
inline constexpr SQLSMALLINT kSqlSsVariant = -150;
inline constexpr SQLSMALLINT kSqlSsTime2 = -154;
inline constexpr SQLSMALLINT kSqlSsXml = -152;

// Field type of a column; ftUnknown for a type the layer does not know.
// MariaDB and SQLite have no national text of their own, so the wide types
// their drivers may report are read as ordinary text.
FieldType mapColumnType(SQLSMALLINT sqlType, SQLULEN columnSize, SQLSMALLINT decimalDigits, DriverFamily family);

// The SQL type a column's own values are sent as.
SQLSMALLINT columnSqlType(FieldType type);

// How a null parameter of a column is described to the driver: decimals and
// time stamps need their precision, binary columns a binary C type.
void describeNullParameter(const ColumnInfo& column, SQLSMALLINT sqlType, SQLULEN& size, SQLSMALLINT& digits,
                           SQLSMALLINT& cType);

// Day count from 1899-12-30 with the time of day as fraction, rounded to the
// millisecond. Days before the epoch count negative and their time is
// subtracted: 1899-12-29 06:00 is -1.25. The last day's last instants stay
// on it (23:59:59.999): there is no day after 9999-12-31 to round up to.
DateTime fromTimestamp(const SQL_TIMESTAMP_STRUCT& ts);
DateTime fromDate(const SQL_DATE_STRUCT& d);
DateTime fromTime(const SQL_TIME_STRUCT& t);
// The reverse; the time rounded to the nearest millisecond. Throws
// DatabaseError for a value outside the years 1 to 9999.
SQL_TIMESTAMP_STRUCT toTimestamp(DateTime value);
SQL_DATE_STRUCT toDate(DateTime value);
SQL_TIME_STRUCT toTime(DateTime value);

// The text MariaDB reads for a value of a DATE, TIME or time stamp column
// ("2024-02-29", "12:00:00", "2024-02-29 12:00:00.123"), from the same parts
// as toDate/toTime/toTimestamp, so the server stores the same value; into
// `out`, whose room is reused. False for a year outside 1 to 9999; throws as
// those do.
bool serverDateText(DateTime value, FieldType columnType, std::string& out);

// A driver's text of an exact numeric ("1234.50", ".5", "-1,25", "1E+3")
// as Decimal digits with '.'; DatabaseError when it is no number.
Decimal decimalFromDriverText(std::string_view text);

// GUID text as the data layer holds it, "{...}", from the driver's bare
// form; and back to the bare form a driver parses.
std::string guidFromDriver(std::string text);
std::string guidForDriver(std::string text);

}  // namespace tabrino::da::odbc
