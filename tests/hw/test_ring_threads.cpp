// The receive ring with the line's receiver putting on a thread of its own while the main line
// takes: no byte is handed out twice or out of order, and when the ring overflows only the
// oldest bytes go. Meant to be run under the thread sanitizer as well.
#include "scrawlix/machine/serial.h"

#include "support/line_harness.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace {

// Chunk sizes as a receiver sees them: mostly a few bytes, now and then a long burst.
size_t chunk_at(size_t i) {
    return 1 + (i * 7919) % 23;
}

TEST(RingThreads, EveryByteIsTakenOnceAndInOrder) {
    constexpr size_t N = 40000;
    const std::vector<uint8_t> data = harness::unperiodic_bytes(N);
    hw::ReceiveRing ring;
    // A ring that loses or hides bytes would leave both sides waiting for ever.
    std::atomic<bool> give_up{false};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);

    std::thread writer([&] {
        size_t at = 0;
        for (size_t k = 0; at < N; ++k) {
            const size_t n = std::min(chunk_at(k), N - at);
            // Only the writer adds, so a count that leaves room now still does when it puts:
            // nothing is ever dropped in this test.
            while (ring.count() + n > 1199) {
                if (give_up.load()) return;
                std::this_thread::yield();
            }
            ring.put(&data[at], n);
            at += n;
        }
    });

    std::vector<uint8_t> got;
    got.reserve(N);
    while (got.size() < N) {
        const int b = ring.take();
        if (b < 0) {
            if (std::chrono::steady_clock::now() > deadline) break;
            std::this_thread::yield();
            continue;
        }
        got.push_back(static_cast<uint8_t>(b));
    }
    give_up.store(true);
    writer.join();

    EXPECT_TRUE(ring.empty());
    ASSERT_EQ(got.size(), N);
    for (size_t i = 0; i < N; ++i) ASSERT_EQ(got[i], data[i]) << "byte " << i;
}

TEST(RingThreads, DropOldestUnderContentionKeepsTheInvariants) {
    constexpr size_t N = 60000;
    // Byte i is i mod 256, so the index of a byte taken can be told from the bytes the writer
    // had begun and finished putting around the take.
    std::vector<uint8_t> data(N);
    for (size_t i = 0; i < N; ++i) data[i] = static_cast<uint8_t>(i);
    hw::ReceiveRing ring;
    std::atomic<size_t> begun{0}, finished{0};
    std::atomic<bool> done{false};

    std::thread writer([&] {
        size_t at = 0;
        for (size_t k = 0; at < N; ++k) {
            // Every 40th put is longer than the ring: it overflows whatever the reader does.
            const size_t n = std::min(k % 40 == 39 ? size_t{1500} : chunk_at(k), N - at);
            begun.store(at + n);
            ring.put(&data[at], n);
            at += n;
            finished.store(at);
            // A receiver hands over what one read gave and reads again; let the reader in.
            std::this_thread::yield();
        }
        done.store(true);
    });

    size_t taken = 0;
    int last_byte = -1;
    long last = -1; // index of the last byte taken (the smallest that fits)
    bool ok = true;
    while (ok && !done.load()) {
        const size_t before = finished.load();
        const int b = ring.take();
        const size_t after = begun.load();
        if (const size_t held = ring.count(); held > 1199) {
            ADD_FAILURE() << held << " bytes unread";
            ok = false;
        }
        if (b < 0) continue;
        ++taken;
        // The byte must come after the last one taken, must have been put, and must be one of
        // the newest 1199 put when it was taken.
        long lowest = std::max<long>(last + 1, static_cast<long>(before) - 1199);
        long index = lowest + ((b - lowest) % 256 + 256) % 256;
        if (index >= static_cast<long>(after)) {
            ADD_FAILURE() << "byte " << b << " taken after index " << last << " with " << after
                          << " bytes begun";
            ok = false;
        }
        last = index;
        last_byte = b;
    }
    writer.join();
    ASSERT_TRUE(ok);

    // With the writer gone the ring holds the newest bytes put, in order, and nothing else.
    const size_t left = ring.count();
    EXPECT_LE(left, 1199u);
    // Bytes are dropped only from a full ring, so one that is not full was last changed by a
    // take: the byte just before what is left is the last byte taken.
    if (left < 1199) {
        ASSERT_LT(left, N);
        EXPECT_EQ(last_byte, data[N - left - 1]);
    }
    for (size_t i = N - left; i < N; ++i) ASSERT_EQ(ring.take(), data[i]) << "byte " << i;
    EXPECT_EQ(ring.take(), -1);
    EXPECT_LT(taken + left, N); // the long puts did overflow it
}

} // namespace
