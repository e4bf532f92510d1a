#pragma once
// A test that runs in a working folder of its own (the kit's), since the log
// is always "Tabrino.ERR" in the working directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/tempfolder.h"

namespace tabrino::teste {

class ComDiretorio : public ::testing::Test {
protected:
    static std::string le(const std::filesystem::path& p) { return testkit::readFile(p); }
    static void grava(const std::filesystem::path& p, const std::string& conteudo) { testkit::writeFile(p, conteudo); }
    std::string conteudoLog() const { return le(dir() / "Tabrino.ERR"); }
    const std::filesystem::path& dir() const { return pasta_.path(); }

private:
    testkit::TempFolder pasta_{"tabrino-conv"};
    testkit::WorkingDirectory diretorio_{pasta_.path()};
};

}  // namespace tabrino::teste
