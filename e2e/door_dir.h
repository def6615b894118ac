// A door directory of its own for one end-to-end run: a copy of a source directory (demo/ by
// default) in a new temporary directory, removed with everything in it at the end; and the
// reading and writing of the door's files the tests share.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace e2e {

// A file's bytes, "" when it cannot be read.
std::string read_file(const std::filesystem::path& path);
// Writes `bytes` as the whole file.
void write_file(const std::filesystem::path& path, std::string_view bytes);
// Replaces line `line` (from 1) of a CR LF text file.
void set_line(const std::filesystem::path& path, int line, const std::string& text);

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
