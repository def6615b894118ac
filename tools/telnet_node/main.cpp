// scrawlix-telnet-node: a telnet node to try the door with. It listens on a TCP port, and for
// each caller negotiates telnet as a BBS does, asks for a name, makes a node directory and
// starts the door there on the caller's socket; when the door ends it says so and hangs up.
// It keeps no users and asks for no password: it is a tool to try and test the door, no BBS.
#include "tools/telnet_node/door_process.h"
#include "tools/telnet_node/node_dir.h"
#include "tools/telnet_node/node_log.h"
#include "tools/telnet_node/node_options.h"
#include "tools/telnet_node/node_telnet.h"
#include "tools/telnet_node/node_text.h"
#include "tools/telnet_node/session_log.h"

#include "scrawlix/machine/dos.h"
#include "hw/host/owner.h"

#include "scrawlix_version.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace telnet_node {

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point t) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now());
    return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

// The node's log, its standard output: a line that cannot be written at once is dropped, so
// no call and not the accept loop ever waits for whoever reads it. First used once SIGPIPE is
// ignored.
void log(const std::string& line) {
    static NodeLog out(STDOUT_FILENO);
    out.write(line);
}

// The session log, as SCRAWLIX_LOG says; first used before any thread of a call.
SessionLog& session() {
    static SessionLog sink(std::getenv("SCRAWLIX_LOG"));
    return sink;
}
using Level = SessionLog::Level;

// A start-up that failed: shown on standard error and logged.
void start_failure(const std::string& text) {
    std::fprintf(stderr, "scrawlix-telnet-node: %s\n", text.c_str());
    session().write("ended at start-up: " + text, Level::Error);
}

// The nodes and what is on each: the caller's socket and address and, once it runs, the door.
class Nodes {
public:
    Nodes(int count, int per_address)
        : slots_(static_cast<size_t>(count)), per_address_(per_address) {}

    // A free node for the socket of a caller from `host`, 1 and up; 0 when the node is closing
    // or every node is busy, -1 when `host` has as many calls as it may have.
    int take(int socket, const std::string& host) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return 0;
        int from_host = 0;
        for (const Slot& s : slots_) from_host += s.busy && s.host == host;
        if (from_host >= per_address_) return -1;
        for (size_t i = 0; i < slots_.size(); ++i) {
            if (slots_[i].busy) continue;
            slots_[i] = Slot{true, socket, host, 0};
            return static_cast<int>(i) + 1;
        }
        return 0;
    }
    // Records the door of a node; false when the node is closing (the door is ended at once).
    bool door_started(int node, pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[static_cast<size_t>(node - 1)].door = pid;
        if (closing_) kill(-pid, SIGTERM);
        return !closing_;
    }
    bool closing() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closing_;
    }
    void release(int node) {
        std::lock_guard<std::mutex> lock(mutex_);
        slots_[static_cast<size_t>(node - 1)] = Slot{};
        changed_.notify_all();
    }
    // Ends every call: each door is asked to end, each caller still at the node's prompt is
    // hung up on. Then waits until every call has been taken back.
    void close_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        for (const Slot& s : slots_) {
            if (!s.busy) continue;
            if (s.door > 0)
                kill(-s.door, SIGTERM);
            else
                shutdown(s.socket, SHUT_RDWR);
        }
        changed_.wait(lock, [this] {
            for (const Slot& s : slots_)
                if (s.busy) return false;
            return true;
        });
    }

private:
    struct Slot {
        bool busy = false;
        int socket = -1;
        std::string host;
        pid_t door = 0;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Slot> slots_;
    const int per_address_;
    bool closing_ = false;
};

// What a hang-up reads away at most before it closes: a caller who floods is cut off.
constexpr size_t HangUpReadLimit = 65536;

