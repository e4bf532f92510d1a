#include "dataaccess/firebird/inserter.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <variant>

#include "dataaccess/common/utf8.h"
#include "dataaccess/errors.h"
#include "dataaccess/firebird/session.h"
#include "dataaccess/firebird/values.h"

namespace tabrino::da::firebird {

FirebirdInserter::FirebirdInserter(std::shared_ptr<Attachment> att, const std::string& table,
                                   const std::vector<ColumnInfo>& columns)
    : att_(att), tr_(att, false, true), st_(att), in_(static_cast<int>(columns.size())) {
    std::string names, marks;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].readOnly) continue;  // computed: the database fills it
        Param p;
        p.column = columns[i].name;
        p.valueIndex = i;
        params_.push_back(std::move(p));
        if (!names.empty()) {
            names += ", ";
            marks += ", ";
        }
        names += quoteName(columns[i].name, att_->dialect);
        marks += "?";
    }
    const std::string sql = params_.empty() ? "INSERT INTO " + table + " DEFAULT VALUES"
                                            : "INSERT INTO " + table + " (" + names + ") VALUES (" + marks + ")";
    ISC_STATUS_ARRAY st;
    isc_dsql_prepare(st, tr_.handle(), st_.handle(), 0, sql.c_str(), att_->dialect, nullptr);
    check(st);
    in_.resize(static_cast<int>(params_.size()));
    isc_dsql_describe_bind(st, st_.handle(), SQLDA_VERSION1, in_.get());
    check(st);
    if (in_.count() != static_cast<int>(params_.size()))
        throw DatabaseError("INSERT INTO " + table + ": the statement has " + std::to_string(in_.count()) +
                            " parameters for " + std::to_string(params_.size()) + " columns");
    for (std::size_t i = 0; i < params_.size(); ++i) setUp(params_[i], in_.var(static_cast<int>(i)));
}

void FirebirdInserter::insert(const std::vector<Value>& values) {
    for (std::size_t i = 0; i < params_.size(); ++i) {
        Param& p = params_[i];
        if (p.valueIndex >= values.size()) throw DatabaseError("No value given for field '" + p.column + "'");
        bind(p, in_.var(static_cast<int>(i)), values[p.valueIndex]);
    }
    ISC_STATUS_ARRAY st;
    isc_dsql_execute(st, writing().handle(), st_.handle(), SQLDA_VERSION1, params_.empty() ? nullptr : in_.get());
    // A refused statement is undone by Firebird as a whole: nothing of the row
    // stays, and a batch's transaction goes on. An accepted one is committed
    // by the engine (autocommit) or with the batch.
    check(st);
}

// Blobs and rows go into the same transaction.
Transaction& FirebirdInserter::writing() { return att_->insertBatch ? *att_->insertBatch : tr_; }

void FirebirdInserter::setUp(Param& p, XSQLVAR& v) {
    const int type = v.sqltype & ~1;
    switch (type) {
    case SQL_TEXT:
    case SQL_VARYING: {
        const int cs = v.sqlsubtype & 0xFF;
        if (cs == kCharsetOctets) {
            p.kind = ParamKind::Octets;
        } else {
            p.kind = ParamKind::Text;
            p.codec = att_->codec(cs);
            p.maxChars = static_cast<std::size_t>(v.sqllen / std::max(1, att_->charset(cs).bytesPerChar));
        }
        v.sqltype = SQL_VARYING | 1;
        break;
    }
    case SQL_SHORT:
    case SQL_LONG:
    case SQL_INT64:
        // Sent as a 64-bit count at the column's scale: the server checks the range.
        p.kind = ParamKind::Exact;
        p.scale = v.sqlscale;
        v.sqltype = SQL_INT64 | 1;
        v.sqllen = 8;
        break;
    case SQL_FLOAT:
    case SQL_DOUBLE:
    case SQL_D_FLOAT:
        p.kind = ParamKind::Double;
        v.sqltype = SQL_DOUBLE | 1;
        v.sqlscale = 0;
        v.sqllen = 8;
        break;
    case SQL_TYPE_DATE:
        p.kind = ParamKind::Date;
        v.sqltype = SQL_TYPE_DATE | 1;
        break;
    case SQL_TYPE_TIME:
        p.kind = ParamKind::Time;
        v.sqltype = SQL_TYPE_TIME | 1;
        break;
    case SQL_TIMESTAMP:
        p.kind = ParamKind::Timestamp;
        v.sqltype = SQL_TIMESTAMP | 1;
        break;
    case SQL_BOOLEAN:
        p.kind = ParamKind::Boolean;
        v.sqltype = SQL_BOOLEAN | 1;
        break;
    case SQL_BLOB:
        if (v.sqlsubtype == 1) {
            p.kind = ParamKind::TextBlob;
            p.codec = att_->codec(att_->noneConnection ? v.sqlscale : att_->connectionCharset);
        } else {
            p.kind = ParamKind::BinaryBlob;
        }
        v.sqltype = SQL_BLOB | 1;
        break;
    default: throw DatabaseError("Field '" + p.column + "' has a type that cannot be written");
    }
    v.sqlind = &p.ind;
}

