#pragma once
// What tabrino-cli --check shows and reports: the check's findings as a
// table on the terminal, with the details of each table below it, and as
// the JSON of --report.

#include <chrono>
#include <ostream>
#include <string>

#include <nlohmann/json.hpp>

#include "conversion/verificacao.h"
#include "opcoes.h"

namespace tabrino::cli {

// `detalhado` (--verbose) lists the tables absent from both sides by name.
void MostraVerificacao(const conv::Verificacao& v, bool detalhado, std::ostream& saida);

nlohmann::json JsonVerificacao(const conv::Verificacao& v, const Opcoes& opcoes, const std::string& caminho,
                               std::chrono::system_clock::time_point inicio, std::chrono::system_clock::time_point fim,
                               int codigoSaida);

}  // namespace tabrino::cli
