// The telnet node program on a free loopback port of its own, for the node's tests: started
// with the given options, its log read on a thread of the test's, ended with SIGTERM; and the
// door directory and node directory it is started on.
#pragma once

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace node_test {

// The node program on a free port of its own; its log is read on a thread of the test's.
class NodeProgram {
public:
    // `program`: the node's binary, the one built beside the tests unless told; `wrapper`: a
    // command that runs it in the same process (prlimit with its limits, say); `env`: NAME=VALUE
    // settings over the test's own environment (a NAME alone: unset); `dir`: the directory
    // it is started in, the test's own unless told.
    explicit NodeProgram(const std::vector<std::string>& args,
                         const std::string& program = SCRAWLIX_TELNET_NODE,
                         const std::vector<std::string>& wrapper = {},
                         const std::vector<std::string>& env = {}, const std::string& dir = {}) {
        std::vector<std::string> all = wrapper;
        all.insert(all.end(), {program, "--port", "0"});
        all.insert(all.end(), args.begin(), args.end());
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        if (!dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        std::vector<char*> argv;
        for (std::string& a : all) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> settings;
        for (char** e = environ; *e; ++e) {
            const std::string setting = *e;
            bool over = false;
            for (const std::string& v : env)
                over = over || setting.substr(0, setting.find('=')) == v.substr(0, v.find('='));
            if (!over) settings.push_back(setting);
        }
        for (const std::string& v : env)
            if (v.find('=') != std::string::npos) settings.push_back(v);
        std::vector<char*> envp;
        for (std::string& v : settings) envp.push_back(v.data());
        envp.push_back(nullptr);
        posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        reader_ = std::thread([this, fd = out[0]] {
            char buf[1024];
            ssize_t n;
            while ((n = read(fd, buf, sizeof buf)) > 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                log_.append(buf, static_cast<size_t>(n));
            }
            close(fd);
        });
        for (int i = 0; i < 500 && port_ == 0; ++i) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                const size_t at = log_.find("listening on 127.0.0.1:");
                if (at != std::string::npos && log_.find('\n', at) != std::string::npos)
                    port_ = std::stoi(log_.substr(at + 23));
            }
            if (port_ == 0) usleep(10000);
        }
        EXPECT_NE(port_, 0) << "the node did not start listening: " << log();
    }
    ~NodeProgram() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (reader_.joinable()) reader_.join();
    }
    // Ends the node as its destructor does, and waits until it has.
    void stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // Lowers one of the node's limits while it runs (RLIMIT_NOFILE, RLIMIT_AS...); the doors it
    // starts from then on inherit it.
    void limit(int resource, rlim_t value) {
        const rlimit l{value, value};
        EXPECT_EQ(prlimit(pid_, static_cast<__rlimit_resource>(resource), &l, nullptr), 0)
            << "cannot limit the node";
    }
    // True while the node runs (it has not ended, not even as a zombie).
    bool running() {
        int status = 0;
        if (pid_ <= 0) return false;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return false;
        }
        return true;
    }
    // The node's processor time so far (user and system), in seconds.
    double cpu_seconds() const { return stat_field(14) + stat_field(15); }
    // A line of the node's /proc status in kB: "VmRSS", "VmHWM", "VmSize".
    long status_kb(const std::string& field) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
        return -1;
    }
    std::string log() {
        std::lock_guard<std::mutex> lock(mutex_);
        return log_;
    }
    // Waits until the node has logged `text`.
    void wait_for_log(const std::string& text) {
        for (int i = 0; i < 1000; ++i) {
            if (log().find(text) != std::string::npos) return;
            usleep(10000);
        }
        ADD_FAILURE() << "the node never logged \"" << text << "\": " << log();
    }

private:
    pid_t pid_ = -1;
    int port_ = 0;
    std::thread reader_;
    std::mutex mutex_;
    std::string log_;

    double stat_field(int n) const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/stat");
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::istringstream rest(all.substr(all.rfind(')') + 2)); // the name may hold blanks
        std::string field;
        for (int i = 3; i <= n; ++i) rest >> field;
        return std::stod(field) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
};

// A door directory with the demo's DOOR.CNF, DOOR.SYS and wall and a SCROLL that trims
// nothing, and an empty directory for the nodes, both in a temporary folder of the test's own.
class NodeTreeTest : public ::testing::Test {
protected:
    std::filesystem::path root, door_dir, nodes_dir;

    void SetUp() override {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "telnet-node-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        door_dir = root / "door";
        nodes_dir = root / "nodes";
        fs::create_directories(door_dir);
        fs::create_directories(nodes_dir);
        for (const char* f : {"DOOR.CNF", "DOOR.SYS", "SKRIBO.ASC"})
            fs::copy_file(fs::path(SCRAWLIX_SOURCE) / "demo" / f, door_dir / f);
        std::ofstream(door_dir / "SCROLL") << "#!/bin/sh\n";
        fs::permissions(door_dir / "SCROLL", fs::perms::owner_all);
    }
    void TearDown() override {
        if (!root.empty()) std::filesystem::remove_all(root);
    }
};

} // namespace node_test
