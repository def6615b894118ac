// Where the sysop's console is: the device the local screen's frames are written to and the
// sysop's key bytes come from. The sysop's own terminal is one; nobody (headless) is none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hw::host {

class ConsoleDevice {
public:
    virtual ~ConsoleDevice() = default;
    // The descriptor key bytes are read from (never waiting); -1 when keys come from nowhere.
    virtual int in_fd() const = 0;
    // All the bytes, in one write where the device takes them; false once it is gone, after
    // which nothing more is written.
    virtual bool write_all(const std::string& bytes) = 0;
    virtual bool gone() const = 0;
    // The device's size in character cells; false when it has none to tell.
    virtual bool size(int& rows, int& cols) const = 0;
    // Key bytes that came, never waiting: how many were put in `buf` (0: none now), or -1 once
    // the device gives no more (closed, failed). By default a read of in_fd().
    virtual long read_keys(uint8_t* buf, size_t n);
};

} // namespace hw::host
