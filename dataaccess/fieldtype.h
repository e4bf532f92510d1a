#pragma once
#include <string_view>

namespace tabrino::da {

// Field types of the data layer. The conversion has rules of its own for
// ftString, ftInteger, ftBCD, ftDate, ftDateTime, ftFloat and ftBoolean;
// every other type is copied as its raw value.
enum class FieldType {
    ftUnknown,
    ftString,      // variable-length text
    ftFixedChar,   // fixed-length text (CHAR), keeps trailing blanks
    ftWideString,  // national text (NCHAR, NVARCHAR)
    ftSmallint,    // 16-bit integer
    ftInteger,     // 32-bit integer; exact numeric with scale 0, precision < 10
    ftWord,        // unsigned 16-bit
    ftLargeint,    // 64-bit integer
    ftAutoInc,     // auto-increment integer
    ftBoolean,
    ftFloat,  // single and double precision
    ftBCD,    // exact decimal and money: signed 64-bit ten-thousandths
    ftDate,
    ftTime,
    ftDateTime,
    ftMemo,      // long text
    ftWideMemo,  // long national text
    ftBytes,     // fixed-length byte string
    ftVarBytes,  // byte string
    ftBlob,      // long byte string
    ftGuid,
    ftVariant,
};

// Name as the data layer writes it in messages ("String", "Integer", ...).
std::string_view fieldTypeName(FieldType t);

// Which value kind the backends exchange for each field type.
bool isTextType(FieldType t);      // String, FixedChar, WideString, Memo, WideMemo, Guid
bool isIntegerType(FieldType t);   // Smallint, Integer, Word, Largeint, AutoInc
bool isDateTimeType(FieldType t);  // Date, Time, DateTime
bool isBinaryType(FieldType t);    // Bytes, VarBytes, Blob

}  // namespace tabrino::da
