// The text-line reader (hw/dos TextReader) on a file of the scripted machine's files.
//
// Input: the first byte says before which reads the reader is asked at_end() too (bit i % 8
// for the i-th line); the rest, expanded (fuzz::expand: 0xFE c s writes the last s bytes
// c + 1 more times), is the file.
//
// Checked: the lines read until at_end() are the lines of an independent reading of the same
// bytes (CR LF or LF ends a line, a lone CR stays, Ctrl-Z ends the text, a last line without
// a line end counts, of a longer line only the first 32767 bytes are kept); asking at_end()
// between reads changes nothing; at the end a further read raises error 62 and nothing else.
#include "support/fuzz_support.h"
#include "support/harness.h"
#include "support/scratch.h"

#include "scrawlix/machine/dos.h"
#include "scrawlix/machine/ending.h"
#include "scrawlix/machine/services.h"

#include <cstdint>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static fuzz::Scratch scratch;
    if (size == 0) return 0;
    const uint8_t asks = data[0];
    const std::string bytes = fuzz::expand(data + 1, size - 1);
    scratch.dir.write("TEXT.TXT", bytes);
    hw::install(scratch.machine.services());

    const std::vector<std::string> want = fuzz::text_lines(bytes, hw::TextReader::MaxLine);
    std::vector<std::string> got;
    try {
        hw::DosFile file("TEXT.TXT", hw::DosFile::ReadOnly);
        hw::TextReader reader(file);
        for (size_t i = 0;; ++i) {
            if ((asks >> (i % 8) & 1) && i < want.size())
                FUZZ_REQUIRE(!reader.at_end(), "at_end() before line " + std::to_string(i + 1) +
                                                   " of " + std::to_string(want.size()));
            if (reader.at_end()) break;
            FUZZ_REQUIRE(got.size() < want.size(), "more lines than the file holds");
            got.push_back(reader.read_line());
            FUZZ_REQUIRE(got.back() == want[got.size() - 1],
                         "line " + std::to_string(got.size()) + " reads " +
                             fuzz::shown(got.back()) + ", the file holds " +
                             fuzz::shown(want[got.size() - 1]));
        }
        FUZZ_REQUIRE(got.size() == want.size(), std::to_string(got.size()) + " lines of " +
                                                    std::to_string(want.size()) + " read");
        const int number = harness::raised([&] { reader.read_line(); });
        FUZZ_REQUIRE(number == hw::err::InputPastEnd,
                     "a read past the end raised " + std::to_string(number));
    } catch (const hw::DosError& e) {
        fuzz::breach("the reader raised no error on a readable file",
                     "error " + std::to_string(e.number) + " after " + std::to_string(got.size()) +
                         " lines");
    }
    hw::install(hw::Machine{});
    return 0;
}
