// Bytes per second through LOCALWRITE into the local screen model: plain text and ANSI art,
// headless and with the renderer drawing every paced frame to /dev/null.
#include "support/ansi_wall.h"

#include "hw/host/frame.h"
#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/services.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// The host display's work without a terminal: at most one frame every 16 ms, each captured,
// diffed against the last and written out.
class NullRenderer : public hw::Display {
public:
    NullRenderer() : out_(std::fopen("/dev/null", "wb")) {}
    ~NullRenderer() override { std::fclose(out_); }
    void changed() override {
        auto now = std::chrono::steady_clock::now();
        if (drawn_ && now - last_ < std::chrono::milliseconds(16)) return;
        draw();
        last_ = now;
    }
    void present() override { draw(); }
    long frames = 0;

private:
    std::FILE* out_;
    hw::Frame frame_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point last_;
    void draw() {
        hw::Frame next = hw::capture_frame(hw::screen());
        std::string bytes = hw::diff_frames(drawn_ ? &frame_ : nullptr, next);
        std::fwrite(bytes.data(), 1, bytes.size(), out_);
        frame_ = next;
        drawn_ = true;
        ++frames;
    }
};

std::vector<std::string> plain_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 64; ++i) {
        std::string l = "Kilroy was here, line " + std::to_string(i) + ": ";
        while (l.size() < 78) l += static_cast<char>('a' + (l.size() * 7 + i) % 26);
        lines.push_back(l + "\r\n");
    }
    return lines;
}

std::vector<std::string> ansi_lines() {
    std::vector<std::string> lines;
    for (int i = 0; i < 64; ++i) lines.push_back(harness::ansi_wall_line(i));
    return lines;
}

const int16_t local_mode = 1;

void run(benchmark::State& state, const std::vector<std::string>& lines, hw::Display* display) {
    hw::Machine m;
    m.display = display;
    hw::install(m);
    SETLOCALPTR(&local_mode);
    size_t bytes = 0;
    for (auto _ : state) {
        for (const std::string& l : lines) {
            LOCALWRITE(l);
            bytes += l.size();
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    hw::install(hw::Machine{});
}

void BM_LocalWritePlain(benchmark::State& state) {
    run(state, plain_lines(), nullptr);
}
void BM_LocalWriteAnsiArt(benchmark::State& state) {
    run(state, ansi_lines(), nullptr);
}
void BM_LocalWritePlainRendered(benchmark::State& state) {
    NullRenderer r;
    run(state, plain_lines(), &r);
    state.counters["frames"] = static_cast<double>(r.frames);
}
void BM_LocalWriteAnsiArtRendered(benchmark::State& state) {
    NullRenderer r;
    run(state, ansi_lines(), &r);
    state.counters["frames"] = static_cast<double>(r.frames);
}

} // namespace

BENCHMARK(BM_LocalWritePlain);
BENCHMARK(BM_LocalWriteAnsiArt);
BENCHMARK(BM_LocalWritePlainRendered);
BENCHMARK(BM_LocalWriteAnsiArtRendered);
BENCHMARK_MAIN();
