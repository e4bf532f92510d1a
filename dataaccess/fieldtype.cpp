/*
 * Gives each field type its message name and sorts the types into text, integer, date-time and
 * binary kinds. The four kinds do not overlap, and ftUnknown, ftBoolean, ftFloat, ftBCD and
 * ftVariant belong to none of them, so callers must handle those five by name.
 */
#include "fieldtype.h"

namespace tabrino::da {

std::string_view fieldTypeName(FieldType t) {
    // There is no default case, so a compiler that checks enum switches can point out a type added
    // without a name.
    switch (t) {
    case FieldType::ftUnknown: return "Unknown";
    case FieldType::ftString: return "String";
    case FieldType::ftFixedChar: return "FixedChar";
    case FieldType::ftWideString: return "WideString";
    case FieldType::ftSmallint: return "Smallint";
    case FieldType::ftInteger: return "Integer";
    case FieldType::ftWord: return "Word";
    case FieldType::ftLargeint: return "Largeint";
    case FieldType::ftAutoInc: return "AutoInc";
    case FieldType::ftBoolean: return "Boolean";
    case FieldType::ftFloat: return "Float";
    case FieldType::ftBCD: return "BCD";
    case FieldType::ftDate: return "Date";
    case FieldType::ftTime: return "Time";
    case FieldType::ftDateTime: return "DateTime";
    case FieldType::ftMemo: return "Memo";
    case FieldType::ftWideMemo: return "WideMemo";
    case FieldType::ftBytes: return "Bytes";
    case FieldType::ftVarBytes: return "VarBytes";
    case FieldType::ftBlob: return "Blob";
    case FieldType::ftGuid: return "Guid";
    case FieldType::ftVariant: return "Variant";
    }
    // Reached only by a number cast to FieldType that matches no enumerator.
    return "Unknown";
}

bool isTextType(FieldType t) {
    switch (t) {
    case FieldType::ftString:
    case FieldType::ftFixedChar:
    case FieldType::ftWideString:
    case FieldType::ftMemo:
    case FieldType::ftWideMemo:
    // GUIDs travel as text, so they are also cut to the column size and accept whatever text
    // columns accept.
    case FieldType::ftGuid: return true;
    default: return false;
    }
}

bool isIntegerType(FieldType t) {
    switch (t) {
    case FieldType::ftSmallint:
    case FieldType::ftInteger:
    case FieldType::ftWord:
    case FieldType::ftLargeint:
    case FieldType::ftAutoInc: return true;
    default: return false;
    }
}

bool isDateTimeType(FieldType t) {
    return t == FieldType::ftDate || t == FieldType::ftTime || t == FieldType::ftDateTime;
}

bool isBinaryType(FieldType t) {
    return t == FieldType::ftBytes || t == FieldType::ftVarBytes || t == FieldType::ftBlob;
}

}  // namespace tabrino::da
