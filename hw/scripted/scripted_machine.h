// The scripted machine: every service of the door's machine, driven by a script of what happens
// when, on a virtual clock. Nothing waits in real time: a wait moves the clock on to the next
// scripted event, so a 240-second idle guard costs no time at all.
#pragma once

#include "hw/host/host_files.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace hw::scripted {

class ScriptedMachine;

class VirtualClock : public Clock {
public:
    explicit VirtualClock(ScriptedMachine& m) : m_(m) {}
    LocalTime local_now() override;
    int64_t monotonic_ms() override;

private:
    ScriptedMachine& m_;
};

class ScriptedKeyboard : public Keyboard {
public:
    explicit ScriptedKeyboard(ScriptedMachine& m) : m_(m) {}
    uint16_t peek() override;
    uint16_t take() override;

private:
    ScriptedMachine& m_;
};

class ScriptedWaiter : public Waiter {
public:
    explicit ScriptedWaiter(ScriptedMachine& m) : m_(m) {}
    void wait_input(int ms) override;
    void sleep(int ms) override;

private:
    ScriptedMachine& m_;
};

class ScriptedDisplay : public Display {
public:
    void changed() override { ++changes; }
    void present() override { ++frames; }
    long changes = 0, frames = 0;
};

class ScriptedConsole : public SysopConsole {
public:
    void startup_done() override { ++startups; }
    bool shell_possible() override { return shell_here; }
    bool keyboard_present() override { return keyboard_here; }
    int startups = 0;
    bool shell_here = true;    // false: a console where the sysop's shell cannot run
    bool keyboard_here = true; // false: the sysop's keyboard has gone
};

// The door directory's files, through the host's file system, with faults on request. The
// current directory starts at the door directory and is kept here, never the process's own:
// a change of directory takes any real directory of the host.
class ScriptedFiles : public HostFileSystem {
public:
    explicit ScriptedFiles(std::string dir) : dir_(std::move(dir)) {}
    std::string current_dir() override { return dir_; }
    int change_dir(const std::string& path) override;
    int open(const std::string& path, int flags) override;
    int64_t read(int fd, void* buf, size_t n) override;
    int64_t write(int fd, const void* buf, size_t n) override;
    int64_t seek(int fd, int64_t offset) override;
    int truncate(int fd, int64_t length) override;
    int sync(int fd) override;
    int close(int fd) override;
    int rename(const std::string& from, const std::string& to) override;
    int remove(const std::string& path) override;
    int sync_dir(const std::string& path) override;
    // The same by a directory's descriptor, with the same faults, notes and calls of `after`
    // as by the path they stand for.
    int open_dir(const std::string& path) override;
    int open_at(int dir, const std::string& name, int flags) override;
    int rename_at(int dir, const std::string& from, const std::string& to) override;
    int remove_at(int dir, const std::string& name) override;
    int sync_dir_at(int dir) override;

    // A power cut, modelled. With `power_cuts` set, each file opened for writing is noted as it
    // stood at that open (or as missing), and again at every sync: what the disk holds for
    // sure. power_cut() puts every such file back to its last note, as the machine finds its
    // files when the power comes back; a file's directory entry counts as flushed with it,
    // except that a rename or a removal is on the disk only once its directory is synced.
    // A file made since its directory was last synced is on the disk, whatever was synced of
    // it, only once its directory is synced (or it has been renamed and the directory then
    // synced). With `cut_keeps_removals`, the cut keeps the removals of files whose directory
    // was not synced since while it still undoes the renames: a disk may write a directory's
    // changes in any order, and this is the worst of them for a rewrite by rename.
    bool power_cuts = false;
    bool cut_keeps_removals = false;
    void power_cut();
    // Called after every write, truncation, sync, rename, removal and directory sync that went
    // through, with the operation ("write", "truncate", "sync", "rename", "remove",
    // "sync_dir") and the file's host path as it was opened (a rename's new name, the
    // directory). A test stops the machine at that moment by throwing.
    std::function<void(const std::string& op, const std::string& path)> after;
    std::string path_of(int fd) const;

    // A failing device: after `fail_writes_after` more bytes written, every write fails with
    // -fail_errno (e.g. EIO); -1 = never.
    int64_t fail_writes_after = -1;
    int fail_errno = 28; // ENOSPC
    // A disk with this many free bytes: a write that would grow files past it is cut short,
    // then fails with ENOSPC, while writes over bytes a file already has still succeed and a
    // truncation frees space again; -1 = no limit.
    int64_t disk_space = -1;

private:
    struct Durable {
        bool exists = false;
        std::string bytes;
    };
    void note(const std::string& path);
    void done(const char* op, int fd);
    std::string in_dir(int dir, const std::string& name) const;
    template <typename Op>
    int renamed(const std::string& from, const std::string& to, Op op);
    template <typename Op>
    int removed(const std::string& path, Op op);
    template <typename Op>
    int dir_synced(const std::string& path, Op op);

