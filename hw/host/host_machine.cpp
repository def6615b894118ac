#include "hw/host/host_machine.h"

#include "hw/machine/screen.h"

#include <csignal>
#include <stdexcept>
#include <unistd.h>

namespace hw {

namespace {

// The local console: the terminal on standard input and output when both are terminals;
// otherwise none (headless), and the screen model is kept without being shown.
std::unique_ptr<host::Terminal> open_local_console() {
    if (!host::Terminal::usable(STDIN_FILENO, STDOUT_FILENO)) return nullptr;
    try {
        return std::make_unique<host::Terminal>(STDIN_FILENO, STDOUT_FILENO);
    } catch (const std::runtime_error&) {
        return nullptr; // a terminal whose settings cannot be had is no console
    }
}

} // namespace

// The line of a host without serial ports: every port is missing.
class NoSerialLine : public Line {
public:
    bool open(int, std::function<void(const uint8_t*, size_t)>) override { return false; }
    bool set_format(int32_t, int, int) override { return false; }
    void send(const uint8_t*, size_t) override {}
    bool carrier() override { return false; }
    void close() override {}
};

HostMachine::HostMachine()
    : terminal_(open_local_console()), keyboard_(terminal_.get()),
      display_(terminal_.get(), screen()), waiter_(keyboard_, display_),
      line_(std::make_unique<NoSerialLine>()) {
    signal(SIGPIPE, SIG_IGN);
}

HostMachine::~HostMachine() {
    final_frame();
}

Machine HostMachine::services() {
    Machine m;
    m.clock = &clock_;
    m.keyboard = &keyboard_;
    m.waiter = &waiter_;
    m.display = &display_;
    m.files = &files_;
    m.shell = &shell_;
    m.line = line_.get();
    return m;
}

void HostMachine::final_frame() {
    display_.present();
}

} // namespace hw
