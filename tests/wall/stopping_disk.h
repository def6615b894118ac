// A scripted disk that stops the program at a chosen step, as a kill or a power cut would: for
// the tests of every rewrite of the wall (the sample SCROLL, scrawlix-wall remove and restore).
#pragma once

#include "hw/scripted/scripted_machine.h"

#include <cstdint>
#include <string>

namespace harness {

// A disk on which a process is stopped at its n-th change of a file: right after
// a truncation, sync, rename, removal, directory sync or change of owner, and in the middle of
// a write, of which only the first half reaches the file.
struct StoppingDisk : hw::scripted::ScriptedFiles {
    struct Stopped {};
    StoppingDisk(const std::string& dir, int64_t stop_at) : ScriptedFiles(dir), stop_at(stop_at) {
        after = [this](const std::string& op, const std::string&) {
            if (op != "write") step();
        };
    }
    void step() {
        if (++steps == stop_at) throw Stopped{};
    }
    int64_t write(int fd, const void* buf, size_t n) override {
        if (steps + 1 == stop_at && n > 1) {
            ScriptedFiles::write(fd, buf, n / 2);
            ++steps;
            throw Stopped{};
        }
        const int64_t r = ScriptedFiles::write(fd, buf, n);
        if (r > 0) step();
        return r;
    }
    int copy_owner(int like_fd, int fd) override {
        const int r = ScriptedFiles::copy_owner(like_fd, fd);
        if (r == 0) step();
        return r;
    }
    int64_t stop_at, steps = 0;
};

} // namespace harness
