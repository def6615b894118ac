#include "hw/host/host_line.h"

#include "hw/host/host_console.h"
#include "hw/host/line/charset_line_filter.h"
#include "hw/host/line/device_line.h"
#include "hw/host/line/line_check.h"
#include "hw/host/line/socket_line.h"
#include "hw/host/line/stdio_line.h"
#include "hw/host/line/telnet_line_filter.h"
#include "hw/log.h"

#include <unistd.h>

namespace hw {

namespace host {

std::unique_ptr<Line> make_line(const PortWiring& wiring) {
    if (wiring.charset == Charset::Invalid) return nullptr;
    std::unique_ptr<DescriptorLine> line;
    std::unique_ptr<LineFilter> protocol;
    switch (wiring.kind) {
    case PortWiring::Kind::Device:
        line = std::make_unique<DeviceLine>(wiring.path);
        break;
    case PortWiring::Kind::Stdio:
        line = std::make_unique<StdioLine>();
        break;
    case PortWiring::Kind::Telnet:
        line = std::make_unique<SocketLine>(wiring.fd);
        protocol = std::make_unique<TelnetLineFilter>();
        break;
    case PortWiring::Kind::Socket:
        line = std::make_unique<SocketLine>(wiring.fd);
        break;
    case PortWiring::Kind::Tcp:
        line = std::make_unique<SocketLine>(wiring.host, wiring.tcp_port);
        break;
    case PortWiring::Kind::Door32: // no socket was handed over
    case PortWiring::Kind::Invalid:
        return nullptr;
    }
    // A UTF-8 caller's translation wraps the protocol: it sees the caller's own bytes.
    if (wiring.charset == Charset::Utf8)
        protocol = std::make_unique<CharsetLineFilter>(std::move(protocol));
    if (protocol) line->set_filter(std::move(protocol));
    return line;
}

} // namespace host

namespace {
// A descriptor the BBS hands down, which a line that fails to start closes.
bool handed_down(const host::PortWiring& wiring) {
    return wiring.kind == host::PortWiring::Kind::Telnet ||
           wiring.kind == host::PortWiring::Kind::Socket;
}

// Why the line could not be had, for the log: what is found against the wiring (a handed-down
// descriptor as it was before the line took it), else what its kind could not do.
std::string failure_words(const host::PortWiring& wiring, const std::string& handed_trouble) {
    const std::string trouble = handed_down(wiring) ? handed_trouble : host::line_trouble(wiring);
    if (!trouble.empty()) return ": " + trouble;
    if (wiring.kind == host::PortWiring::Kind::Tcp)
        return ": no connection within 5 seconds (refused or not answered)";
    return ": it does not answer as a line";
}
} // namespace

HostLine::~HostLine() {
    close();
}

bool HostLine::open(int port, std::function<void(const uint8_t*, size_t)> receive) {
    close();
    const host::PortWiring setting = host::port_wiring(port);
    const host::PortWiring wiring =
        handed_ && handed_->port == port
            ? host::handed_wiring(setting, handed_->descriptor, handed_->telnet,
                                  host::descriptor_kind(handed_->descriptor))
            : host::unhanded_wiring(setting, host::descriptor_kind(STDIN_FILENO));
    if (!console_.line_opening(wiring.uses_stdio())) return false;
    // Looked at first: a line that cannot start (no thread to be had) closes the descriptor,
    // which afterwards looks as if the BBS had handed none.
    const std::string handed_trouble = handed_down(wiring) ? host::line_trouble(wiring) : "";
    line_ = host::make_line(wiring);
    const bool opened = line_ && line_->open(port, std::move(receive));
    note_line(host::line_words(wiring) + (opened ? "" : failure_words(wiring, handed_trouble)));
    if (opened) return true;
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

void HostLine::handed_socket(int port, int descriptor, bool telnet) {
    handed_ = Handed{port, descriptor, telnet};
}

void HostLine::close() {
    if (line_) line_->close();
    line_.reset();
}

} // namespace hw
