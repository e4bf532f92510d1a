#pragma once
// The three benchmarks: each has a parent (builds the data, runs the
// children, prints) and the measurements its children take.

#include <ostream>
#include <string>

#include "comum.h"

namespace tabrino::bench {

// A child's measurement: the seconds it returns; extra lines go to `detalhes`.
// False when `tipo` is not one of the benchmark's.
bool MedidaTabela(const Config& c, const std::string& tipo, const std::string& arg, double& segundos,
                  std::ostream& detalhes);
bool MedidaFirebird(const Config& c, const std::string& tipo, const std::string& arg, double& segundos,
                    std::ostream& detalhes);
bool MedidaErp(const Config& c, const std::string& tipo, const std::string& arg, double& segundos,
               std::ostream& detalhes);

// One 12-column table into MariaDB (the default).
int ExecutaTabela(const Config& c);
// The same table into a Firebird database of the test server.
int ExecutaFirebird(const Config& c);
// Every copied table of the list, ERP-shaped, into MariaDB.
int ExecutaErp(const Config& c);

// Shared by the one-table benchmarks.
// The 12-column table BENCH with c.linhas records (and views of its first
// records for the memory figures) in the Firebird file c.arquivoFirebird().
void CriaFonte(const Config& c, bool vistas);
// (a): the program's copy of one table, log and all, into `destino`.
double MedePrograma(const Config& c, const std::string& tabela, const conv::DadosConexao& destino);

}  // namespace tabrino::bench
