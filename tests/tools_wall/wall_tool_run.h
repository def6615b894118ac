// Runs scrawlix-wall (or any program) in a directory, its input given and its output gathered,
// for the tests that hold the tool by its commands and files.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace wall_tool_test {

struct Ran {
    int status = -1; // the exit status, or 128 + the signal that ended it
    std::string out, err;
};

inline std::string slurp(const std::string& path) {
    std::string bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
        std::fclose(f);
    }
    return bytes;
}

// Runs a program in `dir` with `input` as its standard input; its output is gathered in
// files outside the directory.
inline Ran run(const std::vector<std::string>& argv, const std::string& dir,
               const std::string& input = "") {
    static int counter = 0;
    const std::string base =
        std::filesystem::temp_directory_path() /
        ("scrawlix-wall-run-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    {
        std::FILE* in = std::fopen((base + ".in").c_str(), "wb");
        std::fwrite(input.data(), 1, input.size(), in);
        std::fclose(in);
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(126);
        const int in = ::open((base + ".in").c_str(), O_RDONLY);
        const int out = ::open((base + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open((base + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        std::vector<char*> args;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execvp(args[0], args.data());
        ::_exit(127);
    }
    Ran r;
    int st = 0;
    if (pid > 0 && ::waitpid(pid, &st, 0) == pid)
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    r.out = slurp(base + ".out");
    r.err = slurp(base + ".err");
    for (const char* ext : {".in", ".out", ".err"}) std::filesystem::remove(base + ext);
    return r;
}

inline Ran tool(const std::vector<std::string>& args, const std::string& dir,
                const std::string& input = "") {
    std::vector<std::string> argv{SCRAWLIX_WALL_TOOL};
    argv.insert(argv.end(), args.begin(), args.end());
    return run(argv, dir, input);
}

} // namespace wall_tool_test
