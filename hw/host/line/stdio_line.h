// The caller on the door's standard input and output, as BBS packages start native doors: a
// pseudo-terminal, a pipe pair or a socket.
//
// Standard input and output are open file descriptions the door shares with the BBS, so the
// line never changes them: a terminal or a pipe is opened anew through /proc/self/fd (the
// line's own description, non-blocking), a socket is read and written with MSG_DONTWAIT. Only
// where /proc cannot give one is the shared description made non-blocking, and then put back
// as it was at the close. A terminal gets raw mode (the door's start set it already) and, at
// the close, the settings the door found at its start; a pipe or a socket has no settings,
// which is no failure.
//
// There is no rate of its own here and no modem line: any rate is taken, none is set, and the
// carrier is gone when the line hangs up (end of input, EIO, EPIPE). The line is missing when
// standard input or output is closed.
#pragma once

#include "hw/host/line/descriptor_line.h"

#include <termios.h>

namespace hw::host {

class StdioLine : public DescriptorLine {
public:
    StdioLine() = default;
    ~StdioLine() override;

    // A terminal still gives its settings; pipes and sockets always answer.
    bool answers() override;

protected:
    bool attach(int port, LineEnds& ends) override;
    void detach() override;
    void discard_output() override;

private:
    // One of the line's two descriptors, as taken from standard input or output.
    struct End {
        int fd = -1;
        int shared = -1;        // the standard descriptor it came from
        int restore_flags = -1; // the shared description's flags to put back, -1 when untouched
    };
    End in_, out_;
    bool one_descriptor_ = false; // input and output are the same device, one descriptor
    int terminal_ = -1;           // the descriptor the terminal settings are kept on
    termios saved_{};

    bool take(int shared, int access, bool socket, End& end);
    void give_back(End& end);
};

} // namespace hw::host
