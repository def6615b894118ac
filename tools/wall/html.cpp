// scrawlix-wall html: the wall as an HTML page for the BBS's web site, once or (--follow) anew
// whenever the wall changes.
#include "tools/wall/commands.h"
#include "tools/wall/render_wall.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace wall_tool {

namespace {

constexpr char Usage[] =
    "usage: scrawlix-wall html [-o FILE] [--title TEXT] [--follow] [WALL]\n"
    "Writes the wall (WALL, default SKRIBO.ASC in the current directory; a symbolic link is\n"
    "followed) as an HTML page: drawn as the door's caller sees it, 80 columns wide and as tall\n"
    "as the wall, in the PC's 16 colours. No script is needed to read it.\n"
    "  -o FILE       write the page to FILE (a new file renamed over the old one), not to\n"
    "                standard output\n"
    "  --title TEXT  the page's title (default \"The Scrawlix Wall\")\n"
    "  --follow      stay, and write the page anew whenever the wall changes (needs -o);\n"
    "                SIGTERM or SIGINT ends it\n";

// After a change the page waits for the wall to be quiet this long, and never longer than
// MaxDelayMs after the first change, so an append being written is shown whole.
constexpr int QuietMs = 200;
constexpr int MaxDelayMs = 1000;

struct Options {
    std::string out; // "" for standard output
    std::string title = "The Scrawlix Wall";
    bool follow = false;
    std::string wall = DefaultWall;
};

int bad_arguments(const std::string& why) {
    std::fprintf(stderr, "scrawlix-wall html: %s\n%s", why.c_str(), Usage);
    return 2;
}

bool write_all(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// The page into `path` whole or not at all: a new file beside it, renamed over it.
bool replace_file(const std::string& path, const std::string& bytes, std::string& error) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = dir + "/." + name + ".XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = dir + ": " + std::strerror(errno);
        return false;
    }
    // As a file made by open() would be, so a web server may read it.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && write_all(fd, bytes) && ::fsync(fd) == 0;
    if (!ok) error = temp + ": " + std::strerror(errno);
    if (::close(fd) != 0 && ok) {
        error = temp + ": " + std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        error = path + ": " + std::strerror(errno);
        ok = false;
    }
    if (!ok) ::unlink(temp.c_str());
    return ok;
}

bool write_page(const Options& o, std::string& error) {
    WallDrawing drawing;
    if (!draw_wall_file(o.wall, drawing, error)) return false;
    const std::string page = wall_page(drawing.screen(), drawing.shown_rows(), o.title);
    if (o.out.empty()) {
        if (!write_all(STDOUT_FILENO, page)) {
            error = std::string("standard output: ") + std::strerror(errno);
            return false;
        }
        return true;
    }
    return replace_file(o.out, page, error);
}

volatile sig_atomic_t stop_signal = 0;
int stop_pipe[2] = {-1, -1};

void on_stop(int sig) {
    stop_signal = sig;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], "x", 1);
    errno = saved;
}

std::string directory_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Watches the directory of the wall's name and, when it is a symbolic link, the directory of
// its target: the door appends to the target, the sample SCROLL and `remove` rename a new
// file over it, and a sysop may point the link elsewhere.
struct Watch {
    int fd = -1;
    int link_wd = -1, target_wd = -1;
    std::string link_name, target_name;

