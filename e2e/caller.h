// The caller's side of a remote session of the real door: the far end of the door's line, and
// the caller's ANSI terminal made by libvterm of every byte that came through it (code page
// 437 turned into UTF-8, as a PC's terminal shows it).
//
// The line is wired as a BBS wires it: a pseudo-terminal the door opens as COM1
// (SCRAWLIX_COM1 names its other side), or the door's standard input and output
// (SCRAWLIX_COM1=stdio) as a pseudo-terminal that is also the door's controlling terminal, a
// socket pair, or a pair of pipes. A session on a device has the sysop's console on a
// pseudo-terminal of its own; on stdio the door is headless, as it must be there.
//
// Or a socket: a loopback TCP connection handed down as descriptor 3 that speaks telnet
// (telnet:3), a socket pair handed down raw (socket:3), a port the test listens on and the
// door connects to (tcp:127.0.0.1:PORT), each with the sysop's console on a pseudo-terminal;
// or a socket pair as the door's standard input and output that speaks telnet (telnet:0,
// headless). On telnet the caller is a telnet client: what it receives is read as telnet (its
// data bytes are received(), the commands apart), and every 255 it sends is doubled.
#pragma once

#include "door_dir.h"
#include "pty_session.h"
#include "term_screen.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace e2e {

using namespace std::chrono_literals;

enum class Wiring { Device, StdioPty, StdioSocket, StdioPipes, Telnet, Socket, Tcp, TelnetStdio };

// For test names.
const char* wiring_name(Wiring wiring);
// Names the cases of a test over wirings: INSTANTIATE_TEST_SUITE_P's last argument.
struct WiringTestName {
    template <class ParamInfo>
    std::string operator()(const ParamInfo& info) const {
        return wiring_name(info.param);
    }
};
constexpr Wiring AllWirings[] = {Wiring::Device, Wiring::StdioPty, Wiring::StdioSocket,
                                 Wiring::StdioPipes};
// The caller on a socket of the BBS's or of the door's own.
constexpr Wiring SocketWirings[] = {Wiring::Telnet, Wiring::Socket, Wiring::Tcp,
                                    Wiring::TelnetStdio};
// Whether the caller's line speaks telnet; whether the door has its sysop's console.
bool speaks_telnet(Wiring wiring);
bool has_sysop(Wiring wiring);

// How a caller on a socket hangs up.
enum class HangUp {
    Close,     // closes its end
    Reset,     // closes it with SO_LINGER 0: a TCP reset (a plain close on a socket pair)
    HalfClose, // shuts down its sending side and still reads
};
const char* hang_up_name(HangUp how);

class Caller {
public:
    static constexpr int Rows = 25;
    static constexpr int Cols = 80;

    // `receive_buffer`: on TCP, the caller's socket's receive buffer in bytes (SO_RCVBUF, set
    // before the connection is made); 0 leaves the kernel's.
    explicit Caller(Wiring wiring, int receive_buffer = 0);
    ~Caller();
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    Wiring wiring() const { return wiring_; }
    // What SCRAWLIX_COM1 says: the device's path, stdio, or the socket's form.
    std::string com1() const;
    // The descriptor number the door is given its socket as (telnet:3, socket:3); -1 for none.
    int door_descriptor() const;
    // The descriptors the door is given as standard input and output on stdio.
    int door_in() const { return door_in_; }
    int door_out() const { return door_out_; }
    // The door has started with its ends: the test's copies are let go, so a hang-up is the
    // caller's alone.
    void door_started();

    // Bytes as the caller's terminal sends them (on telnet, with 255 doubled and the commands
    // set with between_keys before every byte).
    void send(std::string_view bytes);
    // Bytes as they are, telnet commands included.
    void send_raw(std::string_view bytes);
    // On telnet: these commands go before every byte the caller types from now on.
    void between_keys(std::string commands) { between_keys_ = std::move(commands); }
    // On telnet: the commands received, as they came (the door's answers).
    const std::string& commands() const { return commands_; }
    // Takes what came, waiting at most `timeout` for the first byte; at the pace set.
    void pump(std::chrono::milliseconds timeout);
    // The descriptor the caller reads, to wait on it beside others; -1 once hung up.
    int fd() const { return fd_ >= 0 ? fd_ : listener_; }

    // Reads at `bits_per_second` (ten bits a byte), as a modem line delivers; 0: as fast as it
    // can.
    void read_at(int bits_per_second);
    // Reads nothing (CTS held low) until hold(false).
    void hold(bool held);
    // Closes the caller's end: the modem hangs up.
    void hang_up();
    // A caller on a socket hangs up so.
    void hang_up(HangUp how);
    bool hung_up() const { return hung_up_; }
    // The door closed its side: nothing more will come.
    bool door_gone() const { return door_gone_; }

    // The caller's terminal speaks UTF-8 (a door with SCRAWLIX_CHARSET=utf-8): what comes goes
    // to the emulator as it came. Otherwise it is code page 437, turned into UTF-8 for it.
    void terminal_utf8(bool on) { utf8_ = on; }

