// How long appends to one shared wall take when many nodes append at the same moment, against
// one node alone. Each node is a process of its own in its own door directory, where
// SKRIBO.ASC is a link to the shared wall, as on a multi-node BBS. The time runs from the
// moment every node is ready to the moment the last has closed the wall; starting the
// processes is not in it.
//   Arguments: nodes, marks each node appends.
#include "wall/append.h"

#include "hw/host/host_files.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;

const std::string Wall = "\x1b[0;1;36m THE SHARED WALL\r\n\x1a";

class Bbs {
public:
    explicit Bbs(int nodes) {
        std::string templ = (fs::temp_directory_path() / "scrawlix-bench-XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) std::abort();
        top_ = templ;
        fs::create_directories(top_ + "/shared");
        for (int node = 0; node < nodes; ++node) {
            fs::create_directories(node_dir(node));
            fs::create_symlink("../shared/SKRIBO.ASC", node_dir(node) + "/SKRIBO.ASC");
        }
    }
    ~Bbs() { fs::remove_all(top_); }
    Bbs(const Bbs&) = delete;
    Bbs& operator=(const Bbs&) = delete;

    std::string node_dir(int node) const { return top_ + "/node" + std::to_string(node); }
    void fresh_wall() const {
        std::ofstream(top_ + "/shared/SKRIBO.ASC", std::ios::binary | std::ios::trunc) << Wall;
    }
    int64_t wall_size() const { return int64_t(fs::file_size(top_ + "/shared/SKRIBO.ASC")); }

private:
    std::string top_;
};

std::string mark_of(int node) {
    return "Node " + std::to_string(node) + std::string(60, '=');
}
std::string caller_of(int node) {
    return "Caller of node " + std::to_string(node);
}

// A node: waits at the gate, then appends its marks; ends with 0 or the door's error number.
[[noreturn]] void node_process(const Bbs& bbs, int node, int marks, int gate) {
    char byte;
    (void)!::read(gate, &byte, 1);
    int status = 0;
    try {
        fs::current_path(bbs.node_dir(node));
        hw::HostFileSystem files;
        hw::Machine m;
        m.files = &files;
        hw::install(m);
        for (int n = 0; n < marks; ++n)
            wall::append_mark("SKRIBO.ASC", mark_of(node), caller_of(node));
    } catch (const hw::DosError& e) {
        status = e.number;
    } catch (...) {
        status = 99;
    }
    ::_exit(status);
}

void BM_NodesAppendAtOnce(benchmark::State& state) {
    const int nodes = int(state.range(0));
    const int marks = int(state.range(1));
    const Bbs bbs(nodes);
    // The wall loses its Ctrl-Z and gains every mark with its signature line.
    int64_t expected = int64_t(Wall.size()) - 1;
    for (int node = 0; node < nodes; ++node)
        expected += marks * int64_t(mark_of(node).size() + caller_of(node).size() + 5);
    for (auto _ : state) {
        state.PauseTiming();
        bbs.fresh_wall();
        int gate[2];
        if (::pipe(gate) != 0) std::abort();
        std::vector<pid_t> pids;
        for (int node = 0; node < nodes; ++node) {
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::close(gate[1]);
                node_process(bbs, node, marks, gate[0]);
            }
            pids.push_back(pid);
        }
        ::close(gate[0]);
        state.ResumeTiming();

        ::close(gate[1]); // every node starts now
        for (pid_t pid : pids) {
            int st = 0;
            if (pid < 0 || ::waitpid(pid, &st, 0) != pid || !WIFEXITED(st) ||
                WEXITSTATUS(st) != 0) {
                state.SkipWithError("a node failed to append");
                break;
            }
        }
        state.PauseTiming();
        if (bbs.wall_size() != expected) state.SkipWithError("the wall lost marks");
        state.ResumeTiming();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * nodes * marks);
    state.counters["appends"] = double(nodes) * marks;
    state.counters["us_per_append"] = benchmark::Counter(
        double(state.iterations()) * nodes * marks,
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
}

BENCHMARK(BM_NodesAppendAtOnce)
    ->ArgNames({"nodes", "marks"})
    ->Args({1, 1})
    ->Args({12, 1})
    ->Args({1, 200})
    ->Args({12, 200})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
