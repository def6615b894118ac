// The readers of DOOR32.SYS, DORINFO1.DEF and CHAIN.TXT (kit/dropfile) through READDROP, on a
// file of the scripted machine's files.
//
// Input: the first byte picks the kind (its value modulo 3: DOOR32.SYS, DORINFO1.DEF,
// CHAIN.TXT); the rest, expanded (fuzz::expand), is the file.
//
// Checked: READDROP gives 0 or raises error 62 (a broken drop file) and nothing else; 62 for a
// file of fewer lines than its kind needs (11, 12, 31); read, the port is 0-9 and the session is
// local exactly when it is 0, the graphics mode is 0 or 1, the names are in proper case, and
// for DOOR32.SYS the comm type is 0-2 and the port 0 exactly for comm type 0.
#include "support/fuzz_support.h"
#include "support/harness.h"
#include "support/scratch.h"

#include "scrawlix/dropfile.h"
#include "scrawlix/initdoor.h"
#include "scrawlix/session.h"

#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool proper_case(const std::string& s) {
    if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') return false;
    for (size_t i = 1; i < s.size(); ++i)
        if (s[i] >= 'A' && s[i] <= 'Z') return false;
    return true;
}

struct Kind {
    const char* name;
    size_t least; // lines
};
constexpr Kind Kinds[] = {{"DOOR32.SYS", 11}, {"DORINFO1.DEF", 12}, {"CHAIN.TXT", 31}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    if (size == 0) return 0;
    const Kind& kind = Kinds[data[0] % 3];
    const std::string bytes = fuzz::expand(data + 1, size - 1);
    for (const Kind& k : Kinds) scratch.dir.remove(k.name);
    scratch.dir.write(kind.name, bytes);
    hw::install(scratch.machine.services());
    kit_reset();
    Session.DropFileDir = scratch.dir.path();

    const std::vector<std::string> lines = fuzz::text_lines(bytes, hw::TextReader::MaxLine);
    int result = -1;
    const int number = harness::raised([&] { result = READDROP(); });
    const std::string count = std::to_string(lines.size()) + " lines of " + kind.name;
    if (number != 0) {
        FUZZ_REQUIRE(number == hw::err::InputPastEnd,
                     "error " + std::to_string(number) + ", " + count);
    } else {
        FUZZ_REQUIRE(result == 0, "READDROP gave " + std::to_string(result) + " for a file there");
        FUZZ_REQUIRE(lines.size() >= kind.least, "no error 62 with " + count);
        const SessionRecord& s = Session;
        FUZZ_REQUIRE(s.ComPort >= 0 && s.ComPort <= 9, "port " + std::to_string(s.ComPort));
        FUZZ_REQUIRE(s.LocalMode == (s.ComPort == 0 ? 1 : 0), "LocalMode against the port");
        FUZZ_REQUIRE(s.GraphicsMode == 0 || s.GraphicsMode == 1, "graphics mode");
        FUZZ_REQUIRE(proper_case(s.FirstName) && proper_case(s.LastName),
                     "names not in proper case: " + fuzz::shown(s.FirstName) + " " +
                         fuzz::shown(s.LastName));
        if (kit::DropFile.kind == kit::DropKind::Door32Sys) {
            FUZZ_REQUIRE(kit::DropFile.comm_type >= 0 && kit::DropFile.comm_type <= 2,
                         "comm type " + std::to_string(kit::DropFile.comm_type));
            FUZZ_REQUIRE((s.ComPort == 0) == (kit::DropFile.comm_type == 0),
                         "port against the comm type");
        }
    }
    kit_reset();
    hw::install(hw::Machine{});
    return 0;
}