    // Every byte received, as sent (code page 437, or UTF-8 for a UTF-8 terminal).
    const std::string& received() const { return received_; }
    const TermScreen& screen() const { return screen_; }

private:
    Wiring wiring_;
    int fd_ = -1;       // the caller's end: read from (and written to, but for pipes)
    int write_fd_ = -1; // where the caller's keys go
    int listener_ = -1; // tcp: where the door connects, until it has
    int tcp_port_ = 0;
    bool hung_up_ = false;
    bool half_closed_ = false;
    std::string between_keys_;
    std::string commands_;
    // The telnet reader's state: in data, after IAC, after a verb, in a subnegotiation, after
    // IAC in one.
    enum class Telnet { Data, Iac, Verb, Sub, SubIac } telnet_ = Telnet::Data;
    void take_telnet(const char* bytes, size_t n, std::string& data);
    void write_bytes(std::string_view bytes);
    void accept_door();
    int door_in_ = -1, door_out_ = -1;
    int keep_ = -1; // a device's door side, held until the door has opened it
    std::string device_;
    bool door_gone_ = false;
    int rate_ = 0;
    bool held_ = false;
    double allowance_ = 0; // bytes the pace lets be read now
    std::chrono::steady_clock::time_point paced_since_;
    std::string received_;
    bool utf8_ = false;
    TermScreen screen_{Rows, Cols};
};

// The door on standard input and output, as a BBS starts a native door: how it stands to the
// test's session. `Own`: a session of its own; `OwnWithTerminal`: that, with its standard input
// (a pseudo-terminal) as its controlling terminal, so a hang-up also sends it SIGHUP.
enum class DoorSession { Inherited, Own, OwnWithTerminal };
struct StdioDoor {
    pid_t pid = -1;
    int stderr_fd = -1; // the reading end of its standard error, non-blocking
};
// Starts SCRAWLIX_BINARY in `dir` with `env` as its whole environment, `in` and `out` as its
// standard input and output, and its standard error on a pipe.
StdioDoor start_on_stdio(const std::filesystem::path& dir, std::vector<std::string> env, int in,
                         int out, DoorSession session);
// Takes what there is to read on the non-blocking `fd` (a door's standard error) into `into`;
// at its end closes it and sets it to -1.
void take_output(int& fd, std::string& into);

// One remote session of the real door with its caller: the door directory (a copy of demo/
// with line 1 of DOOR.SYS naming COM1), the caller's line, the door, and on a device the
// sysop's console.
class RemoteSession {
public:
    explicit RemoteSession(Wiring wiring, const std::filesystem::path& door_dir = demo_dir(),
                           int caller_receive_buffer = 0);
    ~RemoteSession();
    RemoteSession(const RemoteSession&) = delete;
    RemoteSession& operator=(const RemoteSession&) = delete;

    const std::filesystem::path& dir() const;
    // Replaces line `line` (from 1) of a CR LF text file in dir().
    void set_line(const std::string& file, int line, const std::string& text);
    // Before start(): a setting of the door's environment beside its wiring.
    void set_env(const std::string& name, const std::string& value);
    // Before start(), on stdio only: the door starts without the setting at all (its wiring
    // too, which start() would set otherwise).
    void unset_env(const std::string& name);
    void start();

    Caller& caller() { return caller_; }
    // The sysop's console on a device line; nullptr on stdio, where the door is headless.
    PtySession* sysop() { return sysop_.get(); }

    // Reads both sides for `period`, or until the door has ended and said all.
    void pump_for(std::chrono::milliseconds period);
    // Reads both sides until the caller's screen holds `text`; false at the timeout.
    bool wait_for_caller(std::string_view text, std::chrono::milliseconds timeout = 10s);
    // Until the caller has received `bytes` at or after position `from` of all that came;
    // false at the timeout.
    bool wait_for_bytes(std::string_view bytes, std::chrono::milliseconds timeout = 10s,
                        size_t from = 0);
    // Reads both sides until the door ends: its exit code, 128 + the signal's number when a
    // signal ended it, -1 when it still runs at the timeout.
    int wait_exit(std::chrono::milliseconds timeout);
    bool exited();
    // What the door wrote to its standard error (stdio only; it must be nothing).
    std::string door_stderr();
    // The door's process (stdio only; a device session's is the console's).
    pid_t door_pid() const { return sysop_ ? sysop_->pid() : pid_; }
    // Stops the door (SIGSTOP) and lets it go on (SIGCONT), so that what the caller does
    // meanwhile reaches it at once: keys and a hang-up together.
    void freeze(bool frozen);
    // The door's process, once started.
    pid_t pid() const;

private:
    Wiring wiring_;
    Caller caller_;
    std::unique_ptr<PtySession> sysop_;
    std::unique_ptr<DoorDir> dir_;   // stdio only; a device session's is the console's
    std::vector<std::string> env_;   // stdio only: set_env's settings
    std::vector<std::string> unset_; // stdio only: unset_env's names
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
    int stderr_fd_ = -1;
    std::string stderr_;
    void pump_once(int timeout_ms);
    void reap();
};

} // namespace e2e
