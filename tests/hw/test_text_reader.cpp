// Line input from text files as the door's files hold them: CR LF lines mostly, some with
// lone LFs, a Ctrl-Z at the end of older ones, and now and then a line that never ends.
#include "hw/host/host_files.h"
#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

constexpr size_t Buffer = 4096; // what the reader takes from the file at a time

class TextReaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string templ = (fs::temp_directory_path() / "scrawlix-text-XXXXXX").string();
        ASSERT_NE(mkdtemp(templ.data()), nullptr);
        dir = templ;
        hw::Machine m = saved;
        m.files = &files;
        hw::install(m);
    }
    void TearDown() override {
        hw::install(saved);
        fs::remove_all(dir);
    }
    // Every line of a file holding `bytes`, read until at_end().
    Lines read_all(const std::string& bytes) {
        const std::string path = dir + "/TEXT.TXT";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        hw::DosFile file(path, hw::DosFile::ReadOnly);
        hw::TextReader reader(file);
        Lines lines;
        while (!reader.at_end()) lines.push_back(reader.read_line());
        return lines;
    }

    const hw::Machine saved = hw::machine();
    hw::HostFileSystem files;
    std::string dir;
};

std::string run(char c, size_t n) {
    return std::string(n, c);
}

TEST_F(TextReaderTest, SplitsLinesAtCrLfAndLoneLf) {
    const std::string nul_line("a\0b", 3);
    const struct {
        const char* name;
        std::string bytes;
        Lines lines;
    } cases[] = {
        {"CR LF", "one\r\ntwo\r\n", {"one", "two"}},
        {"lone LF", "one\ntwo\n", {"one", "two"}},
        {"mixed", "one\ntwo\r\nthree", {"one", "two", "three"}},
        {"no line end at the end", "one\r\ntwo", {"one", "two"}},
        {"empty lines", "\r\n\n\r\n", {"", "", ""}},
        {"empty file", "", {}},
        {"lone CR stays", "a\rb\r\n", {"a\rb"}},
        {"CR before CR LF", "a\r\r\n", {"a\r"}},
        {"CR at the end", "a\r", {"a\r"}},
        {"NUL kept", nul_line + "\r\n", {nul_line}},
        {"Ctrl-Z ends the text", "one\r\ntwo\x1athree\r\n", {"one", "two"}},
        {"Ctrl-Z after a line end", "one\r\n\x1a", {"one"}},
        {"Ctrl-Z first", "\x1aone\r\n", {}},
        {"CR before Ctrl-Z", "a\r\x1a", {"a\r"}},
        {"CR last in the buffer, LF first in the next",
         run('x', Buffer - 1) + "\r\nnext\r\n",
         {run('x', Buffer - 1), "next"}},
        {"lone CR last in the buffer",
         run('x', Buffer - 1) + "\ry\r\n",
         {run('x', Buffer - 1) + "\ry"}},
        {"LF first in the next buffer", run('x', Buffer) + "\nnext", {run('x', Buffer), "next"}},
        {"Ctrl-Z first in the next buffer", run('x', Buffer) + "\x1a\r\nmore", {run('x', Buffer)}},
        {"line of MaxLine bytes",
         run('y', hw::TextReader::MaxLine) + "\r\nz",
         {run('y', hw::TextReader::MaxLine), "z"}},
        {"one byte too long",
         run('y', hw::TextReader::MaxLine) + "Q\r\nz",
         {run('y', hw::TextReader::MaxLine), "z"}},
        {"CR LF just past the cut",
         run('y', hw::TextReader::MaxLine) + "\r\r\nz",
         {run('y', hw::TextReader::MaxLine), "z"}},
    };
    for (const auto& c : cases) EXPECT_EQ(read_all(c.bytes), c.lines) << c.name;
}

TEST_F(TextReaderTest, LineOfMegabytesIsCutAndTheNextOneRead) {
    const Lines lines = read_all(run('w', 5 << 20) + "\r\nafter\r\n");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], run('w', hw::TextReader::MaxLine));
    EXPECT_EQ(lines[1], "after");
}

TEST_F(TextReaderTest, ReadingPastTheLastLineRaisesInputPastEnd) {
    for (const std::string bytes : {"last\r\n", "last", "last\x1a more"}) {
        const std::string path = dir + "/END.TXT";
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
        hw::DosFile file(path, hw::DosFile::ReadOnly);
        hw::TextReader reader(file);
        EXPECT_EQ(reader.read_line(), "last");
        EXPECT_TRUE(reader.at_end()) << bytes;
        int number = 0;
        try {
            reader.read_line();
        } catch (const hw::DosError& e) {
            number = e.number;
        }
        EXPECT_EQ(number, hw::err::InputPastEnd) << bytes;
    }
}

} // namespace
