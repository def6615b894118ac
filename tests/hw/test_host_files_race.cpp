// The host's files opened by name in a directory while another process renames a new file over
// that name, as the sample SCROLL of another node does to the shared wall: the file opened may
// have lost its name by the time it is looked at, and that is a file replaced, not a link.
#include "hw/host/host_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

TEST(HostFiles, AFileRenamedOverMeanwhileIsOpenedNotRefused) {
    std::string pattern = (fs::temp_directory_path() / "host-files-race-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path dir = pattern;
    {
        const int fd = ::open((dir / "wall").c_str(), O_CREAT | O_WRONLY, 0644);
        ::close(fd);
    }

    hw::HostFileSystem files;
    const int dir_fd = files.open_dir(dir.string());
    ASSERT_GE(dir_fd, 0);
    std::atomic<bool> stop{false};
    std::atomic<long> renames{0};
    std::thread other([&] {
        // Another node's rewrite: a new file made beside the wall and renamed over it, again
        // and again.
        while (!stop) {
            const int fd = ::open((dir / ".wall.new").c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
            if (fd >= 0) ::close(fd);
            if (::rename((dir / ".wall.new").c_str(), (dir / "wall").c_str()) == 0) ++renames;
        }
    });
    // Opens until many renames have come meanwhile; bounded in time.
    int refused = 0, opened = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((renames < 20000 || opened < 20000) && std::chrono::steady_clock::now() < until) {
        const int fd = files.open_at(dir_fd, "wall", hw::FileSystem::Read);
        if (fd >= 0) {
            ++opened;
            files.close(fd);
        } else if (fd == -EMLINK) {
            ++refused;
        }
    }
    stop = true;
    other.join();
    files.close(dir_fd);
    fs::remove_all(dir);
    EXPECT_EQ(refused, 0) << "of " << opened << " opens, " << renames << " renames meanwhile";
    EXPECT_GT(opened, 0);
}

} // namespace
