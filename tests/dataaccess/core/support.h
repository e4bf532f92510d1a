#pragma once
// Shared pieces of the core tests: format settings for both decimal
// separators, expected outcomes that are either a value or a failure of a
// given kind and message, and a one-column table on the fake backend.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <variant>

#include "common/fakesession.h"
#include "dataaccess/connection.h"
#include "dataaccess/errors.h"
#include "dataaccess/query.h"
#include "printvalue.h"

namespace tabrino::da::test {

// "." separator, month first (the C locale's formats).
inline FormatSettings dotFormat() { return FormatSettings{}; }

// "," separator, day first (as in pt_BR).
inline FormatSettings commaFormat() {
    FormatSettings fs;
    fs.decimalSeparator = ',';
    fs.shortDateFormat = "dd/MM/yyyy";
    return fs;
}

// "," separator with "." between the parts of a date (as in de_DE).
inline FormatSettings germanFormat() {
    FormatSettings fs = commaFormat();
    fs.dateSeparator = '.';
    return fs;
}

struct Err {
    enum Kind { Database, Convert, BcdOverflow } kind;
    std::string message;
};
inline Err dbErr(std::string m) { return {Err::Database, std::move(m)}; }
inline Err convErr(std::string m) { return {Err::Convert, std::move(m)}; }
inline Err bcdErr() { return {Err::BcdOverflow, {}}; }

template <class T>
using Outcome = std::variant<T, Err>;

// Runs `fn` and checks it throws the kind of failure `e` names, with its
// message (an empty message in `e` checks the kind only).
template <class F>
void expectFailure(const Err& e, F&& fn, const std::string& label) {
    const char* kinds[] = {"DatabaseError", "ConvertError", "BcdOverflowError"};
    auto check = [&](Err::Kind got, const char* what) {
        EXPECT_EQ(kinds[e.kind], kinds[got]) << label << ": " << what;
        if (!e.message.empty()) {
            EXPECT_EQ(e.message, what) << label;
        }
    };
    try {
        fn();
        ADD_FAILURE() << label << ": no failure, expected " << kinds[e.kind] << " \"" << e.message << '"';
    } catch (const DatabaseError& x) {
        check(Err::Database, x.what());
    } catch (const ConvertError& x) {
        check(Err::Convert, x.what());
    } catch (const BcdOverflowError& x) {
        check(Err::BcdOverflow, x.what());
    }
}

template <class T, class F>
void expectOutcome(const Outcome<T>& want, F&& fn, const std::string& label) {
    if (const auto* e = std::get_if<Err>(&want)) {
        expectFailure(*e, fn, label);
        return;
    }
    try {
        EXPECT_EQ(std::get<T>(want), fn()) << label;
    } catch (const std::exception& x) {
        ADD_FAILURE() << label << ": unexpected failure: " << x.what();
    }
}

// One table "T" with one column "C" on the fake backend, opened through a
// query named like the program's target query.
struct OneColumn {
    std::shared_ptr<fake::FakeState> state = std::make_shared<fake::FakeState>();
    Connection connection;
    Query query;

    OneColumn(ColumnInfo column, std::vector<std::vector<Value>> rows, const FormatSettings& fs)
        : connection("BDDestino", fs), query(connection, "QueryDestino") {
        state->addTable("T", {std::move(column)}, std::move(rows));
        connection.OpenWith(std::make_unique<fake::FakeSession>(state));
        query.SQL().Add("SELECT * FROM T");
        query.Open();
    }
    Field& field() { return query.Fields(0); }
};

}  // namespace tabrino::da::test
