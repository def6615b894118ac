// Debian's telnet in a pseudo-terminal, calling the telnet node with the real door: the node's
// door directory a copy of demo/ with a SCROLL that trims nothing, the client started on the
// node's port. Tests skip without the client.
#pragma once

#include "door_dir.h"
#include "pty_session.h"
#include "tools/node_program.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace e2e {

inline constexpr const char* TelnetClient = "/usr/bin/telnet";

inline bool have_telnet_client() {
    return access(TelnetClient, X_OK) == 0;
}

struct TelnetToNode {
    PtySession term;
    std::filesystem::path door_dir = term.dir() / "door";
    std::string wall; // the wall as the door directory had it at the start
    std::unique_ptr<node_test::NodeProgram> node;

    TelnetToNode() {
        namespace fs = std::filesystem;
        fs::create_directories(door_dir);
        for (const char* f : {"DOOR.CNF", "DOOR.SYS", "SKRIBO.ASC"})
            fs::copy_file(demo_dir() / f, door_dir / f);
        std::ofstream(door_dir / "SCROLL") << "#!/bin/sh\n";
        fs::permissions(door_dir / "SCROLL", fs::perms::owner_all);
        fs::create_directories(term.dir() / "nodes");
        wall = read_file(door_dir / "SKRIBO.ASC");
        node = std::make_unique<node_test::NodeProgram>(
            std::vector<std::string>{"--door", SCRAWLIX_BINARY, "--door-dir", door_dir.string(),
                                     "--nodes", (term.dir() / "nodes").string()});
        if (node->port() != 0)
            term.start_command({TelnetClient, "127.0.0.1", std::to_string(node->port())});
    }
    bool started() const { return node->port() != 0; }
};

} // namespace e2e
