// The caller's line on Linux. Which kind of line stands for COM1 or COM2 is read from the
// wiring (hw/host/line/wiring.h) when the port is opened, in this one place; each kind is one
// implementation of the Line service.
#pragma once

#include "hw/host/line/wiring.h"
#include "scrawlix/machine/services.h"

#include <memory>
#include <optional>

namespace hw {

class HostConsole;

namespace host {
// A line of the wiring's kind, not yet opened; nullptr when the kind has no line on this host.
std::unique_ptr<Line> make_line(const PortWiring& wiring);
} // namespace host

class HostLine : public Line {
public:
    explicit HostLine(HostConsole& console) : console_(console) {}
    // A line still open at the end (a way out that did not close it) is closed as COMCLOSE
    // would: what is queued drains, the settings go back.
    ~HostLine() override;
    HostLine(const HostLine&) = delete;
    HostLine& operator=(const HostLine&) = delete;

    // Reads the port's wiring, tells the console whether the caller is on standard input and
    // output, and opens a line of that kind.
    bool open(int port, std::function<void(const uint8_t*, size_t)> receive) override;
    bool has_rate() const override;
    bool set_format(int32_t rate, int parity, int data_bits) override;
    bool answers() override;
    bool send(const uint8_t* bytes, size_t n) override;
    void flush() override;
    bool carrier() override;
    void close() override;
    void handed_socket(int port, int descriptor, bool telnet) override;
    int wait_fd() override { return line_ ? line_->wait_fd() : -1; }
    void receive_now(short events) override {
        if (line_) line_->receive_now(events);
    }

private:
    HostConsole& console_;
    std::unique_ptr<Line> line_; // the open line, if any
    // The socket the drop file handed over, if any.
    struct Handed {
        int port, descriptor;
        bool telnet;
    };
    std::optional<Handed> handed_;
};

} // namespace hw
