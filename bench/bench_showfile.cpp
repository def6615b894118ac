// Bytes per second through SHOWFILE: a wall of 10 MB of ANSI art shown in a headless local
// session without page ends, on the scripted machine, so what is measured is the reading in
// records, the cutting into pieces and the local console's work, with no terminal drawn.
#include "support/harness.h"

#include "kit/initdoor.h"
#include "kit/session.h"
#include "kit/showfile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Lines of coloured CP437 blocks, 78 cells each, a colour change every six cells, as ANSI
// walls are drawn; repeated up to `size` bytes.
std::string ansi_wall(size_t size) {
    static const char* colours[] = {"\x1b[0;1;31m", "\x1b[0;33m", "\x1b[1;32;44m",
                                    "\x1b[0;36m",   "\x1b[5;35m", "\x1b[0;1;37;41m"};
    std::string wall;
    wall.reserve(size + 1024);
    for (int i = 0; wall.size() < size; ++i) {
        for (int cell = 0; cell < 78;) {
            wall += colours[(cell / 6 + i) % 6];
            for (int k = 0; k < 6 && cell < 78; ++k, ++cell)
                wall += static_cast<char>("\xdb\xdc\xdf\xb0\xb1\xb2"[(cell + i) % 6]);
        }
        wall += "\x1b[0m\r\n";
    }
    wall.resize(size);
    return wall;
}

void BM_ShowWall(benchmark::State& state) {
    const size_t size = size_t(state.range(0));
    harness::DoorRun door;
    door.drop[20] = "0"; // page length 0: the wall runs through without a stop
    door.dir.write("SKRIBO.ASC", ansi_wall(size));
    const hw::Ending how = door.run([&] {
                                   READCNF("DOOR.CNF");
                                   INITDOOR();
                                   for (auto _ : state) SHOWFILE("SKRIBO.ASC");
                               })
                               .how;
    if (how != hw::Ending::Leave) state.SkipWithError("the door run did not end normally");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
}

BENCHMARK(BM_ShowWall)->Arg(10 << 20)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
