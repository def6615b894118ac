// The wall's JAM reader (tools/wall/ftn_jam) and the import's choice of marks on a base from
// the network.
//
// Input: the first two bytes (little-endian) are how many of the rest form the header file
// NAME.jhr (its 1024-byte head given first, so the fuzzer need not find the signature); the
// rest is the text file NAME.jdt.
//
// Checked: every message handed over keeps to the reader's caps, every mark the import would
// add is what a caller could have typed (bytes 32 to 126, at most 70 of them, a signature line
// of at most 79 that is never a rule of dashes), and no message is taken twice.
#include "tools/wall/ftn_exchange.h"
#include "tools/wall/ftn_jam.h"

#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

bool typed(const std::string& s, size_t limit) {
    if (s.size() > limit) return false;
    for (const char c : s)
        if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const size_t split = std::min<size_t>(size - 2, size_t(data[0] | data[1] << 8));
    std::string jhr = std::string("JAM\0", 4) + std::string(1020, '\0');
    jhr.append(reinterpret_cast<const char*>(data) + 2, split);
    const std::string jdt(reinterpret_cast<const char*>(data) + 2 + split, size - 2 - split);

    using namespace wall_tool::ftn;
    Config config;
    require(parse_config("address = 1:1/1\n", config).empty());
    Ledger ledger;
    Importer importer(config, {}, ledger);
    const JamRead r = read_jam_bytes(jhr, jdt, [&](const JamMessage& m) {
        require(m.text.size() <= TextLimit);
        require(m.sender.size() <= FieldLimit && m.msgid.size() <= FieldLimit);
        importer.offer(m);
    });
    require(r.problem.empty());
    std::set<std::string> ids;
    for (const NewMark& m : importer.marks()) {
        require(!m.text.empty() && typed(m.text, MarkLimit));
        require(!m.signer.empty() && typed(m.signer, SignatureLineLimit - 1));
        require(m.signer[0] != '-');
        require(ids.insert(m.id).second);
    }
    return 0;
}
