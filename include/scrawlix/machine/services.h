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
    // after ms milliseconds. Before it blocks, what the line gathered goes out and the local
    // screen is brought up to date.
    virtual void wait_input(int ms) = 0;
    // Sleep ms milliseconds whatever arrives meanwhile; the line and the screen first, as
    // above.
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

// Which file an open descriptor or a path stands for: two that are equal are one file.
struct FileId {
    uint64_t device = 0, inode = 0;
    bool operator==(const FileId&) const = default;
};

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
    // New (with open_at only): the file is made and must not be there yet (-EEXIST).
    enum OpenFlags : int { Read = 1, Write = 2, Create = 4, New = 8 };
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

    // What a rewrite by rename needs: the file behind a descriptor and behind a path (through
    // symbolic links, as open goes), a new file given the permission bits and, as far as this
    // process may, the owner and group of another, a rename over an existing name, a removal,
    // and a directory's entries brought to the disk.
    virtual int file_id(int fd, FileId& id) = 0;
    virtual int path_id(const std::string& path, FileId& id) = 0;
    virtual int copy_owner(int like_fd, int fd) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int remove(const std::string& path) = 0;
    virtual int sync_dir(const std::string& path) = 0;

    // The files beside the wall, in a directory another user may write: each name looked up in
    // one directory, by its descriptor, and never through a symbolic link. open_dir gives the
    // descriptor of a directory (closed with close). open_at opens a name in it as open does,
    // but a link there is refused (-ELOOP), and so is anything but a regular file with one
    // link (-ENXIO, -EMLINK). entry_id is the same check without an open: the file a name
    // stands for (-ENOENT none, -ELOOP a link, -ENXIO not regular, -EMLINK more links).
    // remove_at removes a name only when entry_id finds a regular file with one link there.
    virtual int open_dir(const std::string& path) = 0;
    virtual int open_at(int dir, const std::string& name, int flags) = 0;
    virtual int entry_id(int dir, const std::string& name, FileId& id) = 0;
    virtual int rename_at(int dir, const std::string& from, const std::string& to) = 0;
    virtual int remove_at(int dir, const std::string& name) = 0;
    virtual int sync_dir_at(int dir) = 0;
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
    // Whether a sysop's keyboard is there now: the door's own terminal (also while it is lent
    // to the sysop's shell) or a console attached from elsewhere. Headless with nothing
    // attached, no local key can come.
    virtual bool keyboard_present() { return true; }
    // The session ends, and why, in the door's words ("time expired"): a console attached
    // from elsewhere is told so before the door lets it go.
    virtual void session_ending(const std::string& /*why*/) {}
};

// The caller's line under the serial driver's routines: a serial device, a pseudo-terminal,
// the door's standard input and output, later a socket. Each kind is one implementation.
class Line {
public:
    virtual ~Line() = default;
    // Open COM(port+1): false when there is no such port or nothing there answers as a line.
    // From the open on, received bytes are handed to `receive` from whatever thread the line
    // receives on, until close(); the line also wakes a door waiting for input.
    virtual bool open(int port, std::function<void(const uint8_t*, size_t)> receive) = 0;
    // What the drop file says of COM(port+1) before it is opened: the BBS handed the caller
    // over on its descriptor `descriptor`, a connected socket that speaks telnet or raw bytes.
    // Where the machine is wired by the sysop (a setting for that port), the wiring wins; else
    // this is the line open() opens. Never called for a serial or local session.
    virtual void handed_socket(int /*port*/, int /*descriptor*/, bool /*telnet*/) {}
    // Whether the line runs at a rate of its own, as a serial port's UART does. A line without
    // one (a pseudo-terminal, standard input and output) takes whatever rate the door names
    // and sets none.
    virtual bool has_rate() const = 0;
    // Rate in bits per second (set only on a line with a rate of its own), parity 0 none /
    // 1 even, data bits 5-8, one stop bit; false when the line takes no settings any more.
    virtual bool set_format(int32_t rate, int parity, int data_bits) = 0;
    // Whether the open line still answers, as a UART answers at its address.
    virtual bool answers() = 0;
    // Send. Bytes may gather in a small buffer of the line's until it holds about 50 ms of line
    // time or flush() is called (line_gather_limit below); the caller receives them in the
    // order sent. A send waits while flow control holds back what was sent before, as long as
    // the line is there (the wait asks at least once a second), and asks the driver whether to
    // go on once the line has taken nothing for a second (hw::held_send_may_wait). False when
    // the line was found gone or the door gave up waiting: what it did not take is dropped.
    virtual bool send(const uint8_t* bytes, size_t n) = 0;
    // Whatever has gathered goes to the device now. Called before the door waits for input
    // or sleeps and before a child program runs; closing does it too.
    virtual void flush() = 0;
    // The carrier, as the door's carrier test asks it: false once the line has hung up.
    virtual bool carrier() = 0;
    // For the door's wait for input: a descriptor it may watch for the caller's bytes itself
    // (-1: none; the line wakes the door when bytes come), and what it calls once that is
    // ready (`events` as poll gave them): the bytes reach the ring as the line's receiving
    // would hand them, in their order.
    virtual int wait_fd() { return -1; }
    virtual void receive_now(short /*events*/) {}
    // Stop receiving and release the device: what is queued drains while it moves (or
    // is thrown away once the carrier was found lost), the settings go back as they were with
    // the hang-up on close cleared; the modem control lines stay as they are.
    virtual void close() = 0;
};

// The session log: one line per event (the start, the ending and its reason, what the sysop
// did), for the sysop who asks afterwards what happened to a caller. Where the lines go (the
// system's log, a file, nowhere) is the machine's business. A line that cannot be written is
// lost and changes nothing the door does.
class Log {
public:
    // How much the line matters: an error is a run that could not do its work (a start-up that
    // failed, the error exit), a warning something the sysop should mend that the run survived.
    enum Level { Info, Warning, Error };
    virtual ~Log() = default;
    // One line, without its time (the log adds that where it keeps one) and without a line end.
    virtual void write(const std::string& line, Level level) = 0;
};

// How many bytes a line lets gather before they go to its device: about 50 ms of line time at
// `rate` bits per second (ten bits a byte), at least 2 bytes; 4 KB on a line without a rate
// (`rate` 0).
constexpr size_t line_gather_limit(int32_t rate) {
    if (rate <= 0) return 4096;
    const size_t bytes = static_cast<size_t>(rate) / 200;
    return bytes < 2 ? 2 : bytes;
}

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
    Log* log = nullptr; // none: no log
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
