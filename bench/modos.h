#pragma once
// The four benchmarks: each has a parent (builds the data, runs the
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
bool MedidaMssql(const Config& c, const std::string& tipo, const std::string& arg, double& segundos,
                 std::ostream& detalhes);

// One 12-column table into MariaDB (the default). The MariaDB modes write
// into a database of their own (BancoProprio).
int ExecutaTabela(Config c);
// The same table into a Firebird database of the test server.
int ExecutaFirebird(const Config& c);
// Every copied table of the list, ERP-shaped, into MariaDB.
int ExecutaErp(Config c);
// Reading c.linhasMssql records from SQL Server (the TDS test server), alone
// and copied into MariaDB: peak memory by size.
int ExecutaMssql(Config c);

// Shared by the one-table benchmarks.
// The 12-column table BENCH with c.linhas records (and views of its first
// records for the memory figures) in the Firebird file c.arquivoFirebird().
void CriaFonte(const Config& c, bool vistas);
// (a): the program's copy of one table, log and all, from `origem` into `destino`.
double MedePrograma(const std::string& tabela, const conv::DadosConexao& origem, const conv::DadosConexao& destino);
// The 12-column table `tabela` in MariaDB, made afresh and empty.
void CriaDestino(Mysql& m, const std::string& tabela);

}  // namespace tabrino::bench
