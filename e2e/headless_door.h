// The door as a BBS runs it today, with no terminal of its own, and scrawlix-console attached to
// it from a pseudo-terminal of the test's: the sysop's console for a headless session.
//
// The door's standard input and output are /dev/null: a headless local session. With
// CallerOnLine set, the door has a caller on standard input and output instead (the drop file
// names COM1, SCRAWLIX_COM1=stdio), a pseudo-terminal held by the test whose screen is read
// through libvterm as the sysop's is; the checks of what the caller sees are made then.
#pragma once

#include "pty_session.h"
#include "sysop_screens.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

// Whether the tests' sessions have a caller on the line. The door's stdio line is served by a
// line that arrives separately; until it has, every COM port is missing and a session with a
// caller ends at start-up, so the sessions are local ones.
inline constexpr bool CallerOnLine = false;

// The socket's name in the door directory, as README gives it.
inline const std::string SocketName = "scrawlix-console.sock";

class HeadlessDoor {
public:
    // A copy of the demo's door files in a new temporary directory, or in `dir` (made when
    // missing), where the door will run.
    explicit HeadlessDoor(std::optional<std::filesystem::path> dir = std::nullopt);
    ~HeadlessDoor(); // kills a door that still runs

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path socket() const { return dir_ / SocketName; }
    // Replaces line `line` (from 1) of a CR LF text file in dir().
    void set_line(const std::string& file, int line, const std::string& text);

    void start();
    pid_t pid() const { return caller_.pid(); }
    bool exited() { return caller_.exited(); }
    // Its exit code, 128 + the signal's number, or -1 when it still runs at the timeout.
    int wait_exit(std::chrono::milliseconds timeout) { return caller_.wait_exit(timeout); }
    // Until the door listens on its socket (a console's query is answered); false at the time.
    bool wait_listening(std::chrono::milliseconds timeout = std::chrono::seconds(10));

    // The caller's terminal (with CallerOnLine; otherwise nothing is ever shown on it).
    PtySession& caller() { return caller_; }

private:
    PtySession caller_;
    std::filesystem::path dir_;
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
