// The scenario harness: a door directory of its own, a scripted machine on a virtual clock,
// a whole door run in-process, and what the sysop and the caller saw at its end.
#pragma once

#include "hw/machine/keys.h"
#include "hw/machine/screen.h"
#include "hw/scripted/scripted_machine.h"
#include "scrawlix/machine/ending.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace harness {

// A temporary folder, removed with everything in it at the end.
class DoorDir {
public:
    DoorDir();
    ~DoorDir();
    DoorDir(const DoorDir&) = delete;
    DoorDir& operator=(const DoorDir&) = delete;
    const std::string& path() const { return path_; }
    void write(const std::string& name, const std::string& bytes) const;
    std::string read(const std::string& name) const;
    bool exists(const std::string& name) const;
    void remove(const std::string& name) const;

private:
    std::string path_;
};

// Environment variables as they were when this began, put back (or unset again) when it ends.
class SavedEnv {
public:
    explicit SavedEnv(std::initializer_list<const char*> names);
    ~SavedEnv();
    SavedEnv(const SavedEnv&) = delete;
    SavedEnv& operator=(const SavedEnv&) = delete;

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The door's error number `f` raises; 0 when it raises none.
template <typename F>
int raised(F&& f) {
    try {
        f();
    } catch (const hw::DosError& e) {
        return e.number;
    }
    return 0;
}

// Installs a scripted machine's services for as long as it lives; afterwards none is
// installed, so nothing later can reach the services of a machine that is gone.
class Installed {
public:
    explicit Installed(hw::scripted::ScriptedMachine& m);
    ~Installed();
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

// Installs a file system and no other service.
void install_files(hw::FileSystem& files);

// The 52 lines of a local-mode drop file, to change before a run.
std::vector<std::string> drop_lines();
std::string join_lines(const std::vector<std::string>& lines, const std::string& end = "\r\n");

// Key words for the local keyboard.
constexpr uint16_t F5 = hw::key_word(63, 0), F8 = hw::key_word(66, 0), F10 = hw::key_word(68, 0),
                   Home = hw::key_word(71, 0), End = hw::key_word(79, 0),
                   PgDn = hw::key_word(81, 0), Up = hw::key_word(72, 0), Down = hw::key_word(80, 0),
                   Enter = hw::key_word(28, 13), Esc = hw::key_word(1, 27),
                   CtrlK = hw::key_word(37, 11), CtrlX = hw::key_word(45, 24);

struct Outcome {
    hw::Ending how = hw::Ending::None;
    int error_number = 0;
    hw::ScreenModel screen;
    std::string sent; // every byte the caller received
    int64_t ended_ms = 0;

    std::string row(int r) const; // 1-based, trailing blanks removed, CP437 bytes
    std::string text() const;     // rows 1-25, each ended by '\n'
    uint8_t attr(int r, int c) const { return screen.cells[r - 1][c - 1].attr; }
    bool shows(const std::string& s) const { return text().find(s) != std::string::npos; }
};

// One door run on the scripted machine. DOOR.CNF points at the door directory itself, whose
// DOOR.SYS also serves as the main flow's door.sys.
class DoorRun {
public:
    DoorRun();
    // A session that starts at another local date and time than the scripted 09:05:30.
    explicit DoorRun(const hw::LocalTime& start);
    // The scripted machine goes with the run: nothing of it stays installed.
    ~DoorRun();
    DoorRun(const DoorRun&) = delete;
    DoorRun& operator=(const DoorRun&) = delete;
    DoorDir dir;
    hw::scripted::ScriptedMachine machine;
    std::vector<std::string> drop = drop_lines();
    std::string cnf = ".\r\nTest BBS\r\n0\r\n";
    bool write_cnf = true, write_drop = true;

    // A remote caller on COM1 at 38400 with ANSI graphics.
    void remote(int port = 1);
    // Writes the files and runs the whole door to its end.
    Outcome run();
    // Writes the files and runs `body` as a door run (start-up is the body's own business).
    Outcome run(const std::function<void()>& body);
};

} // namespace harness
