#pragma once
// A field of a query's current record, with the typed accessors and every
// conversion between texts and typed values that the conversion relies on.

#include <cstdint>
#include <string>

#include "backend.h"
#include "fieldtype.h"
#include "formatsettings.h"
#include "value.h"

namespace tabrino::da {

class Query;

class Field {
public:
    Field(Query& owner, ColumnInfo info, int index);
    friend class Query;

    const std::string& FieldName() const { return info_.name; }
    FieldType DataType() const { return info_.type; }
    int Size() const { return info_.size; }
    bool ReadOnly() const { return info_.readOnly; }
    // Numbered by the database (auto-increment, identity).
    bool Identity() const { return info_.identity; }
    const ColumnInfo& Info() const { return info_; }
    int Index() const { return index_; }

    bool IsNull() const;

    // Reading. Null reads as "", 0, 0.0, false; Value() gives Null except for
    // long text and long byte strings, which give "".
    std::string AsString() const;
    double AsDateTime() const;
    double AsFloat() const;
    bool AsBoolean() const;
    Value GetValue() const;

    // Writing: only while the owning query has a pending record, otherwise
    // DatabaseError "<query>: Dataset not in edit or insert mode".
    void SetAsString(const std::string& text);
    void SetAsString(std::string&& text);
    void SetAsDateTime(double days);
    void SetAsFloat(double number);
    void SetAsBoolean(bool b);
    void SetValue(const Value& v);

    // The stored value in the canonical kind for this field's type.
    const Value& raw() const;

    // Values stored in this field cut to its size (text longer than a text
    // field holds is cut without a failure), since the query was opened.
    std::int64_t CutValues() const { return cuts_; }

private:
    void checkWritable() const;
    void store(Value v);

    const FormatSettings& format() const;
    [[noreturn]] void accessError(const char* typeName) const;
    [[noreturn]] void invalidValue() const;
    std::int64_t bcdUnits(const Decimal& d) const;
    std::string fitText(std::string text) const;
    // Each typed write turned into the stored value, or the failure it raises.
    Value fromText(const std::string& text) const;
    Value fromText(std::string&& text) const;
    Value fromFloat(double number) const;
    Value fromDateTime(double days) const;
    Value fromBoolean(bool b) const;
    Value fromRaw(const Value& v) const;

    Query& owner_;
    ColumnInfo info_;
    int index_;
    // Set by fitText when it cut the value being converted; store() takes
    // it, so a conversion that is not stored counts nothing.
    mutable bool cutPending_ = false;
    std::int64_t cuts_ = 0;
};

}  // namespace tabrino::da
