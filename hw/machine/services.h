// The machine services the door's hw routines stand on: the few things DOS and the PC's BIOS
// give on the original machine. Each has a host implementation (hw/host, Linux) and a scripted
// one (hw/scripted, tests). Nothing here names a Linux type.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace hw {

// Local date and time of day, as DOS functions 2Ah and 2Ch give them.
struct LocalTime {
    int year = 1980, month = 1, day = 1; // month 1-12, day 1-31
    int hour = 0, minute = 0, second = 0, hundredths = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    virtual LocalTime local_now() = 0;
    // Milliseconds on a clock that never steps; only differences count.
    virtual int64_t monotonic_ms() = 0;
};

// Key words as the BIOS keyboard service gives them: scan code * 256 + character code.
// The word 0 means no key; the keyboard never produces it.
class Keyboard {
public:
    virtual ~Keyboard() = default;
    virtual uint16_t peek() = 0; // the waiting key's word, left waiting; 0 when none
    virtual uint16_t take() = 0; // the waiting key's word, taken; 0 when none
};

// How the door gives up the processor instead of spinning.
class Waiter {
public:
    virtual ~Waiter() = default;
    // Return when input (a local key, a byte from the line) may be there, at the latest
    // after ms milliseconds. Before it blocks, the local screen is brought up to date.
    virtual void wait_input(int ms) = 0;
    // Sleep ms milliseconds whatever arrives meanwhile.
    virtual void sleep(int ms) = 0;
};

// Where the local screen model is shown.
class Display {
public:
    virtual ~Display() = default;
    // The model changed; the display may draw now or later (paced).
    virtual void changed() = 0;
    // Draw now if anything changed since the last frame.
    virtual void present() = 0;
};

// Files by host path, POSIX style: results are >= 0 or a negative errno value.
// The door's DOS names are turned into host paths by hw/dos.
enum class FileKind { None, Regular, Directory, Other };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    virtual std::string current_dir() = 0; // absolute host path
    // The current directory from now on: an absolute host path.
    virtual int change_dir(const std::string& path) = 0;
    virtual FileKind kind(const std::string& path) = 0;
    // A regular file this process may run.
    virtual bool executable(const std::string& path) = 0;
    virtual int list_dir(const std::string& path, std::vector<std::string>& names) = 0;
    enum OpenFlags : int { Read = 1, Write = 2, Create = 4 };
    // Never blocks; anything but a regular file is refused (-EISDIR for a directory,
    // -ENXIO for a FIFO, device or socket).
    virtual int open(const std::string& path, int flags) = 0;
    virtual int64_t read(int fd, void* buf, size_t n) = 0;
    virtual int64_t write(int fd, const void* buf, size_t n) = 0;
    virtual int64_t seek(int fd, int64_t offset) = 0; // from the start; gives the new offset
    virtual int64_t length(int fd) = 0;
    virtual int truncate(int fd, int64_t length) = 0;
    // Flushes the file's contents to the disk; gives 0 once they are there.
    virtual int sync(int fd) = 0;
    // An exclusive record lock on the whole file, waited for; released by unlock or close.
    virtual int lock(int fd) = 0;
    virtual int unlock(int fd) = 0;
    virtual int close(int fd) = 0;
};

// The command interpreter and the programs it starts.
class Shell {
public:
    virtual ~Shell() = default;
    struct Result {
        int error = 0;  // 0: the interpreter ran; else the door's error number (5, or 7)
        int status = 0; // its exit status, for information only
    };
    // Run the interpreter with a DOS command tail ("/C SCROLL", or "" for an interactive
    // shell) in the current directory, and wait for it. What it writes goes to `output`.
    virtual Result run(const std::string& tail,
                       const std::function<void(const char*, size_t)>& output) = 0;
};

// The sysop's console as a whole: the display and the keyboard above are its two halves.
// Where it is (a terminal, nobody) is the machine's business; the door only says when its
// start-up is through.
class SysopConsole {
public:
    virtual ~SysopConsole() = default;
    // The drop file has been read and the caller's line, if any, opened: the session is under
    // way, and the console may be shown and read from here on.
    virtual void startup_done() = 0;
    // Whether the sysop's shell can run where the console is (it needs the door's own
    // terminal; a console attached from elsewhere has none to give it).
    virtual bool shell_possible() { return true; }
};

// The serial line under the driver's routines.
class Line {
public:
    virtual ~Line() = default;
    // Open COM(port+1); false when there is no such port. Received bytes are handed to
    // `receive` from whatever thread the line receives on; `wake` is called after each
    // delivery so a waiting door looks at its input.
    virtual bool open(int port, std::function<void(const uint8_t*, size_t)> receive) = 0;
    // Rate in bits per second, parity 0 none / 1 even, data bits 5-8, one stop bit.
    virtual bool set_format(int32_t rate, int parity, int data_bits) = 0;
    // Send, waiting on CTS flow control.
    virtual void send(const uint8_t* bytes, size_t n) = 0;
    virtual bool carrier() = 0;
    // Stop receiving and release the device; the modem control lines stay as they are.
    virtual void close() = 0;
};

// One set of services; main installs the host set, tests a scripted one.
struct Machine {
    Clock* clock = nullptr;
    Keyboard* keyboard = nullptr;
    Waiter* waiter = nullptr;
    Display* display = nullptr;
    FileSystem* files = nullptr;
    Shell* shell = nullptr;
    Line* line = nullptr;
    SysopConsole* sysop = nullptr;
};

// The installed set. Installing also resets the local screen and console state.
void install(const Machine& m);
Machine& machine();

// The local screen model and the console device that writes into it.
class AnsiConsole;
struct ScreenModel;
ScreenModel& screen();
AnsiConsole& console();

} // namespace hw
