// A caller whose terminal speaks UTF-8 (SCRAWLIX_CHARSET=utf-8): the line's one translation
// between the door's code page 437 and the caller's UTF-8 (hw/machine/utf8_translation.h), as
// a LineFilter around the protocol the line speaks (telnet) or none.
//
// - What comes in: the inner filter first (telnet's commands leave, IAC IAC is one 255), then
//   the caller's UTF-8 becomes code page 437 for the receive ring; the inner filter's answers
//   go back as they are.
// - What goes out: the door's bytes become UTF-8 first, then the inner filter escapes them
//   (telnet doubles 255, of which UTF-8 has none).
// - A buffer the line writes in slices is cut where the inner filter allows and never inside a
//   character.
// The two directions share nothing, so the receiver and the sender may use them at once.
#pragma once

#include "hw/host/line/descriptor_line.h"
#include "hw/machine/utf8_translation.h"

#include <memory>
#include <string>

namespace hw::host {

class CharsetLineFilter : public LineFilter {
public:
    // `inner`: the protocol spoken on the line, or nullptr for raw bytes.
    explicit CharsetLineFilter(std::unique_ptr<LineFilter> inner) : inner_(std::move(inner)) {}

    void received(const uint8_t* bytes, size_t n, std::string& data, std::string& reply) override;
    void sending(const uint8_t* bytes, size_t n, std::string& out) override;
    size_t whole_part(const uint8_t* bytes, size_t n, size_t most) const override;

private:
    std::unique_ptr<LineFilter> inner_;
    Utf8ToCp437 in_;        // the receiver's
    std::string unwrapped_; // the receiver's: what the inner filter let through
    Cp437ToUtf8 out_;       // the main line's
    std::string utf8_;      // the main line's: the translation, for the inner filter
};

} // namespace hw::host
