// Telnet on a caller's line: hw::TelnetFilter between the socket and the door, as a LineFilter.
// What comes in loses its telnet commands before a byte reaches the receive ring, and the
// filter's answers go back between whole pieces of the door's output; what the door sends has
// every 255 doubled. A buffer the line writes in slices is cut only between whole commands and
// pairs (whole_part), so no write ends inside IAC IAC. Answers not sent yet are merged, so a
// caller who repeats requests is owed each option's latest answer once (merge_replies).
#pragma once

#include "hw/host/line/descriptor_line.h"
#include "hw/machine/telnet_filter.h"

#include <vector>

namespace hw::host {

class TelnetLineFilter : public LineFilter {
public:
    void received(const uint8_t* bytes, size_t n, std::string& data, std::string& reply) override;
    void sending(const uint8_t* bytes, size_t n, std::string& out) override;
    size_t whole_part(const uint8_t* bytes, size_t n, size_t most) const override;
    // Of the negotiations owed only the latest about each option and side (TelnetFilter's
    // merge_answers), so what a caller who never reads is owed stays under 2 KB.
    void merge_replies(std::string& owed, const std::string& reply) const override;

private:
    TelnetFilter telnet_;
    TelnetFilter::Received in_; // the receiver's
    std::vector<uint8_t> out_;  // the main line's
};

} // namespace hw::host
