#pragma once
// A fresh working directory for a test, restored when the test ends: the log
// is always "Tabrino.ERR" in the working directory.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace tabrino::teste {

class ComDiretorio : public ::testing::Test {
protected:
    void SetUp() override {
        anterior_ = std::filesystem::current_path();
        const char* base = std::getenv("TABRINO_TEST_DIR");
        std::string modelo = (base && *base ? std::string(base) : std::filesystem::temp_directory_path().string()) +
                             "/tabrino-conv-XXXXXX";
        ASSERT_NE(::mkdtemp(modelo.data()), nullptr);
        dir_ = modelo;
        std::filesystem::current_path(dir_);
    }
    void TearDown() override {
        std::filesystem::current_path(anterior_);
        std::error_code ec;
        std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
        std::filesystem::remove_all(dir_, ec);
    }
    static std::string le(const std::filesystem::path& p) {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void grava(const std::filesystem::path& p, const std::string& conteudo) {
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f << conteudo;
    }
    std::string conteudoLog() const { return le(dir_ / "Tabrino.ERR"); }
    const std::filesystem::path& dir() const { return dir_; }

private:
    std::filesystem::path anterior_;
    std::filesystem::path dir_;
};

}  // namespace tabrino::teste