// Hangs up so that the last line still arrives: no more sends, then what the caller still
// sends is read away (a close with unread bytes would reset the connection) for a moment.
void hang_up(int socket) {
    shutdown(socket, SHUT_WR);
    const auto until = Clock::now() + std::chrono::seconds(2);
    char sink[4096];
    for (size_t read = 0; read < HangUpReadLimit;) {
        pollfd p{socket, POLLIN, 0};
        if (poll(&p, 1, ms_until(until)) <= 0) break;
        const ssize_t n = recv(socket, sink, sizeof sink, 0);
        if (n <= 0) break;
        read += static_cast<size_t>(n);
    }
    close(socket);
}

// Callers refused at the door of the node, hung up on by the accept loop itself (no thread
// each): told why, their sending side shut, and what they still send read away for a moment
// as hang_up does. At most MaxInFlight at once; one more closes the oldest at once.
class Refusals {
public:
    static constexpr size_t MaxInFlight = 64;

    ~Refusals() {
        for (const Refused& r : refused_) close(r.socket);
    }
    void add(int socket, std::string_view text) {
        send(socket, text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        shutdown(socket, SHUT_WR);
        if (refused_.size() == MaxInFlight) {
            close(refused_.front().socket);
            refused_.erase(refused_.begin());
        }
        refused_.push_back({socket, Clock::now() + std::chrono::seconds(2), 0});
    }
    // The poll entries of the refused callers, appended to `p`.
    void watch(std::vector<pollfd>& p) const {
        for (const Refused& r : refused_) p.push_back({r.socket, POLLIN, 0});
    }
    // Milliseconds until the next one is due to be closed; -1 when there is none.
    int next_ms() const {
        if (refused_.empty()) return -1;
        Clock::time_point first = refused_.front().until;
        for (const Refused& r : refused_) first = std::min(first, r.until);
        return ms_until(first);
    }
    // After the poll: reads what came, closes what has ended or is due. `p` are the entries
    // watch() appended, in its order.
    void serve(const pollfd* p, size_t count) {
        std::vector<Refused> left;
        const Clock::time_point now = Clock::now();
        for (size_t i = 0; i < refused_.size(); ++i) {
            bool done = now >= refused_[i].until;
            if (!done && i < count && p[i].revents) {
                char sink[4096];
                const ssize_t n = recv(refused_[i].socket, sink, sizeof sink, MSG_DONTWAIT);
                done = n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR);
                if (n > 0) refused_[i].read += static_cast<size_t>(n);
                done = done || refused_[i].read >= HangUpReadLimit;
            }
            if (done)
                close(refused_[i].socket);
            else
                left.push_back(refused_[i]);
        }
        refused_ = std::move(left);
    }

private:
    struct Refused {
        int socket;
        Clock::time_point until;
        size_t read = 0;
    };
    std::vector<Refused> refused_;
};

// What the node tells a caller it hangs up on before the door, and writes in its logs (the
// session log with what is known of the call, `facts`). False when the call was not refused.
bool refuse_call(NodeTelnet& telnet, const std::string& tag, int node, const std::string& peer,
                 const Options& o, const std::string& facts) {
    std::string why;
    switch (telnet.fault()) {
    case NodeTelnet::Fault::NoName:
        why = "no name within " + std::to_string(o.name_seconds) + " s";
        telnet.say("\r\n\r\nNo name was given in time; goodbye.\r\n");
        break;
    case NodeTelnet::Fault::TooMuch:
        why = "sent more than " + std::to_string(NodeTelnet::Limits{}.input) +
              " bytes before the door";
        telnet.say("\r\n\r\nToo much sent before the door; goodbye.\r\n");
        break;
    default:
        return false;
    }
    log(tag + "hung up on " + peer + ": " + why);
    session().write(call_front(node, peer) + "refused: " + why + "; " + facts, Level::Warning);
    return true;
}

// What the session log says of a call's terminal: its type as the client told it, its window,
// the characters the door is given (none before the negotiation has ended).
std::string call_facts(const NodeTelnet& telnet, const Charset* charset) {
    std::string facts =
        telnet.terminal().empty() ? "no terminal type" : "terminal " + in_quotes(telnet.terminal());
    if (telnet.columns() > 0)
        facts += " " + std::to_string(telnet.columns()) + "x" + std::to_string(telnet.rows());
    facts += charset ? std::string(", characters ") + charset_name(*charset)
                     : std::string(", telnet not yet negotiated");
    return facts;
}

