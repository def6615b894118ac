// The caller hangs up at many points of a session, on every wiring. The door finds out at the
// next byte it takes or sends (a key that came with the hang-up, or output held back by a
// caller who stopped reading), or, while it only waits for a key, when the line wakes the wait,
// and ends through "Lost Carrier!" with exit code 0, soon, with the wall whole: either as it was
// or with the whole mark and its signature.
#include "caller.h"
#include "hang_up_stages.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace e2e::remote {
namespace {

struct HangUpCase {
    const HangUpStage* stage;
    Wiring wiring;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.stage->name << " on " << wiring_name(c.wiring);
}

std::vector<HangUpCase> hang_up_cases() {
    std::vector<HangUpCase> cases;
    for (const HangUpStage& stage : HangUpStages)
        for (Wiring wiring : AllWirings)
            if (!stage.bytes_before_the_end ||
                (wiring != Wiring::Device && wiring != Wiring::StdioPty))
                cases.push_back({&stage, wiring});
    return cases;
}

class HangUpTest : public testing::TestWithParam<HangUpCase> {};

// The modem hangs up: the caller's end is closed.
TEST_P(HangUpTest, EndsThroughLostCarrierWithTheWallWhole) {
    expect_lost_carrier(*GetParam().stage, GetParam().wiring, HangUp::Close);
}

INSTANTIATE_TEST_SUITE_P(Line, HangUpTest, testing::ValuesIn(hang_up_cases()),
                         [](const testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.stage->name) + "_" +
                                    wiring_name(info.param.wiring);
                         });

} // namespace
} // namespace e2e::remote
