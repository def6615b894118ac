// The bytes a terminal sends for its keys, turned into PC keyboard words. Pure: bytes and the
// time they came go in, words come out; it never reads a clock or a file itself.
//
// Understood: the sequences of xterm, tmux, screen, rxvt/urxvt and the Linux console for the
// function keys F1-F12 and the cursor block, with their Shift, Ctrl and Alt forms; ESC before
// another key as Alt; UTF-8 characters that code page 437 has. Anything else is dropped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace hw::host {

class KeyDecoder {
public:
    // How long an ESC (or the start of a sequence) waits for the rest before it counts as
    // typed on its own. Terminals send a whole sequence in one write, so 50 ms is plenty even
    // over a slow link, and short enough that a lone ESC feels immediate.
    static constexpr int64_t EscTimeoutMs = 50;
    // Words decoded but not yet taken; further keys are dropped, as the PC's keyboard buffer
    // drops keys when it is full.
    static constexpr size_t MaxWaiting = 256;

    // One byte from the terminal, received at now_ms (any clock that never steps).
    void feed(uint8_t byte, int64_t now_ms);
    void feed(const uint8_t* bytes, size_t n, int64_t now_ms) {
        for (size_t i = 0; i < n; ++i) feed(bytes[i], now_ms);
    }
    // Settles a pending ESC or partial sequence whose time is up.
    void tick(int64_t now_ms);
    // When the pending ESC or partial sequence must be settled by tick; nothing when none is
    // pending. Any time may be a deadline, also one below zero.
    std::optional<int64_t> deadline() const;

    // The oldest decoded word; false when none waits. Never gives the word 0.
    bool peek(uint16_t& word) const;
    bool pop(uint16_t& word);
    size_t waiting() const { return words_.size(); }

private:
    enum class State {
        Ground,
        Esc,        // ESC
        EscEsc,     // ESC ESC: a second ESC, or Alt before a sequence
        Csi,        // ESC [ ...
        CsiBracket, // ESC [ [ (Linux console F1-F5)
        Ss3,        // ESC O ...
        Skip,       // an over-long sequence, dropped up to its final byte
        Utf8,       // inside a multibyte character
    };
    static constexpr size_t MaxParamBytes = 16;

    State state_ = State::Ground;
    bool alt_ = false; // the sequence under way came after an extra ESC
    uint8_t params_[MaxParamBytes] = {};
    size_t nparams_ = 0;
    char32_t utf8_ = 0;
    int utf8_left_ = 0, utf8_len_ = 0;
    int64_t last_byte_ms_ = 0;
    std::deque<uint16_t> words_;

    void emit(uint16_t word);
    void ground(uint8_t byte);
    void finish_csi(uint8_t final);
    void finish_ss3(uint8_t final);
    void finish_utf8();
    // Ends the sequence under way with a byte that cannot belong to it; the byte then counts
    // on its own.
    void abandon(uint8_t byte);
};

} // namespace hw::host