// The node's greeting, with what the client told of its terminal. The node's own texts are
// ASCII alone (a name or terminal type in them is printable ASCII), so they are the same in
// either character set.
std::string greeting(const NodeTelnet& telnet, int node, Charset charset) {
    const std::string terminal = clean_name(telnet.terminal());
    std::string about = "\r\nScrawlix telnet node " + std::to_string(node) +
                        ". A door to try, not a BBS: no users, no passwords.\r\n";
    if (!terminal.empty() || telnet.columns() > 0) {
        about += "Your terminal:";
        if (!terminal.empty()) about += " " + terminal;
        if (telnet.columns() > 0)
            about += " " + std::to_string(telnet.columns()) + "x" + std::to_string(telnet.rows());
        about += ".\r\n";
    }
    about += charset == Charset::Utf8 ? "Characters: UTF-8.\r\n" : "Characters: code page 437.\r\n";
    return about;
}

// The door's part of a call: the node directory, the door on the caller's socket, the wait,
// the goodbye. A call whose node directory cannot be made is told so.
// The session log has the call's line (with `facts`) once the door has started or failed to,
// and the door's end with its status.
void run_door(const Options& o, Nodes& nodes, NodeTelnet& telnet, int node, int socket,
              const std::string& name, Charset charset, const std::string& tag,
              const std::string& peer, const std::string& facts) {
    const std::string front = call_front(node, peer, name) + "call: " + facts;
    std::filesystem::path dir;
    try {
        dir = make_node_dir(o.door_dir, o.nodes_dir, node, name);
    } catch (const std::exception& e) {
        log(tag + "cannot set up a node directory: " + visible(e.what()));
        session().write(front + "; cannot set up a node directory: " + visible(e.what()),
                        Level::Error);
        telnet.say("\r\nThe node could not be set up for your call; goodbye.\r\n");
        return;
    }
    telnet.say("\r\nHello, " + name + ". Starting the door...\r\n");
    const pid_t pid = start_door(o.door, dir.string(), socket, charset_name(charset));
    if (pid < 0) {
        const std::string why = std::strerror(errno);
        log(tag + "cannot start " + o.door + ": " + why);
        session().write(front + "; cannot start the door " + o.door + ": " + why, Level::Error);
        telnet.say("\r\nThe door could not be started.\r\n");
    } else {
        log(tag + name + " in " + dir.string() + ", door " + std::to_string(pid));
        session().write(front + ", door " + std::to_string(pid) + " in " + dir.string());
        nodes.door_started(node, pid);
        const std::string how = wait_door(pid);
        log(tag + "door ended, " + how);
        session().write(call_front(node, peer, name) + "door " + std::to_string(pid) +
                            " ended: " + how,
                        how == "exit status 0" ? Level::Info : Level::Warning);
    }
    remove_node_dir(dir);
    // The door may have left the socket non-blocking; the last line is sent whole.
    const int flags = fcntl(socket, F_GETFL);
    if (flags >= 0) fcntl(socket, F_SETFL, flags & ~O_NONBLOCK);
    telnet.say("\r\nBack at the Scrawlix telnet node. Goodbye!\r\n");
}