    bool start(const std::string& wall, std::string& error) {
        fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd < 0) {
            error = std::string("inotify: ") + std::strerror(errno);
            return false;
        }
        constexpr uint32_t Events = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE |
                                    IN_DELETE | IN_MOVED_FROM | IN_ATTRIB;
        link_name = name_of(wall);
        link_wd = ::inotify_add_watch(fd, directory_of(wall).c_str(), Events | IN_ONLYDIR);
        if (link_wd < 0) {
            error = directory_of(wall) + ": " + std::strerror(errno);
            return false;
        }
        retarget(wall);
        return true;
    }
    void retarget(const std::string& wall) {
        char target[PATH_MAX];
        if (::realpath(wall.c_str(), target) == nullptr) return;
        const std::string t = target;
        if (target_wd >= 0 && target_wd != link_wd) ::inotify_rm_watch(fd, target_wd);
        target_name = name_of(t);
        target_wd = ::inotify_add_watch(fd, directory_of(t).c_str(),
                                        IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE |
                                            IN_DELETE | IN_MOVED_FROM | IN_ONLYDIR);
    }
    // Takes the events waiting; true when one concerns the wall.
    bool wall_changed() {
        alignas(inotify_event) char buf[16384];
        bool changed = false;
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n <= 0) break;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
                const std::string name = e->len ? e->name : "";
                if (e->mask & IN_Q_OVERFLOW) changed = true;
                if (e->wd == link_wd && name == link_name) changed = true;
                if (e->wd == target_wd && name == target_name) changed = true;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return changed;
    }
};

int follow(const Options& o) {
    if (::pipe2(stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "scrawlix-wall html: pipe: %s\n", std::strerror(errno));
        return 1;
    }
    struct sigaction sa {};
    sa.sa_handler = on_stop;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);

    Watch watch;
    std::string error;
    if (!watch.start(o.wall, error)) {
        std::fprintf(stderr, "scrawlix-wall html: %s\n", error.c_str());
        return 1;
    }
    if (!write_page(o, error)) std::fprintf(stderr, "scrawlix-wall html: %s\n", error.c_str());
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> first, last; // the changes not yet shown
    while (stop_signal == 0) {
        int timeout = -1;
        if (first) {
            const auto due = std::min(*last + std::chrono::milliseconds(QuietMs),
                                      *first + std::chrono::milliseconds(MaxDelayMs));
            timeout = static_cast<int>(std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
        }
        pollfd fds[2] = {{watch.fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        const auto now = Clock::now();
        if (ready > 0 && (fds[0].revents & POLLIN) && watch.wall_changed()) {
            if (!first) first = now;
            last = now;
        }
        if (first && (now - *last >= std::chrono::milliseconds(QuietMs) ||
                      now - *first >= std::chrono::milliseconds(MaxDelayMs))) {
            first.reset();
            last.reset();
            watch.retarget(o.wall);
            // A wall missing for a moment (renamed away and back) keeps the last page.
            if (!write_page(o, error))
                std::fprintf(stderr, "scrawlix-wall html: %s\n", error.c_str());
        }
    }
    return 0;
}

} // namespace

int html_command(const Args& args) {
    Options o;
    bool wall_given = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(Usage, stdout);
            return 0;
        } else if (a == "-o" || a == "--output") {
            if (i + 1 >= args.size() || args[i + 1].empty())
                return bad_arguments(a + " needs a file name");
            o.out = args[++i];
        } else if (a == "--title") {
            if (i + 1 >= args.size()) return bad_arguments("--title needs a text");
            o.title = args[++i];
        } else if (a == "--follow") {
            o.follow = true;
        } else if (a.size() > 1 && a[0] == '-') {
            return bad_arguments("no option \"" + a + "\"");
        } else if (wall_given) {
            return bad_arguments("one wall at a time");
        } else {
            o.wall = a;
            wall_given = true;
        }
    }
    if (o.follow && o.out.empty()) return bad_arguments("--follow needs -o FILE");
    struct stat page, wall;
    if (!o.out.empty() && ::stat(o.out.c_str(), &page) == 0 && ::stat(o.wall.c_str(), &wall) == 0 &&
        page.st_dev == wall.st_dev && page.st_ino == wall.st_ino)
        return bad_arguments("the page " + o.out + " would replace the wall itself");
    if (o.follow) return follow(o);
    std::string error;
    if (!write_page(o, error)) {
        std::fprintf(stderr, "scrawlix-wall html: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

} // namespace wall_tool
