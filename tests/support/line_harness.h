// What the tests of the caller's lines share: the bytes a line's receiver thread hands over,
// a wait for something another thread brings about, a send of a text, and bytes without a
// short period to push through a line or a ring.
#pragma once

#include "scrawlix/machine/services.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace harness {

// What a line hands over, collected from its receiver thread, and which thread that was.
struct Received {
    std::mutex mutex;
    std::string bytes;
    std::atomic<long> thread_id{0};
    std::function<void(const uint8_t*, size_t)> callback() {
        return [this](const uint8_t* b, size_t n) {
            thread_id = static_cast<long>(syscall(SYS_gettid));
            std::lock_guard<std::mutex> hold(mutex);
            bytes.append(reinterpret_cast<const char*>(b), n);
        };
    }
    // What has arrived once there are `n` bytes, or when `timeout` has passed.
    std::string wait_for(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(2)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            {
                std::lock_guard<std::mutex> hold(mutex);
                if (bytes.size() >= n || std::chrono::steady_clock::now() >= deadline) return bytes;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

// Waits until `done` holds, at most `timeout`; whether it came to hold.
template <typename F>
bool eventually(F done, std::chrono::milliseconds timeout = std::chrono::seconds(3)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

inline bool send(hw::Line& line, const std::string& bytes) {
    return line.send(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// `n` bytes without a short period (xorshift), so a lost or repeated stretch shifts what
// follows visibly.
inline std::vector<uint8_t> unperiodic_bytes(size_t n) {
    std::vector<uint8_t> v(n);
    uint32_t x = 0x9E3779B9u;
    for (uint8_t& b : v) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<uint8_t>(x >> 24);
    }
    return v;
}

} // namespace harness
