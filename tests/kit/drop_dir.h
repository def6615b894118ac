// A scratch door directory for the drop file readers: the scripted machine over it, the kit
// back at program start, and DropFileDir naming it; removed again after the test.
#pragma once

#include "scrawlix/session.h"

#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/ending.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>

namespace kit_test {

// The door's error number a call raises, or 0.
inline int error_number_of(const std::function<void()>& run) {
    try {
        run();
    } catch (const hw::DosError& e) {
        return e.number;
    }
    return 0;
}

class DropDir : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device rd;
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        dir = std::filesystem::temp_directory_path() /
              ("scrawlix-drops-" + std::to_string(stamp) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(dir);
        machine = std::make_unique<hw::scripted::ScriptedMachine>(dir.string());
        hw::install(machine->services());
        kit_reset();
        Session.DropFileDir = dir.string();
    }
    void TearDown() override {
        kit_reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    void write_raw(const std::string& bytes, const std::string& name = "DOOR.SYS") {
        std::ofstream(dir / name, std::ios::binary) << bytes;
    }

    std::filesystem::path dir;
    std::unique_ptr<hw::scripted::ScriptedMachine> machine;
};

} // namespace kit_test