void run_call(const Options& o, Nodes& nodes, int node, int socket, const std::string& peer) {
    const std::string tag = "node " + std::to_string(node) + ": ";
    log(tag + "call from " + peer);
    std::string name = o.name;
    std::string facts = "telnet not yet negotiated";
    try {
        NodeTelnet::Limits limits;
        limits.negotiation = std::chrono::milliseconds(o.negotiation_ms);
        limits.name = std::chrono::seconds(o.name_seconds);
        NodeTelnet telnet(socket, limits);
        Charset charset = Charset::Cp437;
        const bool negotiated = telnet.negotiate();
        if (negotiated) {
            charset = o.charset == "auto"    ? charset_for_terminal(telnet.terminal())
                      : o.charset == "utf-8" ? Charset::Utf8
                                             : Charset::Cp437;
            log(tag + "terminal \"" + visible(telnet.terminal()) + "\", characters " +
                charset_name(charset));
            facts = call_facts(telnet, &charset);
            telnet.say(greeting(telnet, node, charset));
            if (name.empty()) name = telnet.ask_name("\r\nYour name: ").value_or("");
        } else {
            facts = call_facts(telnet, nullptr);
        }
        if (refuse_call(telnet, tag, node, peer, o, facts)) {
        } else if (!name.empty() && !telnet.gone() && !nodes.closing()) {
            run_door(o, nodes, telnet, node, socket, name, charset, tag, peer, facts);
        } else {
            const char* how = nodes.closing() ? "ended as the node stopped"
                              : name.empty()  ? "hung up before giving a name"
                                              : "hung up before the door started";
            session().write(call_front(node, peer, name) + "call: " + how + "; " + facts);
        }
    } catch (const std::exception& e) {
        log(tag + "call ended: " + visible(e.what()));
        session().write(call_front(node, peer, name) + "call ended: " + visible(e.what()) + "; " +
                            facts,
                        Level::Error);
    }
    hang_up(socket);
    log(tag + "free");
    nodes.release(node);
}

// A caller's address: the host alone (what the limit per address counts) and with the port.
struct Peer {
    std::string host, text;
};

Peer peer_of(const sockaddr_storage& a) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        return {text, std::string(text) + ":" + std::to_string(ntohs(v4->sin_port))};
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
    inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    return {text, "[" + std::string(text) + "]:" + std::to_string(ntohs(v6->sin6_port))};
}

// Callers who have connected and wait to be accepted. A burst of callers larger than this
// overflows the kernel's queue, and a connection whose last handshake packet was dropped there
// (a client that waits for the node to speak first) is never accepted at all; the kernel caps
// it at net.core.somaxconn (4096 on current kernels).
constexpr int ListenBacklog = 4096;

// Listens as the options say; `where` is then the address and port listened on. A failure is
// shown and logged.
int listen_on(const Options& o, std::string& where) {
    sockaddr_storage a{};
    socklen_t len = 0;
    const std::string address = o.address == "localhost" ? "127.0.0.1" : o.address;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&a);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&a);
    if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(o.port));
        len = sizeof *v4;
    } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(o.port));
        len = sizeof *v6;
    } else {
        start_failure(o.address + " is no numeric address");
        return -1;
    }
    const int s = socket(a.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (s < 0 || setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) < 0 ||
        bind(s, reinterpret_cast<sockaddr*>(&a), len) < 0 || listen(s, ListenBacklog) < 0) {
        start_failure("cannot listen on " + o.address + " port " + std::to_string(o.port) + ": " +
                      std::strerror(errno));
        if (s >= 0) close(s);
        return -1;
    }
    len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    where = peer_of(a).text;
    log("Scrawlix telnet node listening on " + where);
    const std::string port = std::to_string(
        ntohs(a.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&a)->sin_port
                                     : reinterpret_cast<sockaddr_in6*>(&a)->sin6_port));
    const bool anywhere = address == "0.0.0.0" || address == "::";
    const bool here = anywhere || address == "127.0.0.1" || address == "::1";
    log("Call the door with: telnet " + (here ? std::string("localhost") : address) + " " + port +
        (anywhere ? "  (anyone who reaches this machine may call)" : ""));
    return s;
}

// Descriptors one call may hold at once: its socket, and while its node directory is made the
// directories being read and a file being copied.
constexpr rlim_t DescriptorsPerCall = 4;
// The node's own besides its calls: the listener, the signal descriptor, the spare, the standard
// ones, the refused callers being read away.
constexpr rlim_t DescriptorsOfTheNode = 32 + Refusals::MaxInFlight;

