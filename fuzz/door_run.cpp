// A whole door run, start-up and main flow (wall/door), on the scripted machine as the scenario
// tests run it (tests/support/harness.h), with the drop file, DOOR.CNF, the wall, what SCROLL
// prints, and the local keys, the caller's bytes and their times chosen by the input.
//
// Input: records of a kind byte (counted modulo 13), a length byte and that many bytes (a
// record cut short by the input's end takes what is there):
//   0 LINE    byte n, text: line n % 52 + 1 of DOOR.SYS becomes the text (LF and Ctrl-Z taken
//             out, so the lines stay where they are)
//   1 LINES   byte n: DOOR.SYS ends after n % 53 lines
//   2 FILES   byte f: f & 1 lines end in LF alone, f & 2 no DOOR.SYS, f & 4 no DOOR.CNF,
//             f & 8 DOOR.CNF line 3 is "1"
//   3 BBS     text: DOOR.CNF line 2, the BBS's name (CR, LF and Ctrl-Z taken out)
//   4 WALL    bytes: appended to SKRIBO.ASC, which is there once any WALL record is
//   5 SCROLL  bytes: appended to what SCROLL prints
//   6 SHELL   byte e: the interpreter starts (e % 3 == 0) or fails with 5 or 7
//   7 TIME    up to 3 bytes, big-endian: the script's clock moves on that many times 10 ms
//   8 KEYS    byte pairs: local key words (0 is left out: the keyboard never gives it)
//   9 TYPE    bytes: local keys of those characters
//  10 CALLER  bytes: the caller sends them
//  11 DROP    the carrier drops
//  12 DISK    up to 3 bytes, big-endian: the disk has that many bytes free (a full disk)
// Keys, the caller's bytes and the carrier drop happen at the script's clock at that point.
// The drop file starts as the harness's local 52-line form; DOOR.CNF names the door directory.
//
// Checked: every run ends through one of the door's own endings, and within bounded virtual
// time: no clock reading comes later than the last scripted event plus 300 seconds (the idle
// guard's 240 and the waits of the endings) plus the time the caller's bytes took on the line.
// The wall afterwards, also on a full disk, is as it was, or is its text before any end-of-file
// mark followed by a mark of at most 70 printable characters that does not end in a blank, and a
// signature line of "-" and line 10 of the drop file. The door leaves no file in its directory but
// its own.
//
// For now the page length (line 21) is kept to 0 and 2-40: with 1 or less than 0 the idle
// guard's notice is itself a page end and opens a new MORE prompt without end, a known fault
// mended on its own; this target then stops at its bound.
#include "support/fuzz_support.h"
#include "support/harness.h"

#include "wall/door.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/rundoor.h"

#include "hw/machine/keys.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace {

using hw::scripted::ScriptedMachine;

constexpr int64_t AfterLastEventMs = 300000;
// The clock the door reads, which stops the run once it goes past its bound.
class BoundedClock : public hw::Clock {
public:
    BoundedClock(ScriptedMachine& m, int64_t bound, const int64_t& sending)
        : m_(m), bound_(bound), sending_(sending) {}
    hw::LocalTime local_now() override {
        check();
        return m_.clock.local_now();
    }
    int64_t monotonic_ms() override {
        check();
        return m_.clock.monotonic_ms();
    }

private:
    void check() {
        if (m_.now_ms() > bound_ + sending_)
            fuzz::breach("the run ends within its bound",
                         "virtual time " + std::to_string(m_.now_ms()) + " ms; the last event at " +
                             std::to_string(bound_ - AfterLastEventMs) + " ms, " +
                             std::to_string(sending_) + " ms of sending");
    }
    ScriptedMachine& m_;
    int64_t bound_;
    const int64_t& sending_;
};

