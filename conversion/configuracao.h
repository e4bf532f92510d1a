#pragma once
// The installation's default passwords for the two password fields.
//
// File format, one setting per line:
//     origem=<source password>
//     destino=<target password>
// The value is every byte after the first '=' up to the end of the line (a
// trailing CR of a CRLF file is dropped). Blank lines and lines starting with
// '#' are ignored. A file that group or others may read is refused with a
// warning that never shows its content.
//
// Places, later ones overriding earlier ones key by key:
//     /etc/tabrino/senhas.conf
//     $XDG_CONFIG_HOME/tabrino/senhas.conf (or ~/.config/tabrino/senhas.conf)

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace tabrino::conv {

struct SenhasPadrao {
    std::string origem;   // the source password field starts with it
    std::string destino;  // the target password field starts with it
};

// The files read by LeSenhasPadrao(), lowest precedence first.
std::vector<std::filesystem::path> ArquivosDeSenhas();

// Reads the given files in order; missing files are skipped silently, refused
// or unreadable ones with a line on `avisos`. Never throws for a bad file.
SenhasPadrao LeSenhasPadrao(const std::vector<std::filesystem::path>& arquivos, std::ostream& avisos);

// The installed defaults, warnings on stderr; both empty when unset.
SenhasPadrao LeSenhasPadrao();

}  // namespace tabrino::conv
