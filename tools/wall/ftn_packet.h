// The FidoNet-technology side of the wall's exchange: addresses, the configuration file beside
// the wall, and the type 2+ packets of echomail that carry marks to the network's tosser.
//
// A packet (type 2+, with the capability word of type 2+ set) is a 58-byte header, the packed
// messages one after another, and two zero bytes. Every number in it is little-endian. A packed
// message is its 14-byte head (type 2, the addresses' nodes and nets, attribute and cost), the
// date as 20 bytes ("DD Mon YY  HH:MM:SS" and NUL), then the names of the receiver and the
// sender and the subject, each ended by NUL (at most 35, 35 and 71 bytes before it), and the
// text ended by NUL. The text's lines end in CR; an echomail's text begins with its AREA: line
// and carries the kludges (lines that begin with byte 1) before its body, the tear line and
// the origin line after it.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace wall_tool::ftn {

struct Address {
    uint16_t zone = 0, net = 0, node = 0, point = 0;
    bool operator==(const Address&) const = default;
};
// "zone:net/node" or "zone:net/node.point", each a decimal of at most 65535 (an "@domain" after
// it is taken and passed over); false for anything else.
bool parse_address(const std::string& text, Address& a);
// "1:103/705", with ".point" only when the point is not 0.
std::string address_text(const Address& a);

// The file beside the wall, SKRIBO.FTN: lines "key = value"; blank lines and lines that begin
// with "#" or ";" are passed over.
inline constexpr const char* ConfigName = "SKRIBO.FTN";
struct Config {
    Address address;              // address: this system's
    std::string tag = "SCRAWLIX"; // tag: the echo's area tag
    std::string packets;          // packets: where the tosser takes local packets from
    std::string jam;              // jam: the echo's JAM base, without .jhr
    std::string origin;           // origin: the BBS's name for the origin line
    bool show_bbs = true;         // show-bbs: yes or no, remote marks signed with their BBS
    std::string password;         // password: the packet's, at most 8 characters
};
// Reads the configuration's text; gives "" or what is wrong with it, naming the line.
std::string parse_config(const std::string& text, Config& config);

// One mark as a message of the echo.
struct Outgoing {
    std::string from; // the signer, at most 35 bytes
    std::string text; // the mark
    uint32_t serial;  // its MSGID's serial
    std::time_t when; // when it is sent
};
inline constexpr size_t NameLimit = 35;
inline constexpr size_t SubjectLimit = 71;
inline constexpr size_t OriginLineLimit = 79;

// The whole packet from this system to itself (the tosser takes it as a local one): every
// message from the signer to "All" in the echo, with its MSGID, PID, CHRS and TZUTC kludges,
// a tear line and an origin line. `now` dates the packet.
std::string packet(const Config& config, const std::vector<Outgoing>& messages, std::time_t now);

// The time zone of the local time `when` as TZUTC gives it: "0100", "-0500".
std::string tzutc(std::time_t when);

} // namespace wall_tool::ftn
