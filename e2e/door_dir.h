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

// A new empty temporary directory, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class DoorDir : public TempDir {
public:
    explicit DoorDir(const std::filesystem::path& from);

    // Replaces line `line` (from 1) of a CR LF text file in the directory.
    void set_line(const std::string& file, int line, const std::string& text) const;
};

} // namespace e2e
