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
    "followed once; read only when it is a regular file of its directory's owner) as an HTML\n"
    "page: drawn as the door's caller sees it, 80 columns wide and as tall as the wall, in the\n"
    "PC's 16 colours. No script is needed to read it.\n"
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

volatile sig_atomic_t stop_signal = 0;
int stop_pipe[2] = {-1, -1};

bool write_all(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// A page of the wall as it is now. The wall unread (or the stop asked for) leaves the page
// there as it was.
bool write_page(const Options& o, std::string& error) {
    WallDrawing drawing;
    if (!draw_wall_file(o.wall, drawing, error, &stop_signal)) return false;
    const int rows = drawing.shown_rows();
    const long long cut = drawing.cut_rows();
    if (cut > 0)
        std::fprintf(stderr,
                     "scrawlix-wall html: %s: the wall is taller than %d rows; its first %lld "
                     "rows are cut off the page\n",
                     o.wall.c_str(), hw::TallScreen::MaxRows, cut);
    if (o.out.empty()) {
        return write_wall_page(drawing.screen(), rows, o.title, cut, [&](std::string_view piece) {
            if (write_all(STDOUT_FILENO, piece)) return true;
            error = std::string("standard output: ") + std::strerror(errno);
            return false;
        });
    }
    return replace_file(
        o.out,
        [&](const std::function<bool(std::string_view)>& sink) {
            return write_wall_page(drawing.screen(), rows, o.title, cut, sink);
        },
        error);
}

void on_stop(int sig) {
    stop_signal = sig;
    const int saved = errno;
    [[maybe_unused]] ssize_t n = ::write(stop_pipe[1], "x", 1);
    errno = saved;
}

// Watches the directory of the wall's name and, when it is a symbolic link, the directory of
// its target: the door appends to the target, the sample SCROLL and `remove` rename a new
// file over it, and a sysop may point the link elsewhere. A directory watched that is moved
// or removed is looked for again by its name until one is there, and then watched.
struct Watch {
    struct Dir {
        std::string path, name; // the directory, and the name in it that is the wall
        int wd = -1;            // -1: not there at the moment
    };
    int fd = -1;
    Dir link, target;

    static constexpr uint32_t Events = IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE |
                                       IN_DELETE | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF |
                                       IN_MOVE_SELF | IN_ONLYDIR;

    bool start(const std::string& wall, std::string& error) {
        fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd < 0) {
            error = std::string("inotify: ") + std::strerror(errno);
            return false;
        }
        link.path = directory_of(wall);
        link.name = name_of(wall);
        link.wd = ::inotify_add_watch(fd, link.path.c_str(), Events);
        if (link.wd < 0) {
            error = link.path + ": " + std::strerror(errno);
            return false;
        }
        retarget(wall);
        return true;
    }
    bool lost() const { return link.wd < 0 || target.wd < 0; }
    void forget(Dir& d) {
        // The same directory watched as both is one watch, removed with the second.
        const int other = &d == &link ? target.wd : link.wd;
        if (d.wd >= 0 && other != d.wd) ::inotify_rm_watch(fd, d.wd);
        d.wd = -1;
    }
    void retarget(const std::string& wall) {
        char real[PATH_MAX];
        // No wall there now (or its link leads nowhere): looked for again while lost.
        if (::realpath(wall.c_str(), real) == nullptr) return;
        const std::string t = real;
        if (target.wd >= 0 && target.path == directory_of(t) && target.name == name_of(t)) return;
        forget(target);
        target.path = directory_of(t);
        target.name = name_of(t);
        target.wd = ::inotify_add_watch(fd, target.path.c_str(), Events);
    }
    // A directory lost looked for again; true when one was found.
    bool look_again(const std::string& wall) {
        bool found = false;
        if (link.wd < 0) {
            link.wd = ::inotify_add_watch(fd, link.path.c_str(), Events);
            if (link.wd >= 0) {
                std::fprintf(stderr, "scrawlix-wall html: watching the new directory %s\n",
                             link.path.c_str());
                found = true;
            }
        }
        if (link.wd >= 0 && target.wd < 0) {
            retarget(wall);
            if (target.wd >= 0 && target.wd != link.wd) {
                std::fprintf(stderr, "scrawlix-wall html: watching the new directory %s\n",
                             target.path.c_str());
                found = true;
            }
        }
        return found;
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
                bool said = false;
                for (Dir* d : {&link, &target}) {
                    if (d->wd < 0 || e->wd != d->wd) continue;
                    if (name == d->name) changed = true;
                    if (e->mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED)) {
                        if (!said)
                            std::fprintf(stderr,
                                         "scrawlix-wall html: the wall's directory %s was %s; "
                                         "waiting for a new one\n",
                                         d->path.c_str(),
                                         e->mask & IN_MOVE_SELF ? "moved away" : "removed");
                        said = true;
                        forget(*d);
                        changed = true;
                    }
                }
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
        return changed;
    }
};

// While a directory is lost, it is looked for this often.
constexpr int LookAgainMs = 250;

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
    // A wall that cannot be read keeps the last page, and is read again at its next change.
    if (!write_page(o, error) && stop_signal == 0)
        std::fprintf(stderr, "scrawlix-wall html: %s\n", error.c_str());
    using Clock = std::chrono::steady_clock;
    bool pending = false;                    // changes not yet shown...
    Clock::time_point first = {}, last = {}; // ...the first and the last of them
    while (stop_signal == 0) {
        int timeout = watch.lost() ? LookAgainMs : -1;
        if (pending) {
            const auto due = std::min(last + std::chrono::milliseconds(QuietMs),
                                      first + std::chrono::milliseconds(MaxDelayMs));
            const int until = static_cast<int>(std::max<long long>(
                0,
                std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()));
            timeout = timeout < 0 ? until : std::min(timeout, until);
        }
        pollfd fds[2] = {{watch.fd, POLLIN, 0}, {stop_pipe[0], POLLIN, 0}};
        const int ready = ::poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) break;
        if (stop_signal != 0) break;
        const auto now = Clock::now();
        bool changed = ready > 0 && (fds[0].revents & POLLIN) && watch.wall_changed();
        if (watch.lost() && watch.look_again(o.wall)) changed = true;
        if (changed) {
            if (!pending) first = now;
            pending = true;
            last = now;
        }
        if (pending && (now - last >= std::chrono::milliseconds(QuietMs) ||
                        now - first >= std::chrono::milliseconds(MaxDelayMs))) {
            pending = false;
            watch.retarget(o.wall);
            if (!write_page(o, error) && stop_signal == 0)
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
