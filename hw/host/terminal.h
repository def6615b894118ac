// The sysop's terminal while the door runs on it: raw input, the door's frames drawn on the
// normal screen, and the terminal as it was on every way out (return, exception, exit, fatal
// signal).
#pragma once

#include <cstddef>
#include <string>

namespace hw::host {

class Terminal {
public:
    // Whether the pair can be the local console: both ends terminals.
    static bool usable(int in_fd, int out_fd);

    // Raw input from now on: no echo, no line editing, no signals or flow control from keys,
    // CR and LF as typed, reads that never wait. Output processing stays as it was.
    // Throws std::runtime_error when the terminal's settings cannot be read or set.
    Terminal(int in_fd, int out_fd);
    ~Terminal(); // restore()
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    int in_fd() const { return in_fd_; }
    int out_fd() const { return out_fd_; }

    // All the bytes, in one write where the kernel takes them; false when the terminal is gone
    // (hung up, closed), after which nothing more is written.
    bool write_all(const std::string& bytes);
    bool gone() const { return gone_; }

    // The settings the terminal had, attributes reset, the cursor shown in its usual shape
    // and on a fresh line below the door's 25 rows. Only the first call does anything.
    void restore();

private:
    int in_fd_, out_fd_;
    bool gone_ = false;
    bool restored_ = false;
};

// While another program runs on the door's terminal (the sysop's interactive shell), it has
// the terminal's own settings; take_back_terminal() puts the door's back. Nothing happens
// when no terminal is taken over.
void lend_terminal();
void take_back_terminal();
// Counts the times the terminal was taken back: whatever was drawn before is gone then.
unsigned terminal_generation();

} // namespace hw::host
