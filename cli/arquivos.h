#pragma once
// Whole files in and out, for the lists of tables and the report.

#include <string>

namespace tabrino::cli {

// The whole file. Throws std::system_error with the system's reason.
std::string LeArquivoInteiro(const std::string& caminho);

// Replaces `caminho` at once with `conteudo`: written to a new file in the
// same folder, sent to the disk, then renamed over it, so a reader finds
// the old file or the new one, never a part. The file gets the mode a new
// file would (0666 less the umask). Throws std::system_error.
void GravaAtomicamente(const std::string& caminho, const std::string& conteudo);

// Whether a file can be created in the folder of `caminho` (tried with a
// temporary file, removed at once); the system's reason when it cannot.
std::string PastaSemEscrita(const std::string& caminho);

}  // namespace tabrino::cli
