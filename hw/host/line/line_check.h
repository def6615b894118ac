// What a wiring of COM1 or COM2 is, and why a line of it could not be had, in words for the
// session log and for scrawlix-wall check. Nothing here changes a line: a device is opened only
// to see whether it can be, and closed at once.
#pragma once

#include "hw/host/line/wiring.h"

#include <string>

namespace hw::host {

// The wiring as the log names it: the setting and its kind ("telnet:3 (a telnet socket)").
std::string line_words(const PortWiring& wiring);

// Why a line of this wiring cannot be had in this process, or empty when nothing is found
// against it: a device that is missing, no character device, not readable and writable, not to
// be opened (a serial port with no UART behind it) or no terminal; a
// descriptor that is not open, no stream socket or has no peer; standard input or output
// closed; a host that is no number; a setting the door cannot read. A TCP port is not
// connected to (the waiting side would take the probe for the door).
std::string line_trouble(const PortWiring& wiring);

} // namespace hw::host
