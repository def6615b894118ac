// The door as a BBS runs it today, with no terminal of its own, and scrawlix-console attached to
// it from a pseudo-terminal of the test's: the sysop's console for a headless session.
//
// The door runs in a session of its own, in its directory, with one of these lines:
// - a caller on standard input and output (the drop file names COM1, SCRAWLIX_COM1=stdio):
//   a pseudo-terminal that is the door's controlling terminal, as BBS packages start native
//   doors, or one end of a socket pair; the caller's screen is libvterm's, fed with the code
//   page 437 bytes as UTF-8;
// - none: a local session whose standard input and output are /dev/null.
// The caller's side is read all the time by a thread of its own, so the door never waits for a
// caller while a test looks at the console.
#pragma once

#include "caller.h"
#include "pty_session.h"
#include "sysop_screens.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace e2e {

enum class DoorLine { Local, StdioPty, StdioSocket };
const char* door_line_name(DoorLine line);
// Names the cases of a test over door lines: INSTANTIATE_TEST_SUITE_P's last argument.
struct DoorLineTestName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return door_line_name(info.param);
    }
};
constexpr DoorLine CallerLines[] = {DoorLine::StdioPty, DoorLine::StdioSocket};
constexpr DoorLine AllDoorLines[] = {DoorLine::StdioPty, DoorLine::StdioSocket, DoorLine::Local};

// The socket's name in the door directory, as README gives it.
inline const std::string SocketName = "scrawlix-console.sock";

class HeadlessDoor {
public:
    // A copy of the demo's door files in a new temporary directory, or in `dir` (made when
    // missing), where the door will run.
    explicit HeadlessDoor(DoorLine line = DoorLine::StdioPty,
                          std::optional<std::filesystem::path> dir = std::nullopt);
    ~HeadlessDoor(); // kills a door that still runs
    HeadlessDoor(const HeadlessDoor&) = delete;
    HeadlessDoor& operator=(const HeadlessDoor&) = delete;

    DoorLine line() const { return line_; }
    bool has_caller() const { return line_ != DoorLine::Local; }
    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path socket() const { return dir_ / SocketName; }
    // Replaces line `line` (from 1) of a CR LF text file in dir().
    void set_line(const std::string& file, int line, const std::string& text);

    // Before start(): the door's session log goes to a file of the test's (SCRAWLIX_LOG), so
    // that a test can wait for what the door did where nothing else shows it.
    void keep_log();
    // Until the session log holds `text`; false at the timeout (or without keep_log()).
    bool wait_logged(std::string_view text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(10));

    void start();
    pid_t pid() const { return pid_; }
    bool exited();
    // Its exit code, 128 + the signal's number, or -1 when it still runs at the timeout.
    int wait_exit(std::chrono::milliseconds timeout);
    // Until the door listens on its socket (a console's query is answered); false at the time.
    bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // What the door wrote to its standard error: nothing, on every line.
    std::string door_stderr();

    // The caller's side (nothing comes there in a local session).
    void caller_send(std::string_view bytes);
    // Until the caller's screen holds `text`; false at the timeout.
    bool caller_wait_for(std::string_view text,
                         std::chrono::milliseconds timeout = std::chrono::seconds(10));
    bool caller_sees(std::string_view text);
    std::string caller_row(int row);
    CellColours caller_colours(int row, int col);
    std::string caller_screen_text();
    // Every byte the caller has received.
    std::string caller_received();
    // The door has closed the caller's line.
    bool caller_line_closed();
    // The caller's end is closed: the caller hangs up.
    void caller_hang_up();

private:
    DoorLine line_;
    std::unique_ptr<DoorDir> own_dir_;
    std::filesystem::path dir_;
    std::filesystem::path log_;      // the session log, with keep_log()
    std::unique_ptr<Caller> caller_; // nullptr in a local session
    std::mutex mutex_;               // guards caller_ and stderr_ once the reader runs
    std::string stderr_;
    int stderr_fd_ = -1;
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    void read_loop();
};

// The caller's side of the dialogue with a headless door: waits for what the door sends next,
// in order, and answers it (remote_flow.h has the door's prompts byte for byte).
class DoorCaller {
public:
    explicit DoorCaller(HeadlessDoor& door) : door_(door) {}
    // Waits for `bytes` after everything expected so far; false at the timeout.
    bool expect(std::string_view bytes,
                std::chrono::milliseconds timeout = std::chrono::seconds(15));
    // Whichever of `choices` comes first after everything expected so far: its index, -1 at
    // the timeout.
    int expect_one_of(std::initializer_list<std::string_view> choices,
                      std::chrono::milliseconds timeout = std::chrono::seconds(15));
    void say(std::string_view keys) { door_.caller_send(keys); }
    // Answers every prompt as a caller who leaves no mark, until the goodbye line: false when
    // some prompt never came.
    bool decline_to_the_end();
    // Where the dialogue stands in what the caller has received.
    size_t at() const { return at_; }

private:
    HeadlessDoor& door_;
    size_t at_ = 0;
};

// scrawlix-console run in a pseudo-terminal of its own (25 by 80 unless told), as a sysop
// runs it from a shell.
class Console {
public:
    // `args` after the program's name; `as_uid`: run as that user (and group) instead.
    explicit Console(std::vector<std::string> args, std::optional<uid_t> as_uid = std::nullopt,
                     int rows = PtySession::Rows, int cols = PtySession::Cols);
    PtySession& term() { return term_; }

    // Attached: the door's status bar row is on its screen.
    bool wait_attached(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int wait_exit(std::chrono::milliseconds timeout) { return term_.wait_exit(timeout); }

private:
    PtySession term_;
};

// What the door in `dir` says to a query: its answer line, or "" when it gives none.
std::string query(const std::filesystem::path& dir);

// The output of `scrawlix-console --list dir` and its exit status.
struct Listing {
    std::string output;
    int status = -1;
};
Listing list_sessions(const std::filesystem::path& dir);

} // namespace e2e
