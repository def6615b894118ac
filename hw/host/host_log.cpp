#include "hw/host/host_log.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

namespace hw::host {

namespace {

// Control bytes and line ends as \xNN: a line is always one line. Other bytes stay (the door
// made its own outside bytes visible already).
std::string one_line(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (const char c : line.substr(0, LogSink::MaxLine)) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02X", b);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

std::string absolute(const std::string& path) {
    if (path.front() == '/') return path;
    char dir[PATH_MAX];
    if (getcwd(dir, sizeof dir) == nullptr) return path;
    return std::string(dir) + "/" + path;
}

} // namespace

LogSink::LogSink(const char* setting, const char* ident) : ident_(ident) {
    const std::string_view text = setting ? setting : "";
    if (text.empty()) {
        where_ = Where::SystemLog;
    } else if (text == "off") {
        where_ = Where::Off;
    } else {
        where_ = Where::File;
        path_ = absolute(std::string(text));
    }
}

LogSink::~LogSink() {
    if (opened_) closelog();
}

void LogSink::write(std::string_view line, Level level) {
    const std::string text = one_line(line);
    switch (where_) {
    case Where::Off:
        return;
    case Where::SystemLog:
        if (!opened_) {
            openlog(ident_, LOG_PID, LOG_USER);
            opened_ = true;
        }
        syslog(LOG_USER | (level == Level::Error     ? LOG_ERR
                           : level == Level::Warning ? LOG_WARNING
                                                     : LOG_INFO),
               "%s", text.c_str());
        return;
    case Where::File:
        break;
    }
    // O_NONBLOCK: a FIFO with no reader at the path is refused instead of waited for.
    // O_NOFOLLOW: a link at the path (in a directory another user may write) is not followed.
    const int fd = ::open(
        path_.c_str(),
        O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW, 0640);
    if (fd < 0 && errno == ELOOP) return refuse("is a symbolic link");
    if (fd < 0) return;
    struct stat st {};
    const char* wrong = nullptr;
    std::string owner;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        wrong = "is not a regular file";
    else if (st.st_nlink != 1)
        wrong = "has more than one link";
    else if (st.st_uid != ::geteuid())
        wrong = (owner = "belongs to uid " + std::to_string(st.st_uid) + ", not to uid " +
                         std::to_string(::geteuid()) + " that writes it")
                    .c_str();
    if (wrong != nullptr) {
        ::close(fd);
        return refuse(wrong);
    }
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char stamp[40] = "";
    if (localtime_r(&now, &local) != nullptr)
        std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S%z", &local);
    const std::string whole =
        std::string(stamp) + " " + ident_ + "[" + std::to_string(getpid()) + "]: " + text + "\n";
    // One write: a retry after a short write could put another door's line in between.
    ssize_t done;
    do {
        done = ::write(fd, whole.data(), whole.size());
    } while (done < 0 && errno == EINTR);
    ::close(fd);
}

void LogSink::refuse(const char* why) {
    std::fprintf(stderr, "%s: the log file %s %s; the log is off for this run\n", ident_,
                 one_line(path_).c_str(), why);
    where_ = Where::Off;
}

HostLog::HostLog() : sink_(std::getenv("SCRAWLIX_LOG"), "scrawlix") {}

} // namespace hw::host
