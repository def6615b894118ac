// A terminal device standing where the PC's COM port would be: a serial port (/dev/ttyS0), a USB
// serial adapter, or a pseudo-terminal whose other side a BBS or a test holds.
//
// Opened non-blocking, without becoming the door's controlling terminal and closed across
// exec (neither the shell nor SCROLL inherits it); its settings are saved and raw mode is set
// at once. Where the device has modem lines (TIOCMGET answers) DTR and RTS are raised, output
// waits on CTS (CRTSCTS), and CLOCAL keeps the kernel from hanging the port up by itself: the
// door watches DCD, the BBS keeps its own hold on the port. HUPCL is cleared, so DTR and the
// call stay up when the door lets go.
//
// A serial port runs at a rate of its own, which COMPARAMS sets with the data bits and parity.
// A pseudo-terminal has none: it takes any rate and nothing is set there (it keeps 8 bits
// without parity whatever is asked).
#pragma once

#include "hw/host/line/descriptor_line.h"

#include <atomic>
#include <string>
#include <termios.h>

namespace hw::host {

class DeviceLine : public DescriptorLine {
public:
    explicit DeviceLine(std::string path) : path_(std::move(path)) {}
    ~DeviceLine() override;

    bool has_rate() const override { return !pseudo_; }
    bool set_format(int32_t rate, int parity, int data_bits) override;
    // The device still gives its settings.
    bool answers() override;

protected:
    bool attach(int port, LineEnds& ends) override;
    void detach() override;
    bool modem_carrier() override;
    int32_t line_rate() const override { return rate_.load(); }
    void discard_output() override;
    // The modem lines as TIOCMGET gives them; false, with errno set, where the device has none
    // or does not tell.
    virtual bool read_modem_lines(int& bits);

private:
    std::string path_;
    int fd_ = -1;
    termios saved_{};
    bool modem_lines_ = false;
    bool pseudo_ = false;
    std::atomic<int32_t> rate_{0}; // bits per second on the wire; 0 on a pseudo-terminal
};

// What a serial port with modem lines runs with, from the settings `found` on it: raw, the
// receiver on, output waiting on CTS (CRTSCTS), no hang-up by the kernel (CLOCAL) and none at
// the close (HUPCL off), one stop bit; `data_bits` 5 to 8 (others are 8) and `parity` 1 even,
// else none; at `rate` bits per second, or at the speed found where `rate` is 0. A rate
// without a speed of the driver's table is never asked for (speed_for_rate gives B0).
termios serial_settings(const termios& found, int32_t rate, int parity, int data_bits);

// The termios speed for a rate of the driver's table, B0 for any other (never to be set).
speed_t speed_for_rate(int32_t rate);
// Bits per second of a termios speed; 0 for B0 and speeds outside the table.
int32_t rate_for_speed(speed_t speed);

} // namespace hw::host
