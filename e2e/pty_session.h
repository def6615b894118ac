// One run of the real door binary in a pseudo-terminal of 25 rows by 80 columns (or a size of
// the test's own). Everything the door writes is fed to libvterm, so the screen the tests read
// is what an independent terminal made of the renderer's bytes, not what the door believes it
// drew.
#pragma once

#include "term_screen.h"

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <termios.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

// demo/ of the source tree: the door files every session starts from unless told otherwise.
std::filesystem::path demo_dir();

// What a child started for a test gets as its environment: the test's own, but for TERM (which
// is xterm-256color), SCRAWLIX_CHARSET, the variables `own` sets and those that begin with one
// of `left_out`; then those of `own`.
std::vector<std::string> child_environment(const std::vector<std::string>& own,
                                           std::initializer_list<std::string_view> left_out);
// A child's exit code by its wait status: 128 + the signal's number when a signal ended it.
int exit_code(int wait_status);

class PtySession {
public:
    static constexpr int Rows = 25;
    static constexpr int Cols = 80;

    // Copies the door directory into a new temporary directory; start() runs the door there.
    explicit PtySession(const std::filesystem::path& door_dir = demo_dir());
    // Kills a door that is still running and removes the temporary directory.
    ~PtySession();
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    // The door's current directory: edit its files before start().
    const std::filesystem::path& dir() const;
    // Replaces line `line` (from 1) of a CR LF text file in dir().
    void set_line(const std::string& file, int line, const std::string& text);

    // Before start(): the pseudo-terminal's size, 25 by 80 unless told.
    void set_size(int rows, int cols);
    // Before start(): a variable of the door's environment (or the command's); a second one of
    // the same name replaces the first.
    void set_env(const std::string& name, const std::string& value);
    // Before start(): the door gets the test's descriptor `fd` as its descriptor `number`, as a
    // BBS hands a caller's socket down.
    void pass_descriptor(int fd, int number);

    // Starts SCRAWLIX_BINARY in dir() with TERM=xterm-256color; stdin, stdout and stderr are
    // the pseudo-terminal, so the door draws its local console there.
    void start();
    // As start(), but runs `argv` (the program looked for on PATH) instead of the door: a shell
    // that starts the door as a sysop or a BBS would.
    void start_command(const std::vector<std::string>& argv);
    // The process started, the session leader of the pseudo-terminal.
    pid_t pid() const;
    // A new size of the pseudo-terminal (its foreground group gets SIGWINCH) and the screen.
    void resize(int rows, int cols);
    int rows() const;
    int cols() const;
    // The pseudo-terminal's settings now (those the door or its shell set).
    termios settings() const;
    // Fills the pseudo-terminal's output buffer from a second descriptor of its own, so
    // whatever the door writes next finds no room until the test reads again.
    void fill_output();
    // Bytes as the sysop's keyboard sends them (F8 is ESC "[19~", End ESC "[F").
    void send(std::string_view bytes);

    // Reads the door's output until some row holds `text` (UTF-8); false at the timeout.
    bool wait_for_text(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Reads the door's output for `period`, or until it ends.
    void pump_for(std::chrono::milliseconds period);
    // Takes what the door wrote, waiting at most `timeout` for the first byte.
    void pump(std::chrono::milliseconds timeout);
    // The descriptor the door's output is read from, to wait on it beside others.
    int output_fd() const;
    // Reads the door's output until it ends: its exit code, 128 + the signal's number when a
    // signal ended it, -1 when it still runs at the timeout. With `read_output` false nothing
    // is read meanwhile (a terminal whose output nobody reads).
    int wait_exit(std::chrono::milliseconds timeout, bool read_output = true);
    bool exited();

    // Row 1 to rows() as UTF-8, one character for every cell, a blank for an empty one.
    std::string row_text(int row) const;
    // All rows, one line each, for failure messages.
    std::string screen_text() const;
    bool screen_contains(std::string_view text) const;
    // Row and column 1-based; reverse video is resolved.
    CellColours colours(int row, int col) const;
    // The cursor, row and column from 1.
    std::pair<int, int> cursor() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace e2e
