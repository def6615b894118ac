// The node program with the stand-in door, for the node's tests: the options that start it on
// the test's door and node directories, a call through the node's prompt, and what the
// stand-in door reported.
#pragma once

#include "node_program.h"
#include "telnet_caller.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace node_test {

// What the stand-in door reported: its key=value lines.
inline std::map<std::string, std::string> report_of(const std::string& text) {
    std::map<std::string, std::string> report;
    const size_t at = text.find("report\r\n");
    if (at == std::string::npos) return report;
    std::istringstream in(text.substr(at));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const size_t eq = line.find('=');
        if (eq != std::string::npos) report[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return report;
}

class StandInTest : public NodeTreeTest {
protected:
    const std::string stand_in = std::string(SCRAWLIX_SOURCE) + "/tests/tools/stand_in_door.sh";

    std::vector<std::string> args(std::vector<std::string> more = {}) const {
        std::vector<std::string> a = {"--door",          stand_in,  "--door-dir",
                                      door_dir.string(), "--nodes", nodes_dir.string()};
        a.insert(a.end(), more.begin(), more.end());
        return a;
    }
    static std::map<std::string, std::string> call_through_prompt(TelnetCaller& caller,
                                                                  const std::string& name) {
        caller.read_until("Your name: ");
        caller.send(name + "\r\n");
        return report_of(caller.read_until("end\r\n"));
    }
};

} // namespace node_test
