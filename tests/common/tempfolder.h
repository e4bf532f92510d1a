#pragma once
// A folder of the test's own, and the working directory moved into it: the
// log (Tabrino.ERR) always goes to the working directory, so tests that may
// run at the same time never share one.

#include <filesystem>
#include <string>

namespace tabrino::testkit {

// A fresh folder under TABRINO_TEST_DIR (or the system's temporary folder),
// removed with everything in it at the end. `prefix` starts its name, so a
// leftover tells which tests made it.
class TempFolder {
public:
    explicit TempFolder(const std::string& prefix = "tabrino-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

// Makes `folder` the working directory until the end of the scope.
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::filesystem::path& folder);
    ~WorkingDirectory();
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

private:
    std::filesystem::path before_;
};

// The bytes of a file, or "" when it cannot be read.
std::string readFile(const std::filesystem::path& file);
// Replaces a file's bytes.
void writeFile(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tabrino::testkit
