// A caller on a socket hangs up at many points of a session, in each way a socket can end: a
// close, a reset (SO_LINGER 0; on a socket pair a close with the door's bytes unread), a
// half-close that leaves the caller reading. The door finds out at the next byte it takes or
// sends (keys that came with the hang-up, or output waiting on a caller who stopped reading),
// or, while it only waits for a key, when the line wakes the wait, and ends through "Lost
// Carrier!" with exit code 0, with the wall whole: as it was, or with the whole mark and its
// signature.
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
    HangUp how;
};

void PrintTo(const HangUpCase& c, std::ostream* os) {
    *os << c.stage->name << " by " << hang_up_name(c.how) << " on " << wiring_name(c.wiring);
}

std::vector<HangUpCase> cases() {
    std::vector<HangUpCase> all;
    for (const HangUpStage& stage : HangUpStages)
        for (Wiring wiring : SocketWirings)
            for (HangUp how : {HangUp::Close, HangUp::Reset, HangUp::HalfClose})
                all.push_back({&stage, wiring, how});
    return all;
}

class SocketHangUpTest : public testing::TestWithParam<HangUpCase> {};

TEST_P(SocketHangUpTest, EndsThroughLostCarrierWithTheWallWhole) {
    expect_lost_carrier(*GetParam().stage, GetParam().wiring, GetParam().how);
}

INSTANTIATE_TEST_SUITE_P(Line, SocketHangUpTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<HangUpCase>& info) {
                             return std::string(info.param.stage->name) + "_" +
                                    hang_up_name(info.param.how) + "_" +
                                    wiring_name(info.param.wiring);
                         });

} // namespace
} // namespace e2e::remote
