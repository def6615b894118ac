#include "door_dir.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "scrawlix-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error(std::string("mkdtemp: ") + std::strerror(errno));
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

DoorDir::DoorDir(const fs::path& from) {
    fs::copy(from, path(), fs::copy_options::recursive);
}

void DoorDir::set_line(const std::string& file, int line, const std::string& text) const {
    e2e::set_line(path() / file, line, text);
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

void set_line(const fs::path& path, int line, const std::string& text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> lines;
    for (size_t at = 0; at < all.size();) {
        size_t end = all.find("\r\n", at);
        if (end == std::string::npos) end = all.size();
        lines.push_back(all.substr(at, end - at));
        at = end + 2;
    }
    if (line < 1 || static_cast<size_t>(line) > lines.size())
        throw std::out_of_range(path.string() + " has no line " + std::to_string(line));
    lines[static_cast<size_t>(line) - 1] = text;
    std::string out;
    for (const auto& l : lines) out += l + "\r\n";
    write_file(path, out);
}

} // namespace e2e
