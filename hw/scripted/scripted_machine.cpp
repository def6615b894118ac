#include "hw/scripted/scripted_machine.h"

#include "hw/machine/keys.h"
#include "scrawlix/machine/serial.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace hw::scripted {

namespace {
// Days from 1970-01-01 of a civil date (proleptic Gregorian), and back.
int64_t days_from_civil(int64_t y, int m, int d) {
    y -= m <= 2;
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civil_from_days(int64_t z, int& y, int& m, int& d) {
    z += 719468;
    int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    int64_t doe = z - era * 146097;
    int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    int64_t mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(yoe + era * 400 + (m <= 2));
}
} // namespace

LocalTime add_ms(const LocalTime& s, int64_t ms) {
    int64_t day_ms = ((s.hour * 60 + s.minute) * 60 + s.second) * 1000LL + s.hundredths * 10;
    int64_t total = days_from_civil(s.year, s.month, s.day) * 86400000LL + day_ms + ms;
    int64_t days = total >= 0 ? total / 86400000LL : (total - 86399999LL) / 86400000LL;
    int64_t rest = total - days * 86400000LL;
    LocalTime t;
    civil_from_days(days, t.year, t.month, t.day);
    t.hour = static_cast<int>(rest / 3600000);
    t.minute = static_cast<int>(rest / 60000 % 60);
    t.second = static_cast<int>(rest / 1000 % 60);
    t.hundredths = static_cast<int>(rest / 10 % 100);
    return t;
}

LocalTime VirtualClock::local_now() {
    return add_ms(m_.start(), m_.now_ms());
}
int64_t VirtualClock::monotonic_ms() {
    return m_.now_ms();
}

uint16_t ScriptedKeyboard::peek() {
    return m_.keys_waiting.empty() ? 0 : m_.keys_waiting.front();
}

uint16_t ScriptedKeyboard::take() {
    if (m_.keys_waiting.empty()) return 0;
    uint16_t w = m_.keys_waiting.front();
    m_.keys_waiting.erase(m_.keys_waiting.begin());
    return w;
}

void ScriptedWaiter::wait_input(int ms) {
    ++m_.waits;
    m_.line.flush();
    int64_t target = m_.now_ms() + std::max(ms, 1);
    int64_t next = m_.next_event();
    if (next >= 0 && next < target) target = std::max(next, m_.now_ms());
    m_.advance_to(target);
}

void ScriptedWaiter::sleep(int ms) {
    ++m_.waits;
    m_.line.flush();
    m_.advance_to(m_.now_ms() + std::max(ms, 0));
}

void ScriptedFiles::note(const std::string& path) {
    Durable d;
    std::ifstream in(path, std::ios::binary);
    d.exists = bool(in);
    if (d.exists) {
        std::ostringstream bytes;
        bytes << in.rdbuf();
        d.bytes = bytes.str();
    }
    durable_[path] = std::move(d);
    for (Moved& m : moved_)
        if (m.from == path) m.reborn = true;
}

void ScriptedFiles::done(const char* op, int fd) {
    if (after) after(op, path_of(fd));
}

std::string ScriptedFiles::path_of(int fd) const {
    const auto it = path_.find(fd);
    return it == path_.end() ? std::string() : it->second;
}

void ScriptedFiles::power_cut() {
    // Renames not yet on the disk are undone: each file is back at its old name.
    std::set<std::string> removed;
    for (auto it = moved_.rbegin(); it != moved_.rend(); ++it) {
        std::error_code ignored;
        if (it->to.empty()) {
            if (cut_keeps_removals && !it->reborn) removed.insert(it->from);
            continue;
        }
        std::filesystem::rename(it->to, it->from, ignored);
        if (!it->kept.empty()) std::filesystem::rename(it->kept, it->to, ignored);
    }
    for (const auto& [path, d] : durable_) {
        std::error_code ignored;
        if (!d.exists || removed.count(path) != 0) {
            std::filesystem::remove(path, ignored);
            continue;
        }
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(d.bytes.data(), static_cast<std::streamsize>(d.bytes.size()));
    }
    durable_.clear();
    unborn_.clear();
    moved_.clear();
}

int ScriptedFiles::change_dir(const std::string& path) {
    if (path.empty() || path.front() != '/') return -ENOENT;
    switch (kind(path)) {
    case FileKind::Directory:
        dir_ = path;
        return 0;
    case FileKind::None:
        return -ENOENT;
    default:
        return -ENOTDIR;
    }
}

int ScriptedFiles::open(const std::string& path, int flags) {
    if (power_cuts && (flags & Write) && durable_.count(path) == 0) note(path);
    int fd = HostFileSystem::open(path, flags);
    if (fd >= 0) {
        offset_[fd] = 0;
        path_[fd] = path;
    }
    return fd;
}

int64_t ScriptedFiles::read(int fd, void* buf, size_t n) {
    int64_t done = HostFileSystem::read(fd, buf, n);
    if (done > 0) offset_[fd] += done;
    return done;
}

int64_t ScriptedFiles::write(int fd, const void* buf, size_t n) {
    if (fail_writes_after == 0) return -fail_errno;
    if (fail_writes_after > 0) n = std::min<size_t>(n, static_cast<size_t>(fail_writes_after));
    int64_t growth = 0;
    if (disk_space >= 0) {
        const int64_t end = offset_[fd] + static_cast<int64_t>(n);
        const int64_t length = HostFileSystem::length(fd);
        growth = std::max<int64_t>(0, end - std::max(length, offset_[fd]));
        if (growth > disk_space) {
            const int64_t cut = growth - disk_space;
            if (cut >= static_cast<int64_t>(n)) return -28; // ENOSPC
            n -= static_cast<size_t>(cut);
            growth = disk_space;
        }
    }
    int64_t written = HostFileSystem::write(fd, buf, n);
    if (written > 0) {
        offset_[fd] += written;
        if (fail_writes_after > 0) fail_writes_after -= written;
        if (disk_space >= 0) disk_space -= std::min(growth, written);
        done("write", fd);
    }
    return written;
}

int64_t ScriptedFiles::seek(int fd, int64_t offset) {
    int64_t at = HostFileSystem::seek(fd, offset);
    if (at >= 0) offset_[fd] = at;
    return at;
}

int ScriptedFiles::truncate(int fd, int64_t length) {
    const int64_t before = HostFileSystem::length(fd);
    int r = HostFileSystem::truncate(fd, length);
    if (r == 0 && disk_space >= 0 && length < before) disk_space += before - length;
    if (r == 0) done("truncate", fd);
    return r;
}

int ScriptedFiles::sync(int fd) {
    const int r = HostFileSystem::sync(fd);
    if (r == 0) {
        const std::string path = path_of(fd);
        const auto was = durable_.find(path);
        if (power_cuts && was != durable_.end() && !was->second.exists) {
            std::ifstream in(path, std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            unborn_[path] = bytes.str();
        } else if (power_cuts) {
            note(path);
        }
        done("sync", fd);
    }
    return r;
}

template <typename Op>
int ScriptedFiles::renamed(const std::string& from, const std::string& to, Op op) {
    if (power_cuts) {
        if (durable_.count(from) == 0) note(from);
        if (durable_.count(to) == 0) note(to);
    }
    // Until the directory is synced, a power cut gives `to` back the very file it named.
    std::string kept;
    std::error_code ec;
    if (power_cuts && std::filesystem::exists(to, ec)) {
        kept = to + ".before-power-cut." + std::to_string(moved_.size());
        std::filesystem::create_hard_link(to, kept, ec);
        if (ec) kept.clear();
    }
    const int r = op();
    if (r == 0 && power_cuts) {
        Durable moved = durable_[from];
        if (const auto it = unborn_.find(from); it != unborn_.end()) {
            moved = Durable{true, it->second};
            unborn_.erase(it);
        }
        moved_.push_back({from, to, kept, moved, false});
    }
    if (r != 0 && !kept.empty()) std::filesystem::remove(kept, ec);
    if (r == 0 && after) after("rename", to);
    return r;
}

template <typename Op>
int ScriptedFiles::removed(const std::string& path, Op op) {
    if (power_cuts && durable_.count(path) == 0) note(path);
    const int r = op();
    if (r == 0) {
        if (power_cuts) moved_.push_back({path, {}, {}, {}, false});
        if (after) after("remove", path);
    }
    return r;
}

template <typename Op>
int ScriptedFiles::dir_synced(const std::string& path, Op op) {
    const int r = op();
    if (r != 0) return r;
    const auto in_dir = [&](const std::string& p) {
        return std::filesystem::path(p).parent_path() == std::filesystem::path(path);
    };
    for (auto it = moved_.begin(); it != moved_.end();) {
        if (!in_dir(it->from)) {
            ++it;
            continue;
        }
        if (!it->to.empty()) durable_[it->to] = it->moved;
        if (!it->reborn) durable_[it->from] = Durable{};
        std::error_code ignored;
        if (!it->kept.empty()) std::filesystem::remove(it->kept, ignored);
        it = moved_.erase(it);
    }
    for (auto it = unborn_.begin(); it != unborn_.end();) {
        if (!in_dir(it->first)) {
            ++it;
            continue;
        }
        durable_[it->first] = Durable{true, it->second};
        it = unborn_.erase(it);
    }
    if (after) after("sync_dir", path);
    return 0;
}

int ScriptedFiles::rename(const std::string& from, const std::string& to) {
    return renamed(from, to, [&] { return HostFileSystem::rename(from, to); });
}

int ScriptedFiles::remove(const std::string& path) {
    return removed(path, [&] { return HostFileSystem::remove(path); });
}

int ScriptedFiles::sync_dir(const std::string& path) {
    return dir_synced(path, [&] { return HostFileSystem::sync_dir(path); });
}

std::string ScriptedFiles::in_dir(int dir, const std::string& name) const {
    const auto it = dirs_.find(dir);
    return (std::filesystem::path(it == dirs_.end() ? std::string() : it->second) / name).string();
}

int ScriptedFiles::open_dir(const std::string& path) {
    const int fd = HostFileSystem::open_dir(path);
    if (fd >= 0) dirs_[fd] = std::filesystem::path(path).lexically_normal().string();
    return fd;
}

int ScriptedFiles::open_at(int dir, const std::string& name, int flags) {
    const std::string path = in_dir(dir, name);
    if (power_cuts && (flags & (Write | New)) && durable_.count(path) == 0) note(path);
    const int fd = HostFileSystem::open_at(dir, name, flags);
    if (fd >= 0) {
        offset_[fd] = 0;
        path_[fd] = path;
    }
    return fd;
}

int ScriptedFiles::rename_at(int dir, const std::string& from, const std::string& to) {
    return renamed(in_dir(dir, from), in_dir(dir, to),
                   [&] { return HostFileSystem::rename_at(dir, from, to); });
}

int ScriptedFiles::remove_at(int dir, const std::string& name) {
    return removed(in_dir(dir, name), [&] { return HostFileSystem::remove_at(dir, name); });
}

int ScriptedFiles::sync_dir_at(int dir) {
    const auto it = dirs_.find(dir);
    const std::string path = it == dirs_.end() ? std::string() : it->second;
    return dir_synced(path, [&] { return HostFileSystem::sync_dir_at(dir); });
}

int ScriptedFiles::close(int fd) {
    offset_.erase(fd);
    path_.erase(fd);
    dirs_.erase(fd);
    return HostFileSystem::close(fd);
}

Shell::Result ScriptedShell::run(const std::string& tail,
                                 const std::function<void(const char*, size_t)>& output) {
    tails.push_back(tail);
    if (action) return action(tail, output);
    return {};
}

bool ScriptedLine::open(int port, std::function<void(const uint8_t*, size_t)> receive) {
    if (std::find(ports_present.begin(), ports_present.end(), port) == ports_present.end())
        return false;
    is_open = true;
    opened_port = port;
    receive_ = std::move(receive);
    return true;
}

bool ScriptedLine::set_format(int32_t r, int p, int d) {
    if (!answering) return false;
    parity = p;
    data_bits = d;
    if (!own_rate) return true; // nothing sets a rate here
    // Time still owed for bytes sent at the old rate is kept, at the new rate's scale.
    send_micros_ = rate > 0 && r > 0 ? send_micros_ / rate * r : 0;
    rate = r;
    return true;
}

bool ScriptedLine::send(const uint8_t* bytes, size_t n) {
    if (!is_open) return true;
    // CTS held low: the send waits as long as it takes, asking about the carrier once a
    // second as the host's does, and gives up when the caller has gone. From a second on the
    // door is asked too, and may end the session or give up on the send.
    const int64_t held_since = m_.now_ms();
    while (!cts_) {
        if (!held_send_may_wait(m_.now_ms() - held_since)) return false;
        const int64_t next = m_.next_event();
        const int64_t ask = m_.now_ms() + 1000;
        m_.advance_to(next >= 0 && next < ask ? next : ask);
        if (!carrier_) return false;
    }
    sent.append(reinterpret_cast<const char*>(bytes), n);
    gathered.append(reinterpret_cast<const char*>(bytes), n);
    // The gathering buffer goes out, all of it, once it holds its limit's worth.
    if (gathered.size() >= line_gather_limit(rate)) {
        received += gathered;
        gathered.clear();
    }
    // The bytes take their time on the wire: ten bits each at the line's rate. Whatever the
    // script holds for that time happens meanwhile.
    // send_micros_ counts microseconds times the rate, so that no fraction of a bit time is
    // lost between sends of one byte each (at 115200 that would be 1 per cent).
    if (rate > 0) {
        send_micros_ += static_cast<int64_t>(n) * 10 * 1000000;
        const int64_t per_ms = int64_t{1000} * rate;
        if (send_micros_ >= per_ms) {
            const int64_t ms = send_micros_ / per_ms;
            send_micros_ -= ms * per_ms;
            m_.advance_to(m_.now_ms() + ms);
        }
    }
    return true;
}

void ScriptedLine::flush() {
    if (!is_open || gathered.empty()) return;
    received += gathered;
    gathered.clear();
    ++flushes;
}

void ScriptedLine::close() {
    // The gathered bytes drain, unless the carrier is gone: then nobody can receive them.
    if (carrier_) {
        flush();
    } else {
        thrown_away += gathered.size();
        gathered.clear();
    }
    is_open = false;
    ++closes;
    receive_ = nullptr;
}

ScriptedMachine::ScriptedMachine(std::string door_dir, LocalTime start)
    : files(std::move(door_dir)), start_(start) {}

void ScriptedMachine::key_at(int64_t ms, uint16_t word) {
    events_.emplace(ms, Event{Event::Key, word, {}, {}});
}

void ScriptedMachine::type_at(int64_t ms, const std::string& text) {
    for (unsigned char c : text) key_at(ms, key_word_for_char(c));
}

void ScriptedMachine::caller_at(int64_t ms, const std::string& bytes) {
    events_.emplace(ms, Event{Event::Caller, 0, bytes, {}});
}

void ScriptedMachine::carrier_drop_at(int64_t ms) {
    events_.emplace(ms, Event{Event::CarrierDrop, 0, {}, {}});
}

void ScriptedMachine::cts_at(int64_t ms, bool high) {
    events_.emplace(ms, Event{high ? Event::CtsHigh : Event::CtsLow, 0, {}, {}});
}

void ScriptedMachine::call_at(int64_t ms, std::function<void()> action) {
    events_.emplace(ms, Event{Event::Call, 0, {}, std::move(action)});
}

Machine ScriptedMachine::services() {
    Machine m;
    m.clock = &clock;
    m.keyboard = &keyboard;
    m.waiter = &waiter;
    m.display = &display;
    m.files = &files;
    m.shell = &shell;
    m.line = &line;
    m.sysop = &console;
    m.log = &log;
    advance_to(now_);
    return m;
}

int64_t ScriptedMachine::next_event() const {
    return events_.empty() ? -1 : events_.begin()->first;
}

void ScriptedMachine::advance_to(int64_t t) {
    if (t > now_) now_ = t;
    while (!events_.empty() && events_.begin()->first <= now_) {
        Event e = std::move(events_.begin()->second);
        events_.erase(events_.begin());
        switch (e.kind) {
        case Event::Key:
            keys_waiting.push_back(e.word);
            break;
        case Event::Caller:
            // Bytes that arrive while no port is open are lost, as on a real line.
            if (line.receive_)
                line.receive_(reinterpret_cast<const uint8_t*>(e.bytes.data()), e.bytes.size());
            break;
        case Event::CarrierDrop:
            line.carrier_ = false;
            break;
        case Event::CtsLow:
        case Event::CtsHigh:
            line.cts_ = e.kind == Event::CtsHigh;
            break;
        case Event::Call:
            e.action();
            break;
        }
    }
}

} // namespace hw::scripted
