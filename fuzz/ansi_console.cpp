// The local console's ANSI driver (hw/machine/ansi_console) on its own and through
// LOCALWRITE's window rule (hw/localcon), between the cursor and status-row calls the kit
// makes.
//
// Input: a list of steps, each a step byte and what it takes:
//   0 n bytes[n]   LOCALWRITE of the bytes
//   1 n bytes[n]   the bytes straight to the driver, one at a time (no window rule)
//   2 hi lo        SETCURSOR(hi * 256 + lo)
//   3 at n bytes[n] the status bar's way: SETCURSOR to row 24 or 25 (at's low bit), column
//                  at / 2 + 1, then WRITEAT of the bytes
// (the step byte counts modulo 4; a step cut short by the input's end takes what is there).
//
// Checked: after every byte the driver takes, the cursor is on the screen; after every
// LOCALWRITE of some text it is in the window, rows 1-23 (of no text, where it was), and rows
// 24 and 25 are as they were; WRITEAT leaves the cursor on its row, after the glyphs;
// LOCALWRITE of some texts one after another leaves the same screen as LOCALWRITE of them all
// at once; and nothing sticks: after any input, CR CR and a letter put the letter in column 1
// of the cursor's row.
#include "hw/machine/ansi_console.h"
#include "hw/machine/screen.h"
#include "scrawlix/machine/localcon.h"
#include "scrawlix/machine/services.h"

#include "support/fuzz_support.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using hw::ScreenCols;
using hw::ScreenModel;
using hw::ScreenRows;

struct Step {
    int kind;
    std::string bytes;
    int16_t packed = 0;
};

std::vector<Step> read_steps(const uint8_t* data, size_t size) {
    std::vector<Step> steps;
    size_t i = 0;
    auto byte = [&]() -> uint8_t { return i < size ? data[i++] : 0; };
    auto bytes = [&](size_t n) {
        n = std::min(n, size - i);
        std::string s(reinterpret_cast<const char*>(data + i), n);
        i += n;
        return s;
    };
    while (i < size) {
        Step s{byte() % 4, {}};
        if (s.kind == 2) {
            const uint8_t hi = byte(), lo = byte();
            s.packed = static_cast<int16_t>(hi << 8 | lo);
        } else if (s.kind == 3) {
            const uint8_t at = byte();
            s.packed = static_cast<int16_t>((23 + (at & 1)) << 8 | (at >> 1) % ScreenCols);
            s.bytes = bytes(byte());
        } else {
            s.bytes = bytes(byte());
        }
        steps.push_back(std::move(s));
    }
    return steps;
}

// LOCALWRITE texts that follow each other, as one text.
std::vector<Step> merged(const std::vector<Step>& steps) {
    std::vector<Step> out;
    for (const Step& s : steps) {
        if (s.kind == 0 && !out.empty() && out.back().kind == 0)
            out.back().bytes += s.bytes;
        else
            out.push_back(s);
    }
    return out;
}

bool status_rows_equal(const ScreenModel& a, const ScreenModel& b) {
    return std::memcmp(a.cells[23], b.cells[23], sizeof a.cells[23]) == 0 &&
           std::memcmp(a.cells[24], b.cells[24], sizeof a.cells[24]) == 0;
}

std::string where(const ScreenModel& s) {
    return "cursor at row " + std::to_string(s.row + 1) + ", column " + std::to_string(s.col + 1);
}

void run(const std::vector<Step>& steps) {
    ScreenModel& s = hw::screen();
    for (const Step& step : steps) {
        switch (step.kind) {
        case 0: {
            const ScreenModel before = s;
            LOCALWRITE(step.bytes);
            // An empty text makes no window check: the cursor stays where it was.
            if (step.bytes.empty())
                FUZZ_REQUIRE(s.row == before.row && s.col == before.col,
                             "LOCALWRITE of nothing moved the cursor");
            else
                FUZZ_REQUIRE(s.row >= 0 && s.row <= 22 && s.col >= 0 && s.col < ScreenCols,
                             where(s) + " after LOCALWRITE of " + fuzz::shown(step.bytes));
            FUZZ_REQUIRE(status_rows_equal(before, s),
                         "LOCALWRITE of " + fuzz::shown(step.bytes) + " changed row 24 or 25");
            break;
        }
        case 1:
            for (unsigned char b : step.bytes) {
                hw::console().put(b);
                FUZZ_REQUIRE(s.row >= 0 && s.row < ScreenRows && s.col >= 0 && s.col < ScreenCols,
                             where(s) + " after the driver took " + fuzz::shown(step.bytes));
            }
            break;
        case 2:
            SETCURSOR(step.packed);
            FUZZ_REQUIRE(s.row >= 0 && s.row < ScreenRows && s.col >= 0 && s.col < ScreenCols,
                         where(s) + " after SETCURSOR(" + std::to_string(step.packed) + ")");
            break;
        case 3: {
            SETCURSOR(step.packed);
            const int row = s.row, col = s.col;
            WRITEAT(step.bytes);
            const int want =
                step.bytes.empty()
                    ? col
                    : std::min<int>(col + static_cast<int>(step.bytes.size()), ScreenCols - 1);
            FUZZ_REQUIRE(s.row == row && s.col == want,
                         where(s) + " after WRITEAT of " + std::to_string(step.bytes.size()) +
                             " glyphs from column " + std::to_string(col + 1));
            break;
        }
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<Step> steps = read_steps(data, size);
    hw::install(hw::Machine{}); // a blank screen, the driver at power-on
    run(steps);
    const ScreenModel whole = hw::screen();

    const std::vector<Step> joined = merged(steps);
    if (joined.size() != steps.size()) {
        hw::install(hw::Machine{});
        run(joined);
        const ScreenModel& s = hw::screen();
        FUZZ_REQUIRE(s.cells == whole.cells && s.row == whole.row && s.col == whole.col &&
                         s.cursor_shape == whole.cursor_shape,
                     "LOCALWRITE of the texts at once left another screen than one by one");
    }

    ScreenModel& s = hw::screen();
    LOCALWRITE("\r\rZ");
    FUZZ_REQUIRE(s.col == 1 && s.cells[s.row][0].glyph == 'Z' &&
                     s.cells[s.row][0].attr == hw::console().attribute(),
                 "the driver is stuck: CR CR Z left the " + where(s));
    return 0;
}
