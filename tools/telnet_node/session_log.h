// The node's session log: what a sysop asks afterwards ("what happened to this caller?"), in the
// same place as the door's own lines. It is the door's sink (hw/host/host_log.h) as
// SCRAWLIX_LOG says, with the ident "scrawlix-telnet-node": the system log unset, a file for a
// path, nothing for "off". Apart from the node's standard output, which stays as it is.
#pragma once

#include "hw/host/host_log.h"

#include <mutex>
#include <string>
#include <string_view>

namespace telnet_node {

class SessionLog {
public:
    using Level = hw::host::LogSink::Level;
    static constexpr const char* Ident = "scrawlix-telnet-node";

    // From the setting's text (nullptr: unset).
    explicit SessionLog(const char* setting);

    // One line; nothing the node does waits on it or changes with it: a line that cannot be
    // written is lost. Safe from every thread.
    void write(const std::string& line, Level level = Level::Info);

    // The setting the doors are to inherit so that their lines go to the same place: a file's
    // path made absolute (a door runs in its node directory, where a relative one would point
    // elsewhere); nullptr when the setting may pass as it is.
    const char* setting_for_doors() const;
    // True when the lines go to the system log.
    bool to_system_log() const { return sink_.where() == hw::host::LogSink::Where::SystemLog; }

private:
    std::mutex mutex_;
    hw::host::LogSink sink_;
};

// The front of a call's lines: `node=N from=ADDRESS caller="NAME": `, the node when it has one
// (0: none), the caller's name once given.
std::string call_front(int node, std::string_view from, std::string_view name = {});

} // namespace telnet_node
