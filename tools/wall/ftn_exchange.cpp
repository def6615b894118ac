#include "tools/wall/ftn_exchange.h"

#include "tools/wall/marks_text.h"

#include <algorithm>
#include <charconv>
#include <cstdio>

namespace wall_tool::ftn {

namespace {

constexpr const char* LedgerHead = "scrawlix ftn ledger 1";
constexpr size_t MsgIdLimit = 128;

std::vector<std::string> lines_of(const std::string& text, const char* ends) {
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t end = text.find_first_of(ends, pos);
        if (end == std::string::npos) end = text.size();
        lines.push_back(text.substr(pos, end - pos));
        pos = end + 1;
    }
    return lines;
}

bool begins(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// A signer's name as the wall shows it: no leading dashes, so the signature line is never a
// rule of dashes.
std::string name_of(const std::string& sender) {
    std::string n = held(sender, 4 * NameLimit);
    n.erase(0, n.find_first_not_of('-'));
    return held(n, NameLimit);
}

} // namespace

std::string held(const std::string& text, size_t limit) {
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 32 && b <= 126) out.push_back(c);
    }
    const size_t a = out.find_first_not_of(' ');
    if (a == std::string::npos) return {};
    out = out.substr(a, limit);
    out.erase(out.find_last_not_of(' ') + 1);
    return out;
}

std::string parse_ledger(const std::string& text, Ledger& ledger) {
    Ledger l;
    const std::vector<std::string> lines = lines_of(text, "\n");
    size_t number = 0;
    for (std::string line : lines) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        const std::string where = "line " + std::to_string(number) + ": ";
        if (number == 1) {
            if (line != LedgerHead) return where + "not a ledger of scrawlix-wall ftn";
            continue;
        }
        const size_t blank = line.find(' ');
        const std::string key = line.substr(0, blank);
        const std::string value = blank == std::string::npos ? "" : line.substr(blank + 1);
        if (key == "serial" || key == "sent") {
            uint64_t v = 0;
            const auto [end, ec] =
                std::from_chars(value.data(), value.data() + value.size(), v, 16);
            if (value.empty() || ec != std::errc() || end != value.data() + value.size() ||
                (key == "serial" && v > 0xffffffffu))
                return where + "not a hexadecimal number";
            if (key == "serial")
                l.serial = uint32_t(v);
            else
                l.sent.insert(v);
        } else if (key == "took") {
            if (value.empty() || value.size() > MsgIdLimit) return where + "not a MSGID";
            l.took.insert(value);
        } else {
            return where + "no entry \"" + held(key, 20) + "\"";
        }
    }
    if (lines.empty() || lines[0].rfind(LedgerHead, 0) != 0)
        return "not a ledger of scrawlix-wall ftn";
    ledger = l;
    return {};
}

std::string ledger_text(const Ledger& ledger) {
    std::string out = std::string(LedgerHead) + "\r\n";
    char buf[32];
    std::snprintf(buf, sizeof buf, "serial %08x\r\n", unsigned(ledger.serial));
    out += buf;
    for (const uint64_t h : ledger.sent) {
        std::snprintf(buf, sizeof buf, "sent %016llx\r\n", static_cast<unsigned long long>(h));
        out += buf;
    }
    for (const std::string& id : ledger.took) out += "took " + id + "\r\n";
    return out;
}

uint32_t next_serial(Ledger& ledger, std::time_t now) {
    const uint32_t clock = uint32_t(uint64_t(now) & 0xffffffffu);
    ledger.serial = clock > ledger.serial ? clock : ledger.serial + 1;
    return ledger.serial;
}

Incoming incoming(const JamMessage& m) {
    Incoming in;
    const std::string id = held(m.msgid, MsgIdLimit);
    in.has_address = parse_address(id.substr(0, id.find(' ')), in.from);
    in.name = name_of(m.sender);
    for (const std::string& line : lines_of(m.text, "\r\n")) {
        if (begins(line, " * Origin: ")) {
            std::string o = line.substr(11);
            const size_t open = o.rfind(" (");
            if (open != std::string::npos) o.erase(open);
            in.bbs = held(o, OriginLineLimit);
            continue;
        }
        if (!in.text.empty() || line.empty() || line[0] == '\x01' || begins(line, "AREA:") ||
            begins(line, "SEEN-BY:") || line == "---" || begins(line, "--- "))
            continue;
        in.text = held(line, MarkLimit);
    }
    return in;
}

std::string signature(const Incoming& in, bool show_bbs) {
    std::string s = in.name;
    if (show_bbs && !in.bbs.empty()) {
        // "-", the name, " (", the BBS, ")": the BBS's name gives way first.
        const size_t room =
            SignatureLineLimit > s.size() + 4 ? SignatureLineLimit - s.size() - 4 : 0;
        const std::string bbs = held(in.bbs, room);
        if (!bbs.empty()) s += " (" + bbs + ")";
    }
    return s;
}

std::vector<scroll::Mark> unsent(const std::vector<scroll::Mark>& marks, Ledger& ledger) {
    std::vector<scroll::Mark> out;
    for (const scroll::Mark& m : marks)
        if (ledger.sent.insert(mark_hash(m.bytes)).second) out.push_back(m);
    return out;
}

Importer::Importer(const Config& config, const std::vector<scroll::Mark>& present, Ledger& ledger)
    : config_(config), ledger_(ledger) {
    for (const scroll::Mark& m : present) on_wall_.insert({m.text, m.signer});
}

void Importer::offer(const JamMessage& m) {
    const std::string id = held(m.msgid, MsgIdLimit);
    const Incoming in = incoming(m);
    if (id.empty() || !in.has_address) {
        ++count.empty;
        return;
    }
    if (in.from == config_.address) {
        ++count.own;
        return;
    }
    if (ledger_.took.count(id) != 0 || offered_.count(id) != 0) return;
    if (marks_.size() >= RunLimit) {
        ++left;
        return;
    }
    if (in.text.empty() || in.name.empty()) {
        ledger_.took.insert(id);
        ++count.empty;
        return;
    }
    const std::string signer = signature(in, config_.show_bbs);
    // The same mark may be on this wall already: its own copy, or one taken before the ledger
    // knew it, signed with or without the BBS's name.
    if (on_wall_.count({in.text, signer}) != 0 || on_wall_.count({in.text, in.name}) != 0 ||
        on_wall_.count({in.text, signature(in, true)}) != 0) {
        ledger_.took.insert(id);
        ++count.present;
        return;
    }
    on_wall_.insert({in.text, signer});
    offered_.insert(id);
    marks_.push_back({in.text, signer, id});
}

void Importer::added(const NewMark& m) {
    ledger_.took.insert(m.id);
    ledger_.sent.insert(mark_hash(scroll::mark_bytes(m.text, m.signer)));
    ++count.added;
}

} // namespace wall_tool::ftn
