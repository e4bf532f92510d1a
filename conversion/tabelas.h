#pragma once
// The fixed table list, the names never copied, and the two text helpers the
// run uses on names.

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tabrino::conv {

// The 224 entries of the hidden list, in order; CUPOFISC stands twice.
const std::vector<std::string>& ListaTabelas();

// The 13 names the run never copies, in the order they are tested.
extern const std::array<std::string_view, 13> TabelasExcluidas;

bool Excluida(std::string_view nomeTabela);

// Upper-cases the ASCII letters a-z only; every other byte is kept.
std::string MaiusculasAscii(std::string_view texto);

// Removes every character with a code of 32 or less from both ends.
std::string Apara(std::string_view texto);
// The same, in place: no copy for the text of every copied field.
std::string Apara(std::string&& texto);

}  // namespace tabrino::conv
