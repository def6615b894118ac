#include "scrawlix/machine/serial.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <atomic>

namespace hw {

void ReceiveRing::reset() {
    std::lock_guard<std::mutex> hold(mutex_);
    write_ = read_ = 0;
    positions_moved();
}

void ReceiveRing::put(const uint8_t* bytes, size_t n) {
    std::lock_guard<std::mutex> hold(mutex_);
    for (size_t i = 0; i < n; ++i) {
        buf_[write_] = bytes[i];
        write_ = (write_ + 1) % Size;
        // Equal positions mean empty, so a full ring gives up its oldest unread byte.
        if (write_ == read_) read_ = (read_ + 1) % Size;
    }
    positions_moved();
}

int ReceiveRing::take() {
    std::lock_guard<std::mutex> hold(mutex_);
    if (write_ == read_) return -1;
    int byte = buf_[read_];
    read_ = (read_ + 1) % Size;
    positions_moved();
    return byte;
}

int ReceiveRing::peek() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return write_ == read_ ? -1 : buf_[read_];
}

bool ReceiveRing::empty() const {
    return !unread_.load(std::memory_order_acquire);
}

size_t ReceiveRing::count() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return (write_ + Size - read_) % Size;
}

int ReceiveRing::peek_past_nuls() {
    if (!unread_.load(std::memory_order_acquire)) return -1;
    std::lock_guard<std::mutex> hold(mutex_);
    while (write_ != read_ && buf_[read_] == 0) read_ = (read_ + 1) % Size;
    positions_moved();
    return write_ == read_ ? -1 : buf_[read_];
}

namespace {
ReceiveRing ring;
bool port_open = false;
int port_number = 0;
int32_t port_rate = 0;
void (*lost_carrier_exit)() = nullptr;
void (*held_send_check)(int64_t) = nullptr;
// Read by the line's sender thread too.
std::atomic<bool> held_given_up{false};
bool in_held_check = false;
bool ending_begun = false;
// The ending began with the caller still there: a hang-up from then on does not change it.
bool ending_kept = false;

bool rate_in_table(int32_t rate) {
    // The UART's divisors of 115200; 57600 and 115200 are what BBS packages on Linux lock
    // their ports at.
    static const int32_t rates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};
    for (int32_t r : rates)
        if (r == rate) return true;
    return false;
}
} // namespace

ReceiveRing& receive_ring() {
    return ring;
}
void set_lost_carrier_exit(void (*exit_routine)()) {
    lost_carrier_exit = exit_routine;
}
bool serial_is_open() {
    return port_open;
}

void set_held_send_check(void (*check)(int64_t held_ms)) {
    held_send_check = check;
}

void give_up_held_sends() {
    held_given_up = true;
}

void begin_line_ending() {
    give_up_held_sends();
    if (ending_begun) return; // LEAVE after a notice: the ending that began goes on
    ending_begun = true;
    Line* line = machine().line;
    ending_kept = port_open && line && line->carrier();
}

bool held_sends_given_up() {
    return held_given_up.load();
}

bool line_ending_begun() {
    return ending_begun;
}

bool held_send_may_wait(int64_t held_ms) {
    // A line whose carrier went while the send waited (a hang-up the line itself cannot see
    // from its descriptors) holds it no longer.
    if (Line* line = machine().line; port_open && line && !line->carrier()) return false;
    // The check's own output may be held in turn; that wait does not check again.
    if (!held_given_up && held_ms >= 1000 && held_send_check && !in_held_check) {
        struct Checking {
            Checking() { in_held_check = true; }
            ~Checking() { in_held_check = false; } // also when the session ends from inside
        } checking;
        held_send_check(held_ms);
    }
    return !held_given_up;
}

void watch_carrier() {
    if (port_open) CDCHECK();
}

bool carrier_needs_looks() {
    Line* line = machine().line;
    return port_open && line && line->has_rate();
}

void serial_flush() {
    if (port_open) machine().line->flush();
}

void serial_reset() {
    port_open = false;
    port_number = 0;
    port_rate = 0;
    ring.reset();
    held_given_up = false;
    in_held_check = false;
    ending_begun = false;
    ending_kept = false;
}

void hand_socket(int port, int descriptor, bool telnet) {
    if (Line* line = machine().line) line->handed_socket(port, descriptor, telnet);
}

} // namespace hw

int COMOPEN(int port, int32_t rate, int irq, int /*base*/) {
    hw::port_number = port;
    hw::port_rate = rate;
    hw::ring.reset();
    hw::held_given_up = false;
    if (port == 2 || port == 3) {
        if (irq < 2 || irq > 7) return ComNoPort;
    } else if (port != 0 && port != 1) {
        return ComNoPort;
    }
    hw::Line* line = hw::machine().line;
    if (!line) return ComNoPort;
    bool opened = line->open(port, [](const uint8_t* bytes, size_t n) { hw::ring.put(bytes, n); });
    if (!opened) return ComNoPort;
    hw::port_open = true;
    return ComOk;
}

int COMPARAMS(int parity, int data_bits) {
    if (parity < 0 || parity > 1 || data_bits < 5 || data_bits > 8) return ComBadParam;
    if (COMPROBE()) return ComNoPort;
    hw::Line* line = hw::machine().line;
    // A line without a rate of its own (a pseudo-terminal, standard input and output) runs at
    // whatever rate the BBS wrote, 0 and blanks included; only a UART needs one of its table.
    if (line->has_rate() && !hw::rate_in_table(hw::port_rate)) return ComBadParam;
    if (!line->set_format(hw::port_rate, parity, data_bits)) return ComNoPort;
    return ComOk;
}

void COMCLOSE() {
    if (!hw::port_open) return;
    hw::port_open = false;
    hw::machine().line->close();
}

void CDCHECK() {
    hw::Line* line = hw::machine().line;
    if (line && line->carrier()) return;
    // An ending that began with the caller there runs to its end: what it still sends to a line
    // that has gone since is dropped.
    if (hw::ending_kept) return;
    if (hw::lost_carrier_exit) hw::lost_carrier_exit();
    hw::end_process(hw::Ending::LostCarrier);
}

void COMPUTCH(int byte) {
    if (!hw::port_open) return;
    CDCHECK();
    uint8_t b = static_cast<uint8_t>(byte);
    // A line that went away while it held the byte back is a lost carrier now, not at the
    // next send.
    if (!hw::machine().line->send(&b, 1)) CDCHECK();
}

void COMWRITE(const std::string& text) {
    if (!hw::port_open) return;
    CDCHECK();
    if (!hw::machine().line->send(reinterpret_cast<const uint8_t*>(text.data()), text.size()))
        CDCHECK();
}

int COMGETCH() {
    if (!hw::port_open) return -1;
    CDCHECK();
    return hw::ring.take();
}

int COMEMPTY() {
    return hw::ring.empty() ? 1 : 0;
}

int PEEKINPUT() {
    if (uint16_t word = hw::machine().keyboard->peek()) return word & 0xFF;
    // A NUL is never a key (telnet sends Enter as CR NUL): left at the head of the ring it
    // would hide a Ctrl-K or Ctrl-X behind it from every abort check.
    const int byte = hw::ring.peek_past_nuls();
    return byte < 0 ? 0 : byte;
}

int COMPROBE() {
    if (!hw::port_open) return 1;
    return hw::machine().line->answers() ? 0 : 1;
}
