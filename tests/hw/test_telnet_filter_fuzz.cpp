// The telnet layer's fuzz target (fuzz/telnet_filter.cpp), run without libFuzzer: over its
// seeds, and over a few thousand inputs put together from telnet's own bytes. The target
// aborts on any broken promise.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(TelnetFilterFuzz, Seeds) {
    int seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(TELNET_FILTER_CORPUS)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        ++seeds;
    }
    EXPECT_GE(seeds, 5);
}

TEST(TelnetFilterFuzz, InputsOfTelnetsOwnBytes) {
    // Commands, the options the door knows and some it does not, text, and long runs.
    const std::vector<std::vector<uint8_t>> pieces = {
        {255},
        {255, 255},
        {255, 250},
        {255, 240},
        {251},
        {252},
        {253},
        {254},
        {250},
        {240},
        {246},
        {244},
        {243},
        {241},
        {0},
        {1},
        {3},
        {24},
        {31},
        {86},
        {99},
        {'a'},
        {'\r'},
        {'\r', 0},
        {'\r', '\n'},
        {255, 250, 86, 255, 240},
        {255, 250, 24},
        {255, 253, 99},
    };
    std::mt19937 random(20240101);
    for (int round = 0; round < 3000; ++round) {
        std::vector<uint8_t> input{static_cast<uint8_t>(random())};
        const int count = 1 + static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            const auto& piece = pieces[random() % pieces.size()];
            const int repeat = random() % 50 == 0 ? 500 : 1;
            for (int r = 0; r < repeat; ++r) input.insert(input.end(), piece.begin(), piece.end());
        }
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
}

} // namespace