    std::string dir_;
    std::map<int, int64_t> offset_;   // where each open file's next read or write happens
    std::map<int, std::string> path_; // each open file's host path
    std::map<int, std::string> dirs_; // each open directory's host path
    std::map<std::string, Durable> durable_;
    std::map<std::string, std::string> unborn_; // synced new files, their directory not yet
    struct Moved {
        std::string from, to; // `to` empty: a removal
        std::string kept;     // a link to the file the rename took `to` from, while not synced
        Durable moved;        // what the renamed file held for sure
        bool reborn = false;  // a new file at `from` has been synced since
    };
    std::vector<Moved> moved_; // renames and removals whose directory is not synced yet
};

class ScriptedShell : public Shell {
public:
    Result run(const std::string& tail,
               const std::function<void(const char*, size_t)>& output) override;
    std::vector<std::string> tails; // every command tail run, in order
    // What a run does; by default it writes nothing and succeeds.
    std::function<Result(const std::string&, const std::function<void(const char*, size_t)>&)>
        action;
};

// The session log: every line the door wrote, in order.
class ScriptedLog : public Log {
public:
    void write(const std::string& line, Level level) override {
        lines.push_back(line);
        levels.push_back(level);
    }
    std::vector<std::string> lines;
    std::vector<Level> levels; // each line's
};

// A caller's line: a serial port's UART by default, or a line without a rate of its own (a
// pseudo-terminal, standard input and output). Sends gather as on the host, up to
// line_gather_limit() bytes, until a flush; bytes take their wire time at the line's rate, and
// wait while CTS is held low.
class ScriptedLine : public Line {
public:
    explicit ScriptedLine(ScriptedMachine& m) : m_(m) {}
    bool open(int port, std::function<void(const uint8_t*, size_t)> receive) override;
    bool has_rate() const override { return own_rate; }
    bool set_format(int32_t rate, int parity, int data_bits) override;
    bool answers() override { return answering; }
    bool send(const uint8_t* bytes, size_t n) override;
    void flush() override;
    bool carrier() override { return carrier_; }
    void close() override;
    void handed_socket(int port, int descriptor, bool telnet) override {
        handed = Handed{port, descriptor, telnet};
    }

    // What the drop file handed over (handed_socket), if anything.
    struct Handed {
        int port = -1, descriptor = -1;
        bool telnet = false;
    };
    Handed handed;
    std::vector<int> ports_present{0, 1}; // COM1 and COM2
    bool own_rate = true;                 // false: any rate is taken and none is set
    bool answering = true;                // false: the open line no longer answers
    std::string sent;                     // every byte the door sent, in order
    std::string gathered;                 // of them, what waits in the gathering buffer
    std::string received;                 // what has left it: what the caller receives
    size_t thrown_away = 0;               // gathered bytes dropped by a close after a lost carrier
    int flushes = 0;                      // flushes that had something to hand over
    bool is_open = false;
    int opened_port = -1;
    int32_t rate = 0; // as set; a line without a rate of its own keeps 0
    int parity = -1, data_bits = -1;
    int closes = 0;

private:
    friend class ScriptedMachine;
    ScriptedMachine& m_;
    std::function<void(const uint8_t*, size_t)> receive_;
    bool carrier_ = true;
    bool cts_ = true;
    int64_t send_micros_ = 0; // transmission time not yet taken off the clock
};

class ScriptedMachine {
public:
    // The door directory, and the local date and time at which the session starts.
    explicit ScriptedMachine(std::string door_dir, LocalTime start = {2026, 12, 22, 9, 5, 30, 0});

    // The script. Times are milliseconds from the start.
    void key_at(int64_t ms, uint16_t word);
    void type_at(int64_t ms, const std::string& text); // local keys, one per character
    void caller_at(int64_t ms, const std::string& bytes);
    // The caller hangs up: from then on the line has no carrier. It wakes a door that waits for
    // input at that moment, as the host's line wakes it when its receiver finds the line gone.
    void carrier_drop_at(int64_t ms);
    // The caller's side holds CTS low (high = false) or lets it up again: sends wait meanwhile.
    void cts_at(int64_t ms, bool high);
    // Something the test does or looks at, at that moment of the session.
    void call_at(int64_t ms, std::function<void()> action);

    Machine services();
    int64_t now_ms() const { return now_; }
    LocalTime start() const { return start_; }
    // Moves the clock to t, delivering everything scripted up to then.
    void advance_to(int64_t t);
    // When the next scripted event is due, or -1.
    int64_t next_event() const;

    VirtualClock clock{*this};
    ScriptedKeyboard keyboard{*this};
    ScriptedWaiter waiter{*this};
    ScriptedDisplay display;
    ScriptedConsole console;
    ScriptedFiles files;
    ScriptedShell shell;
    ScriptedLine line{*this};
    ScriptedLog log;
    std::vector<uint16_t> keys_waiting;
    int64_t waits = 0; // calls of wait_input and sleep

private:
    struct Event {
        enum Kind { Key, Caller, CarrierDrop, CtsLow, CtsHigh, Call } kind;
        uint16_t word = 0;
        std::string bytes;
        std::function<void()> action;
    };
    std::multimap<int64_t, Event> events_;
    int64_t now_ = 0;
    LocalTime start_;
};

// The local date and time `ms` milliseconds after `start` (a plain calendar, no time zones).
LocalTime add_ms(const LocalTime& start, int64_t ms);

} // namespace hw::scripted
