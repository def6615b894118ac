// Garbage from either side: random bytes from the caller and random key words from the local
// keyboard (escape sequences, NULs, DEL, control codes, function keys) while the door waits at
// its prompts. Nothing breaks: the run ends in the return to the BBS, the status rows stay
// the status bar's and the wall takes at most one well-formed mark.
#include "support/harness.h"

#include <gtest/gtest.h>

#include <random>

using harness::DoorRun;
using harness::Outcome;

TEST(Garbage, NeitherSideCanBreakTheLineEditorOrTheScreen) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        std::mt19937 rng(seed);
        DoorRun door;
        door.remote();
        door.drop[20] = "5"; // short pages: the MORE prompt gets its share of garbage too
        door.dir.write("SKRIBO.ASC", "top\r\n\x1b[2Jline\r\n" + std::string(40, '\n') + "end\r\n");
        static const uint8_t favourites[] = {0, 8, 10, 13, 24, 11, 27, '[', 127, 255, 'y', 'C'};
        for (int i = 0; i < 600; ++i) {
            int64_t t = 500 + i * 50;
            std::string bytes;
            for (int n = rng() % 6; n > 0; --n)
                bytes += static_cast<char>(rng() % 3 ? favourites[rng() % sizeof favourites]
                                                     : rng() % 256);
            door.machine.caller_at(t, bytes);
            // F8 would end the run at once: keep the sysop's keys to the harmless ones.
            uint16_t word = static_cast<uint16_t>(rng());
            if ((word >> 8) == 66) word = 0x1E61;
            if (word != 0) door.machine.key_at(t + 25, word);
        }
        Outcome out = door.run();
        SCOPED_TRACE(seed);
        EXPECT_EQ(out.how, hw::Ending::Leave) << out.text();
        EXPECT_LT(out.screen.row, 23);
        for (int c = 1; c <= 80; ++c) EXPECT_EQ(out.attr(24, c), 0x70) << "column " << c;
        std::string wall = door.dir.read("SKRIBO.ASC");
        const std::string signature = "\r\n-JOHN Q PUBLIC\r\n";
        size_t sig = wall.find(signature);
        if (sig != std::string::npos) {
            // One mark of printable characters only, then the signature, then nothing.
            size_t start = wall.rfind("end\r\n", sig) + 5;
            ASSERT_LE(sig - start, 70u);
            for (size_t i = start; i < sig; ++i) {
                EXPECT_GE(static_cast<unsigned char>(wall[i]), 32);
                EXPECT_LE(static_cast<unsigned char>(wall[i]), 126);
            }
            EXPECT_EQ(sig + signature.size(), wall.size());
        }
    }
}
