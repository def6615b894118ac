// A door directory of its own for one end-to-end run: a copy of a source directory (demo/ by
// default) in a new temporary directory, removed with everything in it at the end.
#pragma once

#include <filesystem>
#include <string>

namespace e2e {

class DoorDir {
public:
    explicit DoorDir(const std::filesystem::path& from);
    ~DoorDir();
    DoorDir(const DoorDir&) = delete;
    DoorDir& operator=(const DoorDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Replaces line `line` (from 1) of a CR LF text file in the directory.
    void set_line(const std::string& file, int line, const std::string& text) const;

private:
    std::filesystem::path path_;
};

} // namespace e2e
