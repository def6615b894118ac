// Bytes per second through SHOWFILE: a wall of 10 MB of ANSI art shown in a headless local
// session without page ends, on the scripted machine, so what is measured is the reading in
// records, the cutting into pieces and the local console's work, with no terminal drawn.
#include "support/ansi_wall.h"
#include "support/harness.h"

#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"
#include "scrawlix/showfile.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

// Exactly `size` bytes of ANSI art.
std::string ansi_wall(size_t size) {
    std::string wall = harness::ansi_wall(size);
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
