// The echo's messages as they stand in its JAM base, read for the wall's import. Every byte of
// the base comes from the network: each length and offset is held against the files' sizes and
// against fixed caps, a broken message is passed over and counted, never trusted, and the CRCs
// the header keeps are not looked at (some tossers write them wrong).
//
// The base is two files beside each other: NAME.jhr, a 1024-byte head ("JAM" and NUL first)
// and then one header a message, each 76 bytes ("JAM" and NUL, the revision, the length of the
// subfields that follow it, the message's attributes, where its text lies in NAME.jdt and how
// long it is, and more), followed by its subfields (an identifier of two 16-bit halves, a
// 32-bit length, the data); and NAME.jdt, the texts, lines ended by CR.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace wall_tool::ftn {

struct JamMessage {
    std::string sender; // the SENDERNAME subfield
    std::string msgid;  // the MSGID subfield: "1:103/705 5f3a9b2c"
    std::string origin; // the OADDRESS subfield
    std::string text;   // its text, lines ended by CR
};

struct JamRead {
    int64_t messages = 0; // handed over, in the base's order; deleted ones are left out
    int64_t broken = 0;   // messages passed over as broken
    std::string problem;  // what made the base unreadable, or ""
};
using JamVisitor = std::function<void(const JamMessage&)>;

// The caps on what one message may take: a mark's message is far smaller.
inline constexpr uint32_t SubfieldsLimit = 64 * 1024;
inline constexpr uint32_t TextLimit = 16 * 1024;
inline constexpr size_t FieldLimit = 1024;

// Reads the base `path` (NAME, without .jhr), handing each message to `visit` in turn, so a base
// of any size takes the memory of one message. A base that is missing gives no message and no
// problem (the tosser has filed nothing yet).
JamRead read_jam(const std::string& path, const JamVisitor& visit);
// The same over the two files' bytes, for tests and the fuzz target.
JamRead read_jam_bytes(const std::string& jhr, const std::string& jdt, const JamVisitor& visit);

} // namespace wall_tool::ftn
