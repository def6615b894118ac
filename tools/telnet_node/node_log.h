// The node's log on its standard output: one line a write, never waiting for the reader. A
// line that cannot go out at once (the pipe is full because nobody reads it, a terminal is
// stopped with Ctrl-S) is dropped and counted, and the next line that goes out is preceded by
// how many were dropped, so the accept loop and the calls are never held by their log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

namespace telnet_node {

class NodeLog {
public:
    // Lines are cut to this many bytes, so a line with its notice fits in one write a pipe
    // takes whole (PIPE_BUF).
    static constexpr size_t MaxLine = 3800;

    // Writes to `fd` through a description of its own where it is a pipe, FIFO or terminal, so
    // the non-blocking mode is the node's alone and not that of whoever shares the descriptor;
    // a socket is sent to without waiting; a file is written as it is.
    explicit NodeLog(int fd);
    ~NodeLog();
    NodeLog(const NodeLog&) = delete;
    NodeLog& operator=(const NodeLog&) = delete;

    // Writes `line` and its line end, or drops it. Safe from every thread.
    void write(std::string_view line);
    // Lines dropped since the last one that went out.
    std::uint64_t dropped();

private:
    std::mutex mutex_;
    int fd_ = -1;
    bool own_ = false;    // fd_ is a description of the log's own, closed with it
    bool socket_ = false; // sent to with MSG_DONTWAIT
    bool broken_ = false; // a line went out only in part: the next begins on a line of its own
    std::uint64_t dropped_ = 0;
};

} // namespace telnet_node
