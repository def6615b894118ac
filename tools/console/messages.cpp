#include "tools/console/messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace console_tool {

void fail(const std::string& text) {
    // Directory names and what a door said are someone else's bytes.
    std::fprintf(stderr, "scrawlix-console: %s\n", hw::host::console::visible(text).c_str());
}

void note(const std::string& text) {
    fail(text);
}

std::string connect_failure(const std::string& dir, int error) {
    const std::string socket = dir + "/" + hw::host::console::SocketName;
    switch (error) {
    case ENOENT:
        return "no session runs in " + dir + " (there is no " + socket +
               "; a door with a terminal of its own has none)";
    case ECONNREFUSED:
        return "no door listens on " + socket + " (it was left by a door that was killed)";
    case EACCES:
    case EPERM:
        return socket + ": permission denied (only the user the door runs as and root may "
                        "attach)";
    case ENOTDIR:
        return dir + " is no directory";
    case ETIMEDOUT:
        return does_not_answer(dir);
    default:
        return socket + ": " + std::strerror(error);
    }
}

std::string does_not_answer(const std::string& dir) {
    return "the door in " + dir + " does not answer";
}

std::string answer_failure(const std::string& dir, const hw::host::console::Answer& answer) {
    using hw::host::console::Answer;
    switch (answer.kind) {
    case Answer::Busy:
    case Answer::Refused:
    case Answer::Bad:
        return "the door in " + dir + " says: " + answer.text;
    default:
        return "the door in " + dir + " gave an answer this console does not know";
    }
}

} // namespace console_tool
