#include "hw/host/host_line.h"

#include "hw/host/device_line.h"
#include "hw/host/host_console.h"
#include "hw/host/socket_line.h"
#include "hw/host/stdio_line.h"
#include "hw/host/telnet_line_filter.h"

namespace hw {

namespace host {

std::unique_ptr<Line> make_line(const PortWiring& wiring) {
    switch (wiring.kind) {
    case PortWiring::Kind::Device:
        return std::make_unique<DeviceLine>(wiring.path);
    case PortWiring::Kind::Stdio:
        return std::make_unique<StdioLine>();
    case PortWiring::Kind::Telnet: {
        auto line = std::make_unique<SocketLine>(wiring.fd);
        line->set_filter(std::make_unique<TelnetLineFilter>());
        return line;
    }
    case PortWiring::Kind::Socket:
        return std::make_unique<SocketLine>(wiring.fd);
    case PortWiring::Kind::Tcp:
        return std::make_unique<SocketLine>(wiring.host, wiring.tcp_port);
    case PortWiring::Kind::Invalid:
        break;
    }
    return nullptr;
}

} // namespace host

HostLine::~HostLine() {
    close();
}

bool HostLine::open(int port, std::function<void(const uint8_t*, size_t)> receive) {
    close();
    const host::PortWiring wiring = host::port_wiring(port);
    if (!console_.line_opening(wiring.uses_stdio())) return false;
    line_ = host::make_line(wiring);
    if (line_ && line_->open(port, std::move(receive))) return true;
    line_.reset();
    return false;
}

bool HostLine::has_rate() const {
    return line_ && line_->has_rate();
}

bool HostLine::set_format(int32_t rate, int parity, int data_bits) {
    return line_ && line_->set_format(rate, parity, data_bits);
}

bool HostLine::answers() {
    return line_ && line_->answers();
}

bool HostLine::send(const uint8_t* bytes, size_t n) {
    return !line_ || line_->send(bytes, n);
}

void HostLine::flush() {
    if (line_) line_->flush();
}

bool HostLine::carrier() {
    // A caller on standard input and output also hangs up by SIGHUP.
    return line_ && line_->carrier() && !console_.caller_hung_up();
}

void HostLine::close() {
    if (line_) line_->close();
    line_.reset();
}

} // namespace hw
