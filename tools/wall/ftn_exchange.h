// The wall's exchange with an echo of a FidoNet-technology network: marks left on this wall
// go out as echomail packets for the sysop's tosser; messages the tosser filed in the echo's
// JAM base come in as marks.
//
// What has gone out and come in is kept in the ledger SKRIBO.FTL beside the wall, CR LF lines:
//   scrawlix ftn ledger 1
//   serial 5f3a9b2c            the last MSGID serial given
//   sent 0123456789abcdef      a mark that has gone out, or came in (mark_hash of its bytes)
//   took 2:201/128 5f3a9b2c    a message's MSGID that was read from the base
// A mark is known by its bytes, so it stays known when the sample SCROLL moves marks to the
// archive and when remove and restore take it off and put it back. The ledger is written whole
// as a new file renamed over the old one, after the packet or the marks it counts are on the
// disk: a stop in between sends or takes a mark again, and a mark that is already on the wall
// is never added twice.
#pragma once

#include "tools/scroll/wall_marks.h"
#include "tools/wall/ftn_jam.h"
#include "tools/wall/ftn_packet.h"

#include <cstdint>
#include <ctime>
#include <set>
#include <string>
#include <vector>

namespace wall_tool::ftn {

inline constexpr const char* LedgerName = "SKRIBO.FTL";
inline constexpr size_t MarkLimit = 70;
// One screen row: a signature line with the BBS's name never wraps.
inline constexpr size_t SignatureLineLimit = 79;

struct Ledger {
    uint32_t serial = 0;
    std::set<uint64_t> sent;
    std::set<std::string> took;
};
// Gives "" or what is wrong with the text.
std::string parse_ledger(const std::string& text, Ledger& ledger);
std::string ledger_text(const Ledger& ledger);
// The next MSGID serial: never one given before, and from the clock where it is ahead, so a
// ledger made again starts past the serials of the old one.
uint32_t next_serial(Ledger& ledger, std::time_t now);

// Text as a caller could have typed it: only the bytes 32 to 126, at most `limit` of them, the
// blanks at both ends removed.
std::string held(const std::string& text, size_t limit);

// What of a message of the echo becomes a mark.
struct Incoming {
    std::string text; // the mark; empty: the message has none
    std::string name; // the signer
    std::string bbs;  // the BBS's name from the origin line
    Address from;     // its MSGID's address
    bool has_address = false;
};
Incoming incoming(const JamMessage& m);
// The signature (without its "-") for an incoming mark: the name, and the BBS's in brackets
// when asked for, cut so the signature line keeps to SignatureLineLimit.
std::string signature(const Incoming& in, bool show_bbs);

// The marks of the wall that go out now, in their order; each is added to ledger.sent.
std::vector<scroll::Mark> unsent(const std::vector<scroll::Mark>& marks, Ledger& ledger);

// What an import run did.
struct ImportCount {
    int added = 0;      // marks put on the wall
    int present = 0;    // marks that were on the wall already
    int own = 0;        // this system's own messages
    int empty = 0;      // messages without a mark or a MSGID
    int64_t broken = 0; // messages of the base passed over as broken
};
// A mark to add: its text and its signature without the "-".
struct NewMark {
    std::string text, signer;
    std::string id; // its message's MSGID
};
// Takes the messages of the base one at a time: those new to the ledger and not this system's
// become marks to add, except those whose text and name stand on the wall already (each wall
// mark's text and signer, as given). A message that gives no mark to add goes into ledger.took
// at once; `added` puts a mark's message there, and the mark into ledger.sent, once the mark is
// on the wall. At most RunLimit marks are taken in one run; the messages after them are
// left for the next.
class Importer {
public:
    static constexpr size_t RunLimit = 1000;
    Importer(const Config& config, const std::vector<scroll::Mark>& present, Ledger& ledger);
    void offer(const JamMessage& m);
    void added(const NewMark& m);
    const std::vector<NewMark>& marks() const { return marks_; }
    ImportCount count;
    int64_t left = 0; // messages left for the next run

private:
    const Config& config_;
    Ledger& ledger_;
    std::set<std::pair<std::string, std::string>> on_wall_;
    std::set<std::string> offered_; // the MSGIDs of the marks to add
    std::vector<NewMark> marks_;
};

} // namespace wall_tool::ftn
