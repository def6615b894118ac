// scrawlix-telnet-node: a telnet node to try the door with. It listens on a TCP port, and for
// each caller negotiates telnet as a BBS does, asks for a name, makes a node directory and
// starts the door there on the caller's socket; when the door ends it says so and hangs up.
// It keeps no users and asks for no password: it is a tool to try and test the door, no BBS.
#include "tools/telnet_node/door_process.h"
#include "tools/telnet_node/node_admission.h"
#include "tools/telnet_node/node_dir.h"
#include "tools/telnet_node/node_log.h"
#include "tools/telnet_node/node_options.h"
#include "tools/telnet_node/node_telnet.h"
#include "tools/telnet_node/node_text.h"
#include "tools/telnet_node/session_log.h"

#include "hw/host/owner.h"
#include "scrawlix/machine/dos.h"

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
#include <new>
#include <poll.h>
#include <random>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// The calls, from their acceptance to their hang-up, and the nodes of those who have given a
// name. A caller at the prompt holds no node: those callers have a count of their own.
class Calls {
public:
    Calls(int nodes, int per_address, Startups unnamed)
        : nodes_(static_cast<size_t>(nodes)), per_address_(per_address), unnamed_(unnamed) {}

    enum class Admit { Yes, Closing, Busy, PerAddress, AtPrompt };
    // A new caller from the address `key` on `socket`; `draw`, from 0 to 99, decides an early
    // refusal once callers are at the prompt past the start count. With Yes, `id` is the call's.
    Admit admit(int socket, const std::string& key, int draw, unsigned long& id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return Admit::Closing;
        if (std::count(nodes_.begin(), nodes_.end(), true) == static_cast<long>(nodes_.size()))
            return Admit::Busy;
        int from_key = 0, at_prompt = 0;
        for (const Call& c : calls_) {
            from_key += c.key == key;
            at_prompt += c.node == 0;
        }
        if (from_key >= per_address_) return Admit::PerAddress;
        if (draw < refused_percent(unnamed_, at_prompt)) return Admit::AtPrompt;
        id = ++last_id_;
        calls_.push_back({id, socket, key, 0, 0});
        return Admit::Yes;
    }
    // A node for a call whose caller has given a name, 1 and up; 0 when the node is closing or
    // every node is busy.
    int take_node(unsigned long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return 0;
        const auto free = std::find(nodes_.begin(), nodes_.end(), false);
        if (free == nodes_.end()) return 0;
        *free = true;
        const int node = static_cast<int>(free - nodes_.begin()) + 1;
        find(id).node = node;
        return node;
    }
    // Records the door of a call; false when the node is closing (the door is ended at once).
    bool door_started(unsigned long id, pid_t pid) {
        std::lock_guard<std::mutex> lock(mutex_);
        find(id).door = pid;
        if (closing_) kill(-pid, SIGTERM);
        return !closing_;
    }
    bool closing() {
        std::lock_guard<std::mutex> lock(mutex_);
        return closing_;
    }
    void release(unsigned long id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const Call& c = find(id);
        if (c.node > 0) nodes_[static_cast<size_t>(c.node - 1)] = false;
        calls_.erase(std::find_if(calls_.begin(), calls_.end(),
                                  [id](const Call& each) { return each.id == id; }));
        changed_.notify_all();
    }
    // Ends every call: each door is asked to end, each caller still at the node's prompt is
    // hung up on. Then waits until every call has been taken back.
    void close_all() {
        std::unique_lock<std::mutex> lock(mutex_);
        closing_ = true;
        for (const Call& c : calls_) {
            if (c.door > 0)
                kill(-c.door, SIGTERM);
            else
                shutdown(c.socket, SHUT_RDWR);
        }
        changed_.wait(lock, [this] { return calls_.empty(); });
    }

private:
    struct Call {
        unsigned long id;
        int socket;
        std::string key;
        int node;
        pid_t door;
    };
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<bool> nodes_; // taken
    std::vector<Call> calls_;
    const int per_address_;
    const Startups unnamed_;
    unsigned long last_id_ = 0;
    bool closing_ = false;

    Call& find(unsigned long id) {
        return *std::find_if(calls_.begin(), calls_.end(),
                             [id](const Call& c) { return c.id == id; });
    }
};

// Refusals and calls that ended before the door, for each address and reason: logged once a
// minute in full, the others summed at its end (the accept loop writes the sums).
RefusalTally& tally() {
    static RefusalTally counts;
    return counts;
}