// The scripted line, keeping count of the virtual time its sends take.
class TimedLine : public hw::Line {
public:
    explicit TimedLine(ScriptedMachine& m) : m_(m) {}
    bool open(int port, std::function<void(const uint8_t*, size_t)> receive) override {
        return m_.line.open(port, std::move(receive));
    }
    bool has_rate() const override { return m_.line.has_rate(); }
    bool set_format(int32_t rate, int parity, int data_bits) override {
        return m_.line.set_format(rate, parity, data_bits);
    }
    bool answers() override { return m_.line.answers(); }
    bool send(const uint8_t* bytes, size_t n) override {
        const int64_t before = m_.now_ms();
        const bool sent = m_.line.send(bytes, n);
        sending += m_.now_ms() - before;
        return sent;
    }
    void flush() override { m_.line.flush(); }
    bool carrier() override { return m_.line.carrier(); }
    void close() override { m_.line.close(); }
    int64_t sending = 0;

private:
    ScriptedMachine& m_;
};

std::string without(std::string s, const std::string& bytes) {
    s.erase(std::remove_if(s.begin(), s.end(),
                           [&](char c) { return bytes.find(c) != std::string::npos; }),
            s.end());
    return s;
}

struct Script {
    std::vector<std::string> drop = harness::drop_lines();
    size_t drop_count = 52;
    bool lf_only = false, write_drop = true, write_cnf = true, skip_lock = false;
    std::string bbs = "Test BBS";
    bool has_wall = false;
    std::string wall, scroll_output;
    int shell_error = 0;
    int64_t last_event = 0;
    bool chat = false; // the sysop pressed F10
};

Script read_script(const uint8_t* data, size_t size, ScriptedMachine& m) {
    Script s;
    int64_t t = 0;
    for (size_t i = 0; i + 1 < size;) {
        const int kind = data[i] % 13;
        const size_t n = std::min<size_t>(data[i + 1], size - i - 2);
        const uint8_t* p = data + i + 2;
        const std::string bytes(reinterpret_cast<const char*>(p), n);
        i += 2 + n;
        switch (kind) {
        case 0:
            if (n >= 1) s.drop[p[0] % 52] = without(bytes.substr(1), "\n\x1a");
            break;
        case 1:
            if (n >= 1) s.drop_count = p[0] % 53;
            break;
        case 2:
            if (n >= 1) {
                s.lf_only = p[0] & 1;
                s.write_drop = !(p[0] & 2);
                s.write_cnf = !(p[0] & 4);
                s.skip_lock = p[0] & 8;
            }
            break;
        case 3:
            s.bbs = without(bytes, "\r\n\x1a");
            break;
        case 4:
            s.has_wall = true;
            s.wall += bytes;
            break;
        case 5:
            s.scroll_output += bytes;
            break;
        case 6:
            if (n >= 1) s.shell_error = p[0] % 3 == 0 ? 0 : p[0] % 3 == 1 ? 5 : 7;
            break;
        case 7: {
            int64_t v = 0;
            for (size_t k = 0; k < n && k < 3; ++k) v = v << 8 | p[k];
            t += v * 10;
            break;
        }
        case 8:
            for (size_t k = 0; k + 1 < n; k += 2) {
                const uint16_t word = static_cast<uint16_t>(p[k] << 8 | p[k + 1]);
                if (word != 0) m.key_at(t, word);
                if (word >> 8 == 68) s.chat = true;
            }
            s.last_event = t;
            break;
        case 9:
            m.type_at(t, bytes);
            s.last_event = t;
            break;
        case 10:
            m.caller_at(t, bytes);
            s.last_event = t;
            break;
        case 11:
            m.carrier_drop_at(t);
            s.last_event = t;
            break;
        case 12: {
            int64_t v = 0;
            for (size_t k = 0; k < n && k < 3; ++k) v = v << 8 | p[k];
            m.files.disk_space = v;
            break;
        }
        }
    }
    s.drop.resize(s.drop_count);
    // A chat has no idle guard and no time limit: it lasts until the sysop ends it, so the
    // sysop who started one ends it a second after the last scripted event.
    if (s.chat) {
        s.last_event += 1000;
        m.key_at(s.last_event, harness::Esc);
    }
    return s;
}

const char* name(hw::Ending how) {
    switch (how) {
    case hw::Ending::None:
        return "None";
    case hw::Ending::Leave:
        return "Leave";
    case hw::Ending::LostCarrier:
        return "LostCarrier";
    case hw::Ending::ErrorExit:
        return "ErrorExit";
    case hw::Ending::StartupFailure:
        return "StartupFailure";
    }
    return "not an ending";
}