// Raises the soft descriptor limit (often 1024) when it is too low for every call the node
// may take, as far as the hard limit lets it; the doors inherit the raised limit. Gives the
// callers the node can then hold at once: a node that took more than it has descriptors for
// would leave every call it took without one to make its node directory with.
int raise_descriptor_limit(const Options& o) {
    const rlim_t wanted =
        static_cast<rlim_t>(o.max_callers) * DescriptorsPerCall + DescriptorsOfTheNode;
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return o.max_callers;
    if (l.rlim_cur < wanted) {
        const rlim_t was = l.rlim_cur;
        l.rlim_cur = l.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, l.rlim_max);
        if (l.rlim_cur > was && setrlimit(RLIMIT_NOFILE, &l) == 0)
            log("descriptors: soft limit raised from " + std::to_string(was) + " to " +
                std::to_string(l.rlim_cur) + " for " + std::to_string(o.max_callers) + " callers");
        else
            l.rlim_cur = was;
    }
    if (l.rlim_cur >= wanted) return o.max_callers;
    const rlim_t room = l.rlim_cur > DescriptorsOfTheNode + DescriptorsPerCall
                            ? (l.rlim_cur - DescriptorsOfTheNode) / DescriptorsPerCall
                            : 1;
    const std::string few = "descriptors: at most " + std::to_string(l.rlim_cur) +
                            " (the hard limit), so at most " + std::to_string(room) +
                            " callers at once, not " + std::to_string(o.max_callers);
    log(few);
    session().write(few, Level::Warning);
    return static_cast<int>(room);
}

// The name of a signal the node stops on.
std::string stop_signal(uint32_t s) {
    return s == SIGINT    ? "SIGINT"
           : s == SIGTERM ? "SIGTERM"
           : s == SIGHUP  ? "SIGHUP"
                          : "signal " + std::to_string(s);
}

// Run as root, the node works as the owner of the directory that holds the door directory's
// wall (after its one link), or as --user says, from before its first caller on; its doors
// inherit that user. Gives 0, or the exit status after a line on standard error.
int work_as_wall_owner(const Options& o) {
    const char* const tool = "scrawlix-telnet-node";
    if (!o.user.empty()) return hw::host::work_as_user(tool, o.user);
    std::string dir, name;
    std::error_code ec;
    const std::filesystem::path wall =
        std::filesystem::absolute(find_entry(o.door_dir, "SKRIBO.ASC"), ec);
    if (ec || hw::own_entry(wall.string(), dir, name) != 0) dir = o.door_dir;
    return hw::host::work_as_owner(tool, dir, o.as_root);
}