// Logs an event before the door (`what`: "refused: REASON" and the like) of a caller at
// `peer`, unless one of that address and reason was logged in the last minute: then it is
// counted. `out` is the line of the node's output, `facts` what the session log adds.
void before_door(const Peer& peer, const std::string& what, const std::string& out,
                 const std::string& facts = {}, Level level = Level::Warning) {
    if (!tally().first(peer.key, what, Clock::now())) return;
    log(out);
    session().write(call_front(0, peer.text) + what + (facts.empty() ? "" : "; " + facts), level);
}

// Writes the sums of the minutes that are over (of all with `all`).
void write_sums(bool all) {
    for (const RefusalTally::Summary& s : tally().due(Clock::now(), all)) {
        log(s.what + ": " + s.text);
        session().write(call_front(0, s.key) + s.what + ": " + s.text, Level::Warning);
    }
}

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
bool refuse_call(NodeTelnet& telnet, const Peer& peer, const Options& o, const std::string& facts) {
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
    before_door(peer, "refused: " + why, "hung up on " + peer.text + ": " + why, facts);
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
std::string greeting(const NodeTelnet& telnet, Charset charset) {
    const std::string terminal = clean_name(telnet.terminal());
    std::string about =
        "\r\nScrawlix telnet node. A door to try, not a BBS: no users, no passwords.\r\n";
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

// The door's part of a call on `node`: the node directory, the door on the caller's socket,
// the wait, the goodbye. A call whose node directory cannot be made is told so.
// The session log has the call's line (with `facts`) once the door has started or failed to,
// and the door's end with its status.
void run_door(const Options& o, Calls& calls, unsigned long id, NodeTelnet& telnet, int node,
              int socket, const std::string& name, Charset charset, const std::string& peer,
              const std::string& facts) {
    const std::string tag = "node " + std::to_string(node) + ": ";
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
    telnet.say("\r\nHello, " + name + ". Starting the door on node " + std::to_string(node) +
               "...\r\n");
    const pid_t pid = start_door(o.door, dir.string(), socket, charset_name(charset));
    if (pid < 0) {
        const std::string why = std::strerror(errno);
        log(tag + "cannot start " + o.door + ": " + why);
        session().write(front + "; cannot start the door " + o.door + ": " + why, Level::Error);
        telnet.say("\r\nThe door could not be started.\r\n");
    } else {
        log(tag + name + " in " + dir.string() + ", door " + std::to_string(pid));
        session().write(front + ", door " + std::to_string(pid) + " in " + dir.string());
        calls.door_started(id, pid);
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

// A call from its acceptance: the negotiation and the name without a node, then a node for
// the door. What ends it before the door is logged through the tally.
// `node` is the call's once it has one.
void call(const Options& o, Calls& calls, unsigned long id, int socket, const Peer& peer,
          int& node) {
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
            facts = call_facts(telnet, &charset);
            telnet.say(greeting(telnet, charset));
            if (name.empty()) name = telnet.ask_name("\r\nYour name: ").value_or("");
        } else {
            facts = call_facts(telnet, nullptr);
        }
        if (refuse_call(telnet, peer, o, facts)) {
        } else if (!name.empty() && !telnet.gone() && (node = calls.take_node(id)) > 0) {
            log("node " + std::to_string(node) + ": " + name + " from " + peer.text +
                ", terminal " + in_quotes(telnet.terminal()) + ", characters " +
                charset_name(charset));
            run_door(o, calls, id, telnet, node, socket, name, charset, peer.text, facts);
        } else if (!name.empty() && !telnet.gone() && !calls.closing()) {
            before_door(peer, "refused: every node is busy",
                        "refused " + peer.text + ": every node is busy", facts);
            telnet.say("\r\nEvery node is busy; call again later.\r\n");
        } else if (calls.closing()) {
            session().write(call_front(0, peer.text, name) + "call: ended as the node stopped; " +
                            facts);
        } else {
            const std::string how = name.empty() ? "call: hung up before giving a name"
                                                 : "call: hung up before the door started";
            before_door(peer, how, peer.text + ": " + how.substr(6), facts, Level::Info);
        }
    } catch (const std::exception& e) {
        const std::string tag = node > 0 ? "node " + std::to_string(node) + ": " : peer.text + ": ";
        log(tag + "call ended: " + visible(e.what()));
        session().write(call_front(node, peer.text, name) + "call ended: " + visible(e.what()) +
                            "; " + facts,
                        Level::Error);
    }
}

// A call's thread. Out of memory (the handler of another fault may run out too) the call ends
// without a line, and the node goes on.
void run_call(const Options& o, Calls& calls, unsigned long id, int socket, const Peer& peer) {
    int node = 0;
    try {
        call(o, calls, id, socket, peer, node);
    } catch (const std::bad_alloc&) {
    }
    hang_up(socket);
    try {
        if (node > 0) log("node " + std::to_string(node) + ": free");
    } catch (const std::bad_alloc&) {
    }
    calls.release(id);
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

// Descriptors one call on a node may hold at once: its socket, and while its node directory is
// made the directories being read and a file being copied. A caller at the prompt holds one.
constexpr rlim_t DescriptorsPerCall = 4;
// The node's own besides its calls: the listener, the signal descriptor, the spare, the standard
// ones, the refused callers being read away.
constexpr rlim_t DescriptorsOfTheNode = 32 + Refusals::MaxInFlight;

// The calls the node takes at once: on nodes, and at the prompt.
struct Capacity {
    int nodes;
    Startups unnamed;
};

// Raises the soft descriptor limit (often 1024) when it is too low for every call the node
// may take, as far as the hard limit lets it; the doors inherit the raised limit. Gives the
// calls the node can then hold at once: a node that took more than it has descriptors for
// would leave every call it took without one to make its node directory with.
Capacity raise_descriptor_limit(const Options& o) {
    const rlim_t wanted = static_cast<rlim_t>(o.max_callers) * DescriptorsPerCall +
                          static_cast<rlim_t>(o.unnamed.full) + DescriptorsOfTheNode;
    rlimit l{};
    if (getrlimit(RLIMIT_NOFILE, &l) != 0) return {o.max_callers, o.unnamed};
    if (l.rlim_cur < wanted) {
        const rlim_t was = l.rlim_cur;
        l.rlim_cur = l.rlim_max == RLIM_INFINITY ? wanted : std::min(wanted, l.rlim_max);
        if (l.rlim_cur > was && setrlimit(RLIMIT_NOFILE, &l) == 0)
            log("descriptors: soft limit raised from " + std::to_string(was) + " to " +
                std::to_string(l.rlim_cur) + " for " + std::to_string(o.max_callers) +
                " callers and " + std::to_string(o.unnamed.full) + " at the prompt");
        else
            l.rlim_cur = was;
    }
    if (l.rlim_cur >= wanted) return {o.max_callers, o.unnamed};
    // A fifth of what is left for the callers at the prompt, the rest for the nodes.
    const rlim_t left = l.rlim_cur > DescriptorsOfTheNode ? l.rlim_cur - DescriptorsOfTheNode : 0;
    Capacity c{0, o.unnamed};
    c.unnamed.full = static_cast<int>(std::clamp<rlim_t>(left / (DescriptorsPerCall + 1), 1,
                                                         static_cast<rlim_t>(o.unnamed.full)));
    c.unnamed.start = std::min(c.unnamed.start, c.unnamed.full);
    c.nodes = static_cast<int>(std::clamp<rlim_t>(
        (left > static_cast<rlim_t>(c.unnamed.full) ? left - c.unnamed.full : 0) /
            DescriptorsPerCall,
        1, static_cast<rlim_t>(o.max_callers)));
    const std::string few = "descriptors: at most " + std::to_string(l.rlim_cur) +
                            " (the hard limit), so at most " + std::to_string(c.nodes) +
                            " callers at once, not " + std::to_string(o.max_callers) + ", and " +
                            std::to_string(c.unnamed.full) + " at the prompt, not " +
                            std::to_string(o.unnamed.full);
    log(few);
    session().write(few, Level::Warning);
    return c;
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

// True when the system log can take lines here: /dev/log is there to send them to.
bool system_log_here() {
    struct stat st {};
    return lstat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
}

// How the listener rests after a fault of accept() that only waiting mends.
constexpr std::chrono::milliseconds ListenerRest{250};

int run(const Options& o) {
    // With no system log daemon the default log takes every line without a word.
    if (session().to_system_log() && !system_log_here())
        log("session log: no system log here (no /dev/log), so its lines are lost; "
            "SCRAWLIX_LOG=FILE writes them to a file");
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
    const Capacity capacity = raise_descriptor_limit(o);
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
    const Startups& u = capacity.unnamed;
    session().write("started: listening on " + where + ", door " + o.door + ", door directory " +
                    o.door_dir + ", nodes in " + o.nodes_dir + ", at most " +
                    std::to_string(capacity.nodes) + " callers and " +
                    std::to_string(o.max_per_address) + " from one address, characters " +
                    o.charset + ", callers at the prompt " + std::to_string(u.start) + ":" +
                    std::to_string(u.rate) + ":" + std::to_string(u.full));

    Calls calls(capacity.nodes, o.max_per_address, capacity.unnamed);
    Refusals refusals;
    std::minstd_rand draws(std::random_device{}());
    std::uniform_int_distribution<int> percent(0, 99);
    int unserved = -1; // a caller accepted and not yet handed to a thread or the refusals
    // A caller refused before a thread: told why, then logged through the tally (a system log
    // that is slow to take the line does not keep the caller waiting for the word).
    auto refuse = [&](int caller, const Peer& from, const std::string& why, std::string_view text) {
        refusals.add(caller, text);
        unserved = -1;
        before_door(from, "refused: " + why, "refused " + from.text + ": " + why);
    };
    // A descriptor kept in reserve: when the node has no other, it is closed to take the caller
    // who waits and refuse it, so the listener never stays ready with nobody taken.
    int spare = -1;
    Clock::time_point listen_again{}; // after a fault of accept() that only waiting mends
    bool resting = false;             // the rest is logged when it begins
    std::string stop = "stopping";
    for (;;) {
        try {
            if (spare < 0) spare = open("/dev/null", O_RDONLY | O_CLOEXEC);
            const bool listening = Clock::now() >= listen_again;
            std::vector<pollfd> p = {{listener, static_cast<short>(listening ? POLLIN : 0), 0},
                                     {signals, POLLIN, 0}};
            refusals.watch(p);
            // The sums of the tally are due once a minute is over; a call's thread may have begun
            // one while this loop waited, so it looks again every second.
            int wait = 1000;
            for (const int due : {refusals.next_ms(), tally().next_ms(Clock::now()),
                                  listening ? -1 : ms_until(listen_again)})
                if (due >= 0) wait = std::min(wait, due);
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
            write_sums(false);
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
                        const char text[] = "\r\nThe node cannot take a call just now; call again "
                                            "later.\r\n";
                        send(one, text, sizeof text - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                        close(one);
                        // After the close and before the spare is taken back at the loop's top: a
                        // file log needs the descriptor to write the line.
                        before_door(peer_of(peer), "refused: no descriptor free",
                                    "refused " + peer_of(peer).text + ": no descriptor free");
                        refused = true;
                    }
                }
                // Out of descriptors with none in reserve, or out of memory: the listener waits.
                if (!refused &&
                    (fault == EMFILE || fault == ENFILE || fault == ENOBUFS || fault == ENOMEM)) {
                    if (!resting)
                        log(std::string("cannot take a call: ") + std::strerror(fault) +
                            "; the listener rests " + std::to_string(ListenerRest.count()) +
                            " ms at a time until it can");
                    resting = true;
                    listen_again = Clock::now() + ListenerRest;
                }
                continue; // anything else was about that one connection
            }
            resting = false;
            unserved = caller;
            const Peer from = peer_of(peer);
            unsigned long id = 0;
            switch (calls.admit(caller, from.key, percent(draws), id)) {
            case Calls::Admit::Yes:
                break;
            case Calls::Admit::Closing:
            case Calls::Admit::Busy:
                refuse(caller, from, "every node is busy",
                       "\r\nEvery node is busy; call again later.\r\n");
                continue;
            case Calls::Admit::PerAddress:
                refuse(caller, from,
                       std::to_string(o.max_per_address) + " calls from that address already",
                       "\r\nToo many calls from your address at once; call again later.\r\n");
                continue;
            case Calls::Admit::AtPrompt:
                refuse(caller, from, "too many callers at the prompt",
                       "\r\nToo many callers are giving their names just now; call again in a "
                       "moment.\r\n");
                continue;
            }
            try {
                std::thread(run_call, std::cref(o), std::ref(calls), id, caller, from).detach();
                unserved = -1;
            } catch (const std::exception& e) {
                // No thread for the call (too many processes, no memory): this caller is refused
                // and the node goes on.
                calls.release(id);
                refuse(caller, from, std::string("cannot start a thread for the call: ") + e.what(),
                       "\r\nThe node cannot take a call just now; call again later.\r\n");
            }
        } catch (const std::bad_alloc&) {
            // Out of memory in the loop itself (threads' stacks can take all there is): the caller
            // in hand is closed on, and the listener rests as it does without descriptors.
            if (unserved >= 0) close(unserved);
            unserved = -1;
            listen_again = Clock::now() + ListenerRest;
        }
    }
    log("closing: every call is taken back");
    session().write(stop + ": ending every call");
    if (spare >= 0) close(spare);
    close(listener);
    calls.close_all();
    write_sums(true);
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
    telnet_node::resolve_paths(options);
    return telnet_node::run(options);
}
