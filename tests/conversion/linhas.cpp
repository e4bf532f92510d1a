/*
 * Reads a query's rows into memory and checks them against expected ones. The comparison settles
 * the row and column counts first, then turns each pair of values into tagged text, except two
 * date-times, which are compared as numbers with a tolerance. Long texts have their own check,
 * which reports a position instead of the contents.
 */
#include "linhas.h"

#include <gtest/gtest.h>

#include "dataaccess/field.h"
#include "dataaccess/query.h"

namespace tabrino::teste {

Linhas linhas(da::Connection& c, const std::string& sql) {
    da::Query q(c, "leitura");
    q.SQL().Add(sql);
    q.Open();
    Linhas r;
    while (!q.Eof()) {
        std::vector<da::Value> l;
        for (int i = 0; i < q.FieldCount(); ++i) l.push_back(q.Fields(i).raw());
        r.push_back(std::move(l));
        q.Next();
    }
    return r;
}

// The prefix keeps kinds apart: the string 1 gives s:1 and the integer 1 gives i:1, so they never
// compare equal.
std::string mostra(const da::Value& v) {
    if (auto d = std::get_if<da::Decimal>(&v)) {
        std::string s = d->digits;
        // Zeros go only after a point: 100 stays whole, 1.500 becomes 1.5 and 2.000 becomes 2. The
        // point also stops the loop before the text runs empty.
        if (s.find('.') != std::string::npos) {
            while (s.back() == '0') s.pop_back();
            if (s.back() == '.') s.pop_back();
        }
        // Reached from -0.00, for example, so that it equals plain zero.
        if (s == "-0") s = "0";
        return "n:" + s;
    }
    if (auto s = std::get_if<std::string>(&v)) return "s:" + *s;
    if (auto i = std::get_if<std::int64_t>(&v)) return "i:" + std::to_string(*i);
    // Six decimals are kept, so doubles differing only beyond them compare equal.
    if (auto f = std::get_if<double>(&v)) return "f:" + std::to_string(*f);
    if (auto d = std::get_if<da::DateTime>(&v)) return "d:" + std::to_string(d->days);
    if (auto b = std::get_if<bool>(&v)) return *b ? "b:1" : "b:0";
    if (auto b = std::get_if<da::Bytes>(&v)) {
        static const char hex[] = "0123456789ABCDEF";
        std::string s = "x:";
        for (unsigned char c : b->data) {
            s += hex[c >> 4];
            s += hex[c & 15];
        }
        return s;
    }
    if (da::isNull(v)) return "<null>";
    return "?";
}

void comparaLinhas(const Linhas& obtidas, const Linhas& esperadas, const std::string& tabela) {
    // A fatal failure returns from this function only; the calling test goes on.
    ASSERT_EQ(obtidas.size(), esperadas.size()) << tabela;
    for (std::size_t l = 0; l < obtidas.size(); ++l) {
        ASSERT_EQ(obtidas[l].size(), esperadas[l].size()) << tabela << " row " << l;
        for (std::size_t c = 0; c < obtidas[l].size(); ++c) {
            const auto* a = std::get_if<da::DateTime>(&obtidas[l][c]);
            const auto* b = std::get_if<da::DateTime>(&esperadas[l][c]);
            // A date-time against a null or another kind falls through to the text comparison and
            // fails there.
            if (a && b)  // a second is 1.16e-5 days
                EXPECT_NEAR(a->days, b->days, 1e-7) << tabela << " row " << l << " column " << c;
            else
                EXPECT_EQ(mostra(obtidas[l][c]), mostra(esperadas[l][c])) << tabela << " row " << l << " column " << c;
        }
    }
}

::testing::AssertionResult mesmoTexto(const std::string& obtido, const std::string& esperado) {
    if (obtido == esperado) return ::testing::AssertionSuccess();
    // If one text is the start of the other, this stops at the shorter length: abc against abcd
    // gives byte 3.
    std::size_t i = 0;
    while (i < obtido.size() && i < esperado.size() && obtido[i] == esperado[i]) ++i;
    return ::testing::AssertionFailure() << "sizes " << obtido.size() << " and " << esperado.size()
                                         << ", first difference at byte " << i;
}

}  // namespace tabrino::teste