int run(const Options& o) {
    // The doors inherit the environment, so they log where the node does: a relative path is
    // handed to them absolute, since each runs in a node directory of its own.
    if (const char* file = session().setting_for_doors()) setenv("SCRAWLIX_LOG", file, 1);
    if (access(o.door.c_str(), X_OK) != 0) {
        start_failure("no door binary at " + o.door);
        return 1;
    }
    if (!std::filesystem::is_directory(o.door_dir)) {
        start_failure("no door directory at " + o.door_dir);
        return 1;
    }
    std::signal(SIGPIPE, SIG_IGN);
    const int callers = raise_descriptor_limit(o);
    sigset_t stops;
    sigemptyset(&stops);
    for (int s : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&stops, s);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr); // every call's thread inherits the mask
    const int signals = signalfd(-1, &stops, SFD_CLOEXEC);
    if (signals < 0) {
        start_failure(std::string("cannot wait for signals: ") + std::strerror(errno));
        return 1;
    }
    std::string where;
    const int listener = listen_on(o, where);
    if (listener < 0) return 1;
    if (const int status = work_as_wall_owner(o)) {
        close(listener);
        return status;
    }
    log("door " + o.door + ", door directory " + o.door_dir + ", nodes in " + o.nodes_dir);
    session().write("started: listening on " + where + ", door " + o.door + ", door directory " +
                    o.door_dir + ", nodes in " + o.nodes_dir + ", at most " +
                    std::to_string(callers) + " callers and " + std::to_string(o.max_per_address) +
                    " from one address, characters " + o.charset);

    Nodes nodes(callers, o.max_per_address);
    Refusals refusals;
    // A descriptor kept in reserve: when the node has no other, it is closed to take the caller
    // who waits and refuse it, so the listener never stays ready with nobody taken.
    int spare = -1;
    Clock::time_point listen_again{}; // after a fault of accept() that only waiting mends
    std::string stop = "stopping";
    for (;;) {
        if (spare < 0) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
        const bool listening = Clock::now() >= listen_again;
        std::vector<pollfd> p = {{listener, static_cast<short>(listening ? POLLIN : 0), 0},
                                 {signals, POLLIN, 0}};
        refusals.watch(p);
        int wait = refusals.next_ms();
        if (!listening)
            wait = wait < 0 ? ms_until(listen_again) : std::min(wait, ms_until(listen_again));
        if (poll(p.data(), p.size(), wait) < 0) {
            if (errno == EINTR) continue;
            stop += std::string(" (the wait failed: ") + std::strerror(errno) + ")";
            break;
        }
        if (p[1].revents) {
            signalfd_siginfo got{};
            if (read(signals, &got, sizeof got) == static_cast<ssize_t>(sizeof got))
                stop += " on " + stop_signal(got.ssi_signo);
            break;
        }
        refusals.serve(p.data() + 2, p.size() - 2);
        if (!(p[0].revents & POLLIN)) continue;
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int caller =
            accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
        if (caller < 0) {
            const int fault = errno;
            bool refused = false;
            if ((fault == EMFILE || fault == ENFILE) && spare >= 0) {
                close(spare);
                spare = -1;
                len = sizeof peer;
                const int one =
                    accept4(listener, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
                if (one >= 0) {
                    const std::string from = peer_of(peer).text;
                    log("refused " + from + ": no descriptor free");
                    const char text[] = "\r\nThe node cannot take a call just now; call again "
                                        "later.\r\n";
                    send(one, text, sizeof text - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                    close(one);
                    // After the close: a file log needs the descriptor to write the line.
                    session().write(call_front(0, from) + "refused: no descriptor free",
                                    Level::Warning);
                    refused = true;
                }
            }
            // Out of descriptors with none in reserve, or out of memory: the listener waits.
            if (!refused &&
                (fault == EMFILE || fault == ENFILE || fault == ENOBUFS || fault == ENOMEM))
                listen_again = Clock::now() + std::chrono::milliseconds(250);
            continue; // anything else was about that one connection
        }
        const Peer from = peer_of(peer);
        const int node = nodes.take(caller, from.host);
        if (node == 0) {
            log("refused " + from.text + ": every node is busy");
            session().write(call_front(0, from.text) + "refused: every node is busy",
                            Level::Warning);
            refusals.add(caller, "\r\nEvery node is busy; call again later.\r\n");
            continue;
        }
        if (node < 0) {
            const std::string why =
                std::to_string(o.max_per_address) + " calls from that address already";
            log("refused " + from.text + ": " + why);
            session().write(call_front(0, from.text) + "refused: " + why, Level::Warning);
            refusals.add(caller,
                         "\r\nToo many calls from your address at once; call again later.\r\n");
            continue;
        }
        try {
            std::thread(run_call, std::cref(o), std::ref(nodes), node, caller, from.text).detach();
        } catch (const std::exception& e) {
            // No thread for the call (too many processes, no memory): this caller is refused
            // and the node goes on.
            nodes.release(node);
            log("refused " + from.text + ": cannot start a thread for the call: " + e.what());
            session().write(call_front(0, from.text) +
                                "refused: cannot start a thread for the call: " + e.what(),
                            Level::Warning);
            refusals.add(caller, "\r\nThe node cannot take a call just now; call again later.\r\n");
        }
    }
    log("closing: every call is taken back");
    session().write(stop + ": ending every call");
    if (spare >= 0) close(spare);
    close(listener);
    nodes.close_all();
    session().write("stopped: every call has ended");
    return 0;
}

} // namespace

} // namespace telnet_node

int main(int argc, char** argv) {
    telnet_node::Options options;
    std::string message;
    if (!telnet_node::parse_options(argc, argv, options, message)) {
        std::fputs(message.c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(telnet_node::usage().c_str(), stdout);
        return 0;
    }
    if (options.version) {
        std::printf("scrawlix-telnet-node %s\n", SCRAWLIX_VERSION);
        return 0;
    }
    return telnet_node::run(options);
}
