#include "tools/wall/ftn_packet.h"

#include "scrawlix_version.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace wall_tool::ftn {

namespace {

bool number16(const std::string& text, size_t from, size_t to, uint16_t& n) {
    if (from >= to || to - from > 5) return false;
    unsigned v = 0;
    const auto [end, ec] = std::from_chars(text.data() + from, text.data() + to, v);
    if (ec != std::errc() || end != text.data() + to || v > 65535) return false;
    n = uint16_t(v);
    return true;
}

std::string trimmed(const std::string& s) {
    const size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos) return {};
    const size_t b = s.find_last_not_of(" \t\r");
    return s.substr(a, b - a + 1);
}

void put16(std::string& out, unsigned v) {
    out.push_back(char(v & 0xff));
    out.push_back(char((v >> 8) & 0xff));
}

// A name or subject field: its bytes up to `limit`, NUL ended.
void put_field(std::string& out, const std::string& text, size_t limit) {
    std::string t = text.substr(0, std::min(limit, text.find('\0')));
    out += t;
    out.push_back('\0');
}

std::tm local(std::time_t when) {
    std::tm tm{};
    localtime_r(&when, &tm);
    return tm;
}

} // namespace

bool parse_address(const std::string& text, Address& a) {
    const std::string t = text.substr(0, text.find('@'));
    const size_t colon = t.find(':'), slash = t.find('/');
    if (colon == std::string::npos || slash == std::string::npos || slash < colon) return false;
    const size_t dot = t.find('.', slash);
    Address r;
    if (!number16(t, 0, colon, r.zone) || !number16(t, colon + 1, slash, r.net) ||
        !number16(t, slash + 1, dot == std::string::npos ? t.size() : dot, r.node))
        return false;
    if (dot != std::string::npos && !number16(t, dot + 1, t.size(), r.point)) return false;
    if (r.zone == 0) return false;
    a = r;
    return true;
}

std::string address_text(const Address& a) {
    std::string s =
        std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
    if (a.point != 0) s += "." + std::to_string(a.point);
    return s;
}

std::string parse_config(const std::string& text, Config& config) {
    Config c;
    bool have_address = false;
    size_t pos = 0;
    for (int number = 1; pos < text.size(); ++number) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return where + "no \"key = value\"";
        const std::string key = trimmed(line.substr(0, eq)), value = trimmed(line.substr(eq + 1));
        for (const char ch : value)
            if (static_cast<unsigned char>(ch) < 32 || ch == 127)
                return where + "a control byte in the value";
        if (key == "address") {
            if (!parse_address(value, c.address))
                return where + "the address is not zone:net/node or zone:net/node.point";
            have_address = true;
        } else if (key == "tag") {
            if (value.empty() || value.size() > 60 ||
                !std::all_of(value.begin(), value.end(),
                             [](char ch) { return ch > 32 && ch < 127 && ch != ':'; }))
                return where + "the tag must be 1 to 60 printable characters without blanks";
            c.tag = value;
        } else if (key == "packets") {
            c.packets = value;
        } else if (key == "jam") {
            c.jam = value;
        } else if (key == "origin") {
            c.origin = value;
        } else if (key == "show-bbs") {
            if (value == "yes")
                c.show_bbs = true;
            else if (value == "no")
                c.show_bbs = false;
            else
                return where + "show-bbs is yes or no";
        } else if (key == "password") {
            if (value.size() > 8) return where + "a packet password has at most 8 characters";
            c.password = value;
        } else {
            return where + "no key \"" + key + "\"";
        }
    }
    if (!have_address) return "no address (address = zone:net/node)";
    config = c;
    return {};
}

std::string tzutc(std::time_t when) {
    const std::tm tm = local(when);
    long offset = tm.tm_gmtoff / 60;
    const bool west = offset < 0;
    if (west) offset = -offset;
    offset %= 100 * 60;
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s%02ld%02ld", west ? "-" : "", offset / 60, offset % 60);
    return buf;
}

std::string packet(const Config& config, const std::vector<Outgoing>& messages, std::time_t now) {
    const Address& a = config.address;
    std::string out;
    const std::tm t = local(now);
    // A point sends with its net as -1 and the real net in AuxNet, as type 2+ says.
    const unsigned net = a.point != 0 ? 0xffff : a.net;
    put16(out, a.node);                     // origNode
    put16(out, a.node);                     // destNode
    put16(out, unsigned(t.tm_year + 1900)); // year
    put16(out, unsigned(t.tm_mon));         // month, 0 to 11
    put16(out, unsigned(t.tm_mday));        // day
    put16(out, unsigned(t.tm_hour));        // hour
    put16(out, unsigned(t.tm_min));         // minute
    put16(out, unsigned(std::min(t.tm_sec, 59)));
    put16(out, 0);             // baud
    put16(out, 2);             // packet type
    put16(out, net);           // origNet
    put16(out, net);           // destNet
    out.push_back(char(0xfe)); // product code, low byte: none registered
    out.push_back(char(1));    // revision, major
    std::string password = config.password.substr(0, 8);
    password.resize(8, '\0');
    out += password;
    put16(out, a.zone);                   // QOrigZone
    put16(out, a.zone);                   // QDestZone
    put16(out, a.point != 0 ? a.net : 0); // AuxNet
    put16(out, 0x0100);                   // the capability word, byte-swapped
    out.push_back(char(0));               // product code, high byte
    out.push_back(char(1));               // revision, minor
    put16(out, 0x0001);                   // the capability word: type 2+
    put16(out, a.zone);                   // origZone
    put16(out, a.zone);                   // destZone
    put16(out, a.point);                  // origPoint
    put16(out, a.point);                  // destPoint
    out.append(4, '\0');                  // product data

    static constexpr const char* Months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::string me = address_text(a);
    for (const Outgoing& m : messages) {
        put16(out, 2);
        put16(out, a.node);
        put16(out, a.node);
        put16(out, a.net);
        put16(out, a.net);
        put16(out, 0); // attribute
        put16(out, 0); // cost
        const std::tm w = local(m.when);
        char date[64];
        std::snprintf(date, sizeof date, "%02d %s %02d  %02d:%02d:%02d", w.tm_mday,
                      Months[w.tm_mon % 12], w.tm_year % 100, w.tm_hour, w.tm_min,
                      std::min(w.tm_sec, 59));
        out.append(date, 19);
        out.push_back('\0');
        put_field(out, "All", NameLimit);
        put_field(out, m.from, NameLimit);
        put_field(out, m.text, SubjectLimit);

        char serial[16];
        std::snprintf(serial, sizeof serial, "%08x", unsigned(m.serial));
        out += "AREA:" + config.tag + "\r";
        out += "\x01MSGID: " + me + " " + serial + "\r";
        out += "\x01PID: scrawlix-wall " SCRAWLIX_VERSION "\r";
        out += "\x01"
               "CHRS: CP437 2\r";
        out += "\x01TZUTC: " + tzutc(m.when) + "\r";
        out += m.text + "\r";
        out += "\r--- scrawlix-wall\r";
        // The origin line's name is cut so the line keeps to its 79 characters.
        const std::string tail = " (" + me + ")";
        const std::string head = " * Origin: ";
        const size_t room = OriginLineLimit - std::min(OriginLineLimit, head.size() + tail.size());
        out += head + config.origin.substr(0, room) + tail + "\r";
        out.push_back('\0');
    }
    put16(out, 0); // the end of the packet
    return out;
}

} // namespace wall_tool::ftn
