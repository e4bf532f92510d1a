/*
 * Makes and removes scratch folders, switches the process's working directory for a scope, and
 * reads or writes whole files as raw bytes. Each class acts in its constructor and undoes that in
 * its destructor, where the error_code overloads keep a failed cleanup from throwing. The working
 * directory is shared by the whole process, so declare the folder before the switch: destruction
 * then leaves the folder first and removes it afterwards.
 */
#include "tempfolder.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

namespace tabrino::testkit {

TempFolder::TempFolder(const std::string& prefix) {
    const char* base = std::getenv("TABRINO_TEST_DIR");
    const std::filesystem::path parent =
        base && *base ? std::filesystem::path(base) : std::filesystem::temp_directory_path();
    // mkdtemp overwrites the six X in place, so it gets the string's own buffer and `name` holds
    // the real path afterwards.
    std::string name = (parent / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder like " + name);
    path_ = name;
}

TempFolder::~TempFolder() {
    // A test may have taken the owner's rights away to provoke a failure.
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

WorkingDirectory::WorkingDirectory(const std::filesystem::path& folder) : before_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
}

WorkingDirectory::~WorkingDirectory() {
    std::error_code ec;
    std::filesystem::current_path(before_, ec);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace tabrino::testkit
