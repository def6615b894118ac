// Which Linux line stands where the PC's COM1 and COM2 would be. This is wiring, like the
// jumpers of a serial card: the door's own behaviour does not depend on it.
//
//   SCRAWLIX_COM1, SCRAWLIX_COM2   unset or empty: /dev/ttyS0 and /dev/ttyS1, or stdio when
//                                  the drop file hands no socket and the door's standard
//                                  input is a socket or a pipe (unhanded_wiring)
//     /dev/...        a terminal device (a serial port, a USB adapter, a pseudo-terminal)
//     stdio           the caller is on the door's standard input and output
//     telnet:N        descriptor N is a connected stream socket speaking telnet
//     socket:N        the same, raw bytes
//     tcp:HOST:PORT   the door connects to a waiting port (numeric address or localhost)
//     door32          the socket the drop file hands over (DOOR32.SYS); what an unset port
//                     is too when the drop file hands one
//
//   SCRAWLIX_CHARSET               what the caller's terminal speaks
//     cp437 (or unset, empty)      code page 437, the door's own bytes as they are
//     utf-8                        UTF-8: the line translates both ways
//   Any other setting leaves the port missing, as an unreadable port setting does.
#pragma once

#include <string>

namespace hw::host {

enum class Charset { Cp437, Utf8, Invalid };

// The caller's character set from the setting's text (nullptr: unset).
Charset parse_charset(const char* setting);

struct PortWiring {
    enum class Kind {
        Device,
        Stdio,
        Telnet,
        Socket,
        Tcp,
        Door32,  // the socket the drop file hands over; none handed: the port is missing
        Invalid, // a setting the door cannot read: the port is missing
    };
    Kind kind = Kind::Invalid;
    std::string path;   // Device
    int fd = -1;        // Telnet, Socket
    std::string host;   // Tcp
    int tcp_port = 0;   // Tcp, 1-65535
    std::string text;   // the setting as written, for messages
    bool given = false; // the sysop set it (not unset, not empty)
    Charset charset = Charset::Cp437;

    // The caller is on one of the door's own standard descriptors, 0 to 2: then standard input
    // and output may belong to the caller and are no local console.
    bool uses_stdio() const;
};

// The wiring of COM(port+1), port 0 or 1, from the setting's text (nullptr: unset).
PortWiring parse_wiring(int port, const char* setting);
// The wiring of COM(port+1) from the environment, SCRAWLIX_CHARSET with it; ports other than 0
// and 1 are Invalid.
PortWiring port_wiring(int port);
// What one of the door's descriptors is, as the default wiring looks at standard input.
// Other: /dev/null, a regular file, any device that is no terminal.
enum class DescriptorKind { Closed, Terminal, Socket, Pipe, Other };
DescriptorKind descriptor_kind(int fd);

// The wiring of a port the drop file names without handing a socket over (DOOR.SYS,
// DORINFOn.DEF, CHAIN.TXT, a DOOR32.SYS of a serial call): the sysop's setting when there is
// one. Unset or empty, a socket or a pipe on the door's standard input is the caller's line as
// `stdio` (a BBS package on Linux that writes one of those files hands its door the caller
// there, over its own relay, which does any telnet); otherwise the serial port stays (a
// terminal there is a sysop trying the door by hand).
PortWiring unhanded_wiring(const PortWiring& setting, DescriptorKind standard_input);

// The wiring of a port whose drop file handed the caller over on socket `fd` (of the kind
// `handed`): the sysop's own setting when there is one (anything but unset, empty or door32),
// else telnet:N or socket:N; stdio for a handle of 0 to 2 that is no socket.
PortWiring handed_wiring(const PortWiring& setting, int fd, bool telnet, DescriptorKind handed);

} // namespace hw::host
