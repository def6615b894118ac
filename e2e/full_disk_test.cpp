// A mark added on a disk that is full: the real door on a wall that lives on a small tmpfs
// filled to the last page. The append fails, the wall is as it was, and the sysop reads the
// error exit's line. Mounting needs root; elsewhere the test is skipped.
#include "pty_session.h"
#include "wall_sysop.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/mount.h>
#include <unistd.h>

namespace e2e::wall {
namespace {

namespace fs = std::filesystem;

class FullDisk : public testing::Test {
protected:
    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
        char templ[] = "/tmp/scrawlix-full-XXXXXX";
        ASSERT_NE(mkdtemp(templ), nullptr);
        disk = templ;
        if (mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=256k") != 0) {
            fs::remove(disk);
            disk.clear();
            GTEST_SKIP() << "this machine lets no tmpfs be mounted";
        }
    }
    void TearDown() override {
        if (disk.empty()) return;
        umount2(disk.c_str(), MNT_DETACH);
        std::error_code ec;
        fs::remove_all(disk, ec);
    }

    // Fills what is left of the disk with a file of its own.
    void fill() const {
        std::FILE* f = std::fopen((disk / "filler").c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::setvbuf(f, nullptr, _IONBF, 0);
        const std::string block(4096, 'x');
        while (std::fwrite(block.data(), 1, block.size(), f) == block.size()) {
        }
        while (std::fputc('x', f) != EOF) {
        }
        std::fclose(f);
    }

    fs::path disk;
};

TEST_F(FullDisk, FailedAppendLeavesTheWallAndShowsTheErrorExit) {
    // A wall of exactly two pages, so the mark needs a page the disk no longer has.
    std::string wall = "The wall on a full disk\r\n";
    while (wall.size() < 8192 - 12) wall += "-- filler --\r\n";
    wall += std::string(8192 - 2 - wall.size(), '=') + "\r\n";
    ASSERT_EQ(wall.size(), 8192u);
    write_file(disk / "SKRIBO.ASC", wall);
    fill();

    PtySession door;
    fs::remove(door.dir() / "SKRIBO.ASC");
    fs::create_symlink(disk / "SKRIBO.ASC", door.dir() / "SKRIBO.ASC");
    door.set_line("DOOR.SYS", 21, "0"); // the wall runs through without MORE
    Sysop sysop(door, "y\r", "no room for this one\r");
    const std::string error_line = "Error in Module TELVINE. Error # =  61";
    sysop.watch({error_line});
    door.start();
    const int code = sysop.run_to_exit(std::chrono::seconds(30));

    EXPECT_EQ(code, 0) << door.screen_text();
    EXPECT_TRUE(sysop.seen(error_line)) << door.screen_text();
    EXPECT_EQ(read_file(disk / "SKRIBO.ASC"), wall);
}

} // namespace
} // namespace e2e::wall
