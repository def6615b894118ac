#include "tools/telnet_node/session_log.h"

#include "tools/telnet_node/node_text.h"

namespace telnet_node {

SessionLog::SessionLog(const char* setting) : sink_(setting, Ident) {}

void SessionLog::write(const std::string& line, Level level) {
    // The sink opens the system log at its first line and keeps no lock of its own.
    std::lock_guard<std::mutex> lock(mutex_);
    sink_.write(line, level);
}

const char* SessionLog::setting_for_doors() const {
    return sink_.where() == hw::host::LogSink::Where::File ? sink_.path().c_str() : nullptr;
}

std::string call_front(int node, std::string_view from, std::string_view name) {
    std::string front;
    if (node > 0) front += "node=" + std::to_string(node) + " ";
    front += "from=" + visible(from);
    if (!name.empty()) front += " caller=" + in_quotes(name);
    return front + ": ";
}

} // namespace telnet_node
