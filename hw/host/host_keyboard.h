// The sysop's keyboard on Linux: the console device's bytes, decoded into PC key words. While
// the console has no device (headless, or dark during start-up) no key ever comes.
#pragma once

#include "hw/host/keydecode.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <optional>

namespace hw {

class HostConsole;

class HostKeyboard : public Keyboard {
public:
    explicit HostKeyboard(HostConsole& console);
    uint16_t peek() override;
    uint16_t take() override;

    // The descriptor keys come from, for waiting on; -1 when none (headless, or hung up).
    int fd();
    // The device hung up or failed: what it still holds is read, then it is left alone.
    void hang_up();
    // When a pending ESC or partial sequence becomes a key by itself; nothing when none waits.
    std::optional<int64_t> deadline() const { return decoder_.deadline(); }

private:
    HostConsole& console_;
    unsigned generation_;
    host::KeyDecoder decoder_;
    void pump();
    int64_t last_read_ms_ = -1;
};

} // namespace hw