// The wall after the run: as it was, or its text with one signed mark after it.
void check_wall(const std::string& before, const std::string& after, const std::string& caller) {
    if (after == before) return;
    const size_t window = before.size() > 128 ? before.size() - 128 : 0;
    const size_t eof = before.find('\x1a', window);
    const std::string text = before.substr(0, eof);
    const std::string what = "the wall was " + fuzz::shown(before) + ", is " + fuzz::shown(after);
    FUZZ_REQUIRE(after.size() > text.size() && after.compare(0, text.size(), text) == 0, what);
    const std::string added = after.substr(text.size());
    const std::string signature = "\r\n-" + caller + "\r\n";
    FUZZ_REQUIRE(added.size() >= signature.size() &&
                     added.compare(added.size() - signature.size(), signature.size(), signature) ==
                         0,
                 "no signature line of " + fuzz::shown(caller) + ": " + what);
    const std::string mark = added.substr(0, added.size() - signature.size());
    FUZZ_REQUIRE(mark.size() <= 70, "a mark of " + std::to_string(mark.size()) + " bytes");
    FUZZ_REQUIRE(std::all_of(mark.begin(), mark.end(), [](char c) { return c >= 32 && c <= 126; }),
                 "a mark of other than printable characters: " + fuzz::shown(mark));
    FUZZ_REQUIRE(mark.empty() || mark.back() != ' ',
                 "a mark ending in a blank: " + fuzz::shown(mark));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    harness::DoorRun door;
    const Script s = read_script(data, size, door.machine);
    const std::string end = s.lf_only ? "\n" : "\r\n";
    const std::string drop_file = harness::join_lines(s.drop, end);
    if (s.write_drop) door.dir.write("DOOR.SYS", drop_file);
    if (s.write_cnf)
        door.dir.write("DOOR.CNF", ".\r\n" + s.bbs + "\r\n" + (s.skip_lock ? "1" : "0") + "\r\n");
    if (s.has_wall) door.dir.write("SKRIBO.ASC", s.wall);
    door.machine.shell.action = [&s](const std::string&,
                                     const std::function<void(const char*, size_t)>& output) {
        if (s.shell_error) return hw::Shell::Result{s.shell_error, 0};
        if (!s.scroll_output.empty()) output(s.scroll_output.data(), s.scroll_output.size());
        return hw::Shell::Result{};
    };

    TimedLine line(door.machine);
    BoundedClock clock(door.machine, s.last_event + AfterLastEventMs, line.sending);
    hw::Machine m = door.machine.services();
    m.clock = &clock;
    m.line = &line;
    hw::install(m);
    const hw::Ending how = kit::run_guarded([] { wall::main_flow(); });
    const hw::ScreenModel screen = hw::screen();
    hw::install(hw::Machine{});

    FUZZ_REQUIRE(how == hw::Ending::Leave || how == hw::Ending::LostCarrier ||
                     how == hw::Ending::ErrorExit || how == hw::Ending::StartupFailure,
                 std::string("the run ended as ") + name(how));
    FUZZ_REQUIRE(door.machine.now_ms() <= s.last_event + AfterLastEventMs + line.sending,
                 "the run ended at " + std::to_string(door.machine.now_ms()) + " ms");
    FUZZ_REQUIRE(screen.row >= 0 && screen.row < hw::ScreenRows && screen.col >= 0 &&
                     screen.col < hw::ScreenCols,
                 "the local cursor is off the screen");

    const std::string wall_after = door.dir.exists("SKRIBO.ASC") ? door.dir.read("SKRIBO.ASC") : "";
    const std::vector<std::string> lines = fuzz::text_lines(drop_file, hw::TextReader::MaxLine);
    if (wall_after != s.wall)
        FUZZ_REQUIRE(s.write_drop && lines.size() >= 10, "the wall changed without a caller");
    check_wall(s.wall, wall_after, lines.size() >= 10 ? lines[9] : "");

    const std::set<std::string> own = {"DOOR.SYS", "DOOR.CNF", "SKRIBO.ASC"};
    for (const auto& entry : std::filesystem::directory_iterator(door.dir.path()))
        FUZZ_REQUIRE(own.count(entry.path().filename().string()) == 1,
                     "the door left " + fuzz::shown(entry.path().filename().string()));
    return 0;
}
