#pragma once
// A target table's rows as the data layer reads them, and their comparison
// with the rows a whole run should leave there.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dataaccess/connection.h"
#include "dataaccess/value.h"

namespace tabrino::teste {

using Linhas = std::vector<std::vector<da::Value>>;

// Every row of `sql`, each column's raw value.
Linhas linhas(da::Connection& c, const std::string& sql);

// A value as comparable text: its kind, then the value (decimals without
// trailing zeros, bytes in hexadecimal).
std::string mostra(const da::Value& v);

// Row by row and column by column; date-times to within 1e-7 days (0.01 s).
void comparaLinhas(const Linhas& obtidas, const Linhas& esperadas, const std::string& tabela);

// Whether two long texts (or byte strings) are equal; on failure, their
// sizes and where they part, not the whole values.
::testing::AssertionResult mesmoTexto(const std::string& obtido, const std::string& esperado);

}  // namespace tabrino::teste
