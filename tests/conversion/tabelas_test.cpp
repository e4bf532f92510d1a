/*
 * Pins the fixed table list, the names excluded from it and the two text helpers, with no database
 * involved. The numbers depend on each other: 224 entries, 6 of them excluded, leave 218, the
 * count of captions the whole runs expect. Adding or dropping an entry therefore shifts the sizes
 * and also the fixed positions of the entries after it.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "conversion/tabelas.h"

namespace tabrino::conv {
namespace {

TEST(ListaTabelas, HoldsTheFixedEntriesInAlphabeticalOrderWithCupofiscTwice) {
    const auto& lista = ListaTabelas();
    // Fatal on a mismatch, so the fixed positions below are not read from a shorter list.
    ASSERT_EQ(lista.size(), 224u);
    EXPECT_EQ(lista.front(), "AGENDA");
    EXPECT_EQ(lista.back(), "VENDREGI");
    EXPECT_TRUE(std::is_sorted(lista.begin(), lista.end()));
    // The first equal neighbours stand at 66 and 67; sorting puts equal names side by side.
    EXPECT_EQ(std::adjacent_find(lista.begin(), lista.end()) - lista.begin(), 66);
    EXPECT_EQ(lista[66], "CUPOFISC");
    EXPECT_EQ(lista[67], "CUPOFISC");
    // 224 entries with 223 distinct names leave room for just one repeat, the pair found above.
    EXPECT_EQ(std::set<std::string>(lista.begin(), lista.end()).size(), 223u);
    // The exclusion test compares exactly, so an entry with a small letter would slip past it.
    for (const auto& n : lista) EXPECT_EQ(MaiusculasAscii(n), n);
    // Spot checks along the list catch a dropped or misspelt entry.
    EXPECT_EQ(lista[47], "CLIENTES");
    EXPECT_EQ(lista[117], "LOG");
    EXPECT_EQ(lista[174], "PRODUTOS");
    EXPECT_EQ(lista[201], "SORTEIOS");
}

TEST(TabelasExcluidas, ThirteenNamesOfWhichSixStandInTheList) {
    const std::vector<std::string> esperadas{"DTPROPERTIES",      "SYSCONSTRAINTS",
                                             "SYSSEGMENTS",       "COLUMNS",
                                             "CHECK_CONSTRAINTS", "COLUMN_DOMAIN_USAGE",
                                             "COLUMN_PRIVILEGES", "LOG",
                                             "LOGOBSE",           "FILIREPL",
                                             "NOTAANEX",          "CUPOFISCANEX",
                                             "PRODFOTO"};
    ASSERT_EQ(TabelasExcluidas.size(), esperadas.size());
    for (std::size_t i = 0; i < esperadas.size(); ++i) EXPECT_EQ(TabelasExcluidas[i], esperadas[i]);

    const auto& lista = ListaTabelas();
    std::vector<std::string> naLista;
    for (const auto& n : lista)
        if (Excluida(n)) naLista.push_back(n);
    // The names come out in the order of the table list, not in that of the exclusion list.
    EXPECT_EQ(naLista,
              (std::vector<std::string>{"CUPOFISCANEX", "FILIREPL", "LOG", "LOGOBSE", "NOTAANEX", "PRODFOTO"}));
    EXPECT_EQ(lista.size() - naLista.size(), 218u);
    EXPECT_FALSE(Excluida("log"));  // exact comparison; the run upper-cases first
    EXPECT_FALSE(Excluida("LOG "));
}

// Both results start from the raw input: "  a b  " gives "  A B  " and "a b".
struct CasoTexto {
    std::string entrada, maiusculas, aparado;
};

class Textos : public ::testing::TestWithParam<CasoTexto> {};

TEST_P(Textos, UpperCaseTouchesOnlyAsciiLettersAndTrimRemovesControlAndBlankBytes) {
    const auto& c = GetParam();
    EXPECT_EQ(MaiusculasAscii(c.entrada), c.maiusculas);
    EXPECT_EQ(Apara(std::string_view(c.entrada)), c.aparado);
    // The string form gets a temporary copy and must agree with the view form.
    EXPECT_EQ(Apara(std::string(c.entrada)), c.aparado);
}

// The literals after \x7f are split because a hex escape would also swallow the following a as a
// digit.
INSTANTIATE_TEST_SUITE_P(Casos, Textos,
                         ::testing::Values(CasoTexto{"", "", ""}, CasoTexto{"clientes", "CLIENTES", "clientes"},
                                           CasoTexto{"  a b  ", "  A B  ", "a b"},
                                           CasoTexto{"\t\r\nx\x01\x1f ", "\t\r\nX\x01\x1f ", "x"},
                                           CasoTexto{" \t\x01 ", " \t\x01 ", ""},
                                           CasoTexto{"ação é", "AçãO é", "ação é"},  // accented letters keep their case
                                           CasoTexto{"Zz{}`@", "ZZ{}`@", "Zz{}`@"},
                                           CasoTexto{"\x7f"
                                                     "a\xa0",
                                                     "\x7f"
                                                     "A\xa0",
                                                     "\x7f"
                                                     "a\xa0"}));  // 127 and 160 are not trimmed

}  // namespace
}  // namespace tabrino::conv
