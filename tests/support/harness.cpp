#include "support/harness.h"

#include "wall/door.h"

#include "scrawlix/machine/services.h"
#include "scrawlix/rundoor.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace fs = std::filesystem;

namespace harness {

DoorDir::DoorDir() {
    static std::atomic<int> counter{0};
    static const unsigned run_id = std::random_device{}();
    fs::path p = fs::temp_directory_path() /
                 ("scrawlix-test-" + std::to_string(run_id) + "-" + std::to_string(counter++));
    fs::remove_all(p);
    fs::create_directories(p);
    path_ = p.string();
}

DoorDir::~DoorDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

void DoorDir::write(const std::string& name, const std::string& bytes) const {
    fs::path p = fs::path(path_) / name;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string DoorDir::read(const std::string& name) const {
    std::ifstream in(fs::path(path_) / name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

bool DoorDir::exists(const std::string& name) const {
    return fs::exists(fs::path(path_) / name);
}

void DoorDir::remove(const std::string& name) const {
    fs::remove_all(fs::path(path_) / name);
}

SavedEnv::SavedEnv(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = std::getenv(name);
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
}

SavedEnv::~SavedEnv() {
    for (const auto& [name, value] : saved_) {
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
}

Installed::Installed(hw::scripted::ScriptedMachine& m) {
    hw::install(m.services());
}
Installed::~Installed() {
    hw::install(hw::Machine{});
}

void install_files(hw::FileSystem& files) {
    hw::Machine m;
    m.files = &files;
    hw::install(m);
}

std::vector<std::string> drop_lines() {
    return {
        "COM0:", // 1 port: local
        "38400", // 2 connect rate
        "8",     // 3 data bits
        "1",     // 4 node
        "N",     // 5 port rate: the connect rate
        "Y",
        "Y",
        "Y",
        "Y",                // 6-9
        "JOHN Q PUBLIC",    // 10 caller's name
        "Springfield, USA", // 11
        "555-123-4567",     // 12
        "555-765-4321",     // 13
        "SECRET",           // 14 password
        "100",              // 15 security level
        "42",               // 16 times on
        "12/01/26",         // 17 last call
        "3600",             // 18 seconds left
        "60",               // 19 minutes left
        "GR",               // 20 graphics
        "23",               // 21 page length
        "N",                // 22 expert
        "1,2,3",            // 23
        "1",                // 24
        "12/31/27",         // 25 subscription
        "7",                // 26 record number
        "Z",                // 27 protocol
        "5",                // 28 uploads
        "9",                // 29 downloads
        "0",                // 30
        "1000",             // 31
        "01/01/70",         // 32 birth date
        "C:\\BBS",          // 33 main dir
        "C:\\BBS\\GEN",     // 34 gen dir
        "JANE DOE",         // 35 sysop
        "JQP",              // 36 alias
        "00:00",            // 37 event
        "Y",                // 38
        "Y",                // 39
        "Y",                // 40 record locking
        "7",                // 41 colour
        "0",                // 42 time credits
        "12/01/26",         // 43
        "09:05",            // 44
        "08:00",            // 45
        "999",              // 46
        "0",                // 47
        "123",              // 48
        "456",              // 49
        "Comment",          // 50
        "3",                // 51
        "4",                // 52
    };
}

std::string join_lines(const std::vector<std::string>& lines, const std::string& end) {
    std::string s;
    for (const std::string& l : lines) s += l + end;
    return s;
}

std::string Outcome::row(int r) const {
    char buf[hw::ScreenCols + 1];
    screen.row_text(r - 1, buf);
    std::string s(buf, hw::ScreenCols);
    size_t end = s.find_last_not_of(' ');
    return end == std::string::npos ? std::string() : s.substr(0, end + 1);
}

std::string Outcome::text() const {
    std::string s;
    for (int r = 1; r <= hw::ScreenRows; ++r) s += row(r) + "\n";
    return s;
}

DoorRun::DoorRun() : machine(dir.path()) {}

DoorRun::DoorRun(const hw::LocalTime& start) : machine(dir.path(), start) {}

DoorRun::~DoorRun() {
    hw::install(hw::Machine{});
}

void DoorRun::remote(int port) {
    drop[0] = "COM" + std::to_string(port) + ":";
}

Outcome DoorRun::run() {
    return run([] { wall::main_flow(); });
}

Outcome DoorRun::run(const std::function<void()>& body) {
    if (write_cnf) dir.write("DOOR.CNF", cnf);
    if (write_drop) dir.write("DOOR.SYS", join_lines(drop));
    hw::install(machine.services());
    Outcome out;
    out.how = kit::run_guarded(body);
    out.error_number = ErrorNumber;
    out.screen = hw::screen();
    out.sent = machine.line.sent;
    out.ended_ms = machine.now_ms();
    return out;
}

} // namespace harness
