#include "tools/console/session_list.h"

#include "tools/console/door_connection.h"
#include "tools/console/messages.h"

#include "hw/host/console/console_protocol.h"
#include "hw/host/console/console_socket.h"
#include "hw/host/frame.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace console_tool {

namespace {

namespace proto = hw::host::console;

constexpr int AnswerTimeoutMs = 1000;
constexpr size_t QueriesAtOnce = 64;
constexpr size_t NameColumns = 30;

void walk(const std::string& dir, int depth, std::set<std::pair<dev_t, ino_t>>& seen,
          std::vector<std::string>& found) {
    struct stat st;
    if (seen.size() >= MaxDirectories || stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return;
    if (!seen.insert({st.st_dev, st.st_ino}).second) return;
    const std::string socket = dir + "/" + proto::SocketName;
    if (lstat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) found.push_back(dir);
    if (depth >= MaxDepth) return;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    std::vector<std::string> names;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        if (e->d_type == DT_DIR || e->d_type == DT_LNK || e->d_type == DT_UNKNOWN)
            names.push_back(name);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    const std::string prefix = dir == "/" ? dir : dir + "/";
    for (const std::string& name : names) walk(prefix + name, depth + 1, seen, found);
}

// The caller's name as code page 437 shows it, padded to the column.
std::string shown_name(const std::string& cp437) {
    std::string out;
    for (unsigned char c : cp437) hw::put_utf8(out, hw::cp437_to_unicode(c));
    for (size_t n = cp437.size(); n < NameColumns; ++n) out += ' ';
    return out;
}

struct Row {
    proto::SessionSummary session;
    std::string dir;
};

} // namespace

std::vector<std::string> door_directories(const std::string& top) {
    std::set<std::pair<dev_t, ino_t>> seen;
    std::vector<std::string> found;
    std::string start = top;
    while (start.size() > 1 && start.back() == '/') start.pop_back();
    walk(start, 0, seen, found);
    return found;
}

namespace {

// What one door directory gave: its session, a failure to tell, or neither (a socket left by a
// door that was killed).
struct Outcome {
    std::optional<Row> row;
    std::string failure;
};

Outcome ask(const std::string& dir) {
    // The connect and the answer share one deadline: a door that never accepts or never
    // answers costs its query that long and no longer.
    const Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(AnswerTimeoutMs);
    const DoorConnection door = reach_door(dir, deadline);
    if (door.error == ECONNREFUSED) return {}; // left by a door that was killed: no session
    if (!door.refusal.empty()) return {std::nullopt, door.refusal};
    if (door.fd < 0) return {std::nullopt, connect_failure(dir, door.error)};
    std::string line, rest;
    // A refusal may come and the door close before the request is sent; it is read anyway.
    send_within(door.fd, proto::QueryRequest, deadline);
    const bool answered = proto::read_line(door.fd, ms_left(deadline), line, rest);
    close(door.fd);
    const proto::Answer answer = proto::parse_answer(answered ? line : "");
    if (answer.kind == proto::Answer::Session) return {Row{answer.session, dir}, {}};
    if (!answered) return {std::nullopt, does_not_answer(dir)};
    return {std::nullopt, answer_failure(dir, answer)};
}

// Asks every directory, QueriesAtOnce at a time, so sockets that never answer (as many as
// another user cares to make) cost the list about their deadline once rather than one after
// another. A thread that cannot be had leaves its share to the others, the calling one last.
std::vector<Outcome> ask_all(const std::vector<std::string>& dirs) {
    std::vector<Outcome> outcomes(dirs.size());
    std::atomic<size_t> next{0};
    const auto work = [&] {
        for (size_t i; (i = next++) < dirs.size();) outcomes[i] = ask(dirs[i]);
    };
    std::vector<std::thread> threads;
    for (size_t n = 1; n < std::min(dirs.size(), QueriesAtOnce); ++n) {
        try {
            threads.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
    for (std::thread& t : threads) t.join();
    return outcomes;
}

} // namespace

int list_sessions(const std::string& top) {
    std::vector<Row> rows;
    for (Outcome& o : ask_all(door_directories(top))) {
        if (o.row) rows.push_back(std::move(*o.row));
        if (!o.failure.empty()) fail(o.failure);
    }
    if (rows.empty()) {
        fail("no sessions are running below " + top);
        return 1;
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return a.session.node < b.session.node; });
    std::printf("NODE  MINUTES LEFT  CALLER                          DIRECTORY\n");
    for (const Row& r : rows) {
        char numbers[32];
        std::snprintf(numbers, sizeof numbers, "%4d  %12d  ", r.session.node,
                      r.session.minutes_left);
        // The caller's name and the directory's are someone else's bytes.
        const std::string row = numbers + shown_name(r.session.name) + "  " + r.dir;
        std::printf("%s\n", proto::visible(row).c_str());
    }
    return 0;
}

} // namespace console_tool