void FirebirdInserter::bind(Param& p, XSQLVAR& v, const Value& value) {
    if (isNull(value)) {
        p.ind = -1;
        v.sqldata = reinterpret_cast<ISC_SCHAR*>(p.fixed);
        return;
    }
    p.ind = 0;
    switch (p.kind) {
    case ParamKind::Text:
    case ParamKind::Octets: {
        std::string data;
        if (p.kind == ParamKind::Text) {
            std::string s = textOf(value, p.column);
            if (p.maxChars && utf8::length(s) > p.maxChars) utf8::cut(s, p.maxChars);
            data = p.codec->encode(s, p.column);
        } else {
            data = bytesOf(value, p.column);
        }
        if (data.size() > 32765) throwTruncation(p.column);
        const auto len = static_cast<unsigned short>(data.size());
        p.text.assign(2, '\0');
        std::memcpy(p.text.data(), &len, 2);
        p.text += data;
        v.sqllen = static_cast<ISC_SHORT>(len);
        v.sqldata = p.text.data();
        return;
    }
    case ParamKind::Exact: {
        const std::int64_t n = scaledOf(value, p.scale, p.column);
        std::memcpy(p.fixed, &n, sizeof n);
        break;
    }
    case ParamKind::Double: {
        const double d = doubleOf(value, p.column);
        std::memcpy(p.fixed, &d, sizeof d);
        break;
    }
    case ParamKind::Date:
    case ParamKind::Time:
    case ParamKind::Timestamp: {
        ISC_LONG date;
        ISC_ULONG ticks;
        fromDays(daysOf(value, p.column), date, ticks);
        if (p.kind == ParamKind::Date) {
            std::memcpy(p.fixed, &date, sizeof date);
        } else if (p.kind == ParamKind::Time) {
            ISC_TIME t = ticks;
            std::memcpy(p.fixed, &t, sizeof t);
        } else {
            ISC_TIMESTAMP ts{date, ticks};
            std::memcpy(p.fixed, &ts, sizeof ts);
        }
        break;
    }
    case ParamKind::Boolean: {
        FB_BOOLEAN b;
        if (auto* x = std::get_if<bool>(&value))
            b = *x ? 1 : 0;
        else if (auto* i = std::get_if<std::int64_t>(&value))
            b = *i != 0 ? 1 : 0;
        else
            throwInvalid(p.column);
        std::memcpy(p.fixed, &b, sizeof b);
        break;
    }
    case ParamKind::TextBlob:
    case ParamKind::BinaryBlob: {
        const std::string data = p.kind == ParamKind::TextBlob ? p.codec->encode(textOf(value, p.column), p.column)
                                                               : bytesOf(value, p.column);
        const ISC_QUAD id = writeBlob(*att_, writing(), data);
        std::memcpy(p.fixed, &id, sizeof id);
        break;
    }
    }
    v.sqldata = reinterpret_cast<ISC_SCHAR*>(p.fixed);
}

}  // namespace tabrino::da::firebird
