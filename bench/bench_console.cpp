// Throughput of the local console's driver and of the frame differ that draws it.
#include "hw/host/frame.h"
#include "hw/machine/ansi_console.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> plain_text() {
    std::vector<uint8_t> v;
    const std::string line = "The quick brown fox jumps over the lazy dog, then sprays it.\r\n";
    while (v.size() < 64 * 1024) v.insert(v.end(), line.begin(), line.end());
    return v;
}

// What a drawn screen usually is: a colour change every few bytes, shading and block
// glyphs, lines ended with CR LF.
std::vector<uint8_t> ansi_art() {
    std::vector<uint8_t> v;
    const uint8_t glyphs[] = {176, 177, 178, 219, 220, 223, ' ', 'x'};
    uint32_t x = 1;
    while (v.size() < 64 * 1024) {
        for (int col = 0; col < 79;) {
            x = x * 1664525u + 1013904223u;
            const std::string sgr = "\x1b[" + std::to_string(x >> 31) + ";" +
                                    std::to_string(30 + (x >> 8) % 8) + ";" +
                                    std::to_string(40 + (x >> 12) % 8) + "m";
            v.insert(v.end(), sgr.begin(), sgr.end());
            for (int n = 1 + (x >> 16) % 4; n > 0 && col < 79; --n, ++col)
                v.push_back(glyphs[(x >> (20 + n)) % 8]);
        }
        v.push_back('\r');
        v.push_back('\n');
    }
    return v;
}

void run_console(benchmark::State& state, const std::vector<uint8_t>& input) {
    hw::ScreenModel screen;
    hw::AnsiConsole con(screen);
    for (auto _ : state) {
        con.write(input.data(), input.size());
        benchmark::DoNotOptimize(screen.cells);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

void BM_ConsolePlainText(benchmark::State& state) {
    run_console(state, plain_text());
}
void BM_ConsoleAnsiArt(benchmark::State& state) {
    run_console(state, ansi_art());
}

hw::Frame art_frame() {
    hw::ScreenModel screen;
    hw::AnsiConsole con(screen);
    const std::vector<uint8_t> art = ansi_art();
    con.write(art.data(), art.size());
    return hw::capture_frame(screen);
}

// Bytes processed here are the bytes sent to the terminal.
void BM_DiffFullRedraw(benchmark::State& state) {
    const hw::Frame f = art_frame();
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = hw::diff_frames(nullptr, f);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_DiffOneRow(benchmark::State& state) {
    const hw::Frame before = art_frame();
    hw::Frame after = before;
    for (int c = 0; c < hw::ScreenCols; ++c)
        after.cells[12][c] = hw::Cell{static_cast<uint8_t>('A' + c % 26), 0x1E};
    size_t bytes = 0;
    for (auto _ : state) {
        std::string out = hw::diff_frames(&before, after);
        bytes += out.size();
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_ConsolePlainText);
BENCHMARK(BM_ConsoleAnsiArt);
BENCHMARK(BM_DiffFullRedraw);
BENCHMARK(BM_DiffOneRow);

} // namespace

BENCHMARK_MAIN();
