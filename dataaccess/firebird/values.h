#pragma once
// Value codecs of the Firebird backend: Firebird's column types onto field
// types (kindOf, classify), and conversions both ways between the client
// library's representations (scaled integers, ISC dates and times) and the
// data layer's values. No handles here.

#include <ibase.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "dataaccess/backend.h"
#include "dataaccess/fieldtype.h"
#include "dataaccess/firebird/charset.h"
#include "dataaccess/value.h"

namespace tabrino::da::firebird {

class Attachment;

// ---- errors ----------------------------------------------------------------

// Firebird's own texts, SQLSTATEs and code for a value the column cannot take.
[[noreturn]] void throwOutOfRange(const std::string& column);
[[noreturn]] void throwTruncation(const std::string& column);
// A value of a kind the column's type cannot be made from.
[[noreturn]] void throwInvalid(const std::string& column);

// ---- numbers ---------------------------------------------------------------
// Exact numerics are counts of 10^scale units (scale <= 0): common/digits.h
// with places = -scale.

// Fixed notation with `places` decimals; the shortest text when it does not fit.
std::string doubleToFixed(double d, int places);

// ---- dates -----------------------------------------------------------------

inline constexpr double kTicksPerDay = 86400.0 * ISC_TIME_SECONDS_PRECISION;

// ISC date (days from 1858-11-17) and time of day in ticks, as the data
// layer's day count from 1899-12-30; and back.
double toDays(ISC_LONG date, std::int64_t ticks);
void fromDays(double days, ISC_LONG& date, ISC_ULONG& ticksOut);

// ---- columns ---------------------------------------------------------------

// What the catalogue adds to a result column of a table.
struct RelationColumn {
    bool computed = false;
    int precision = 0;
    int charset = -1;
};

enum class Kind {
    Unknown,
    Text,
    Fixed,
    VarBytes,
    FixedBytes,
    Short,
    Long,
    Int64,
    Float,
    Double,
    Date,
    Time,
    Timestamp,
    Boolean,
    Blob
};

// How one result column is read into a Value.
struct OutColumn {
    int var = 0;
    Kind kind = Kind::Unknown;
    FieldType type = FieldType::ftUnknown;
    int scale = 0;                     // sqlscale of exact numerics (<= 0)
    bool decimal = false;              // read as Decimal (ftBCD)
    const TextCodec* codec = nullptr;  // text and text blobs; nullptr: bytes
    std::size_t fixedChars = 0;        // CHAR in a multi-byte set: padding beyond this is cut
};

Kind kindOf(int sqltype);

// Fills in the field type, size, precision and scale of `info`, and how
// `c` (whose kind is kindOf(v.sqltype)) is read: scale, Decimal or not, the
// text codec. `meta` is the catalogue's word on the column, if any.
void classify(const XSQLVAR& v, OutColumn& c, ColumnInfo& info, const RelationColumn* meta, Attachment& att);

// ---- parameters ------------------------------------------------------------

// A value as what a parameter of `column` takes; throwInvalid when it
// cannot be one.
std::string textOf(const Value& v, const std::string& column);
std::string bytesOf(const Value& v, const std::string& column);
// As a count of 10^scale units (the column's scale).
std::int64_t scaledOf(const Value& v, int scale, const std::string& column);
double doubleOf(const Value& v, const std::string& column);
double daysOf(const Value& v, const std::string& column);

}  // namespace tabrino::da::firebird
