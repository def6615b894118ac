#include "tools/telnet_node/node_log.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telnet_node {

NodeLog::NodeLog(int fd) : fd_(fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0) return;
    if (S_ISSOCK(st.st_mode)) {
        socket_ = true;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // Opening the descriptor's /proc entry gives a new open file description of the same
        // pipe or terminal: setting O_NONBLOCK on the shared one would change it for the
        // shell or the program the node's output goes to as well.
        const std::string path = "/proc/self/fd/" + std::to_string(fd);
        const int own = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (own >= 0) {
            fd_ = own;
            own_ = true;
        } else {
            // No /proc, or a FIFO whose reader has gone: the shared description it must be.
            const int flags = fcntl(fd, F_GETFL);
            if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        }
    }
}

NodeLog::~NodeLog() {
    if (own_) close(fd_);
}

void NodeLog::write(std::string_view line) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string text;
    if (broken_) text += '\n';
    if (dropped_ > 0)
        text += "(" + std::to_string(dropped_) +
                " lines of the log dropped here: nobody read the node's output)\n";
    if (line.size() > MaxLine) {
        text.append(line.substr(0, MaxLine));
        text += "...";
    } else {
        text.append(line);
    }
    text += '\n';
    const ssize_t n = socket_ ? send(fd_, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL)
                              : ::write(fd_, text.data(), text.size());
    if (n == static_cast<ssize_t>(text.size())) {
        dropped_ = 0;
        broken_ = false;
        return;
    }
    // Full, gone or failing: the line is lost to the log, never waited for.
    ++dropped_;
    if (n > 0) broken_ = true;
}

std::uint64_t NodeLog::dropped() {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}

} // namespace telnet_node
