// The sample SCROLL program itself, run as the door runs it in its directory.
#include "command.h"
#include "door_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace e2e {
namespace {

// Under a file size limit smaller than the trimmed wall (a door's user may run under one), the
// rewrite's write fails and is undone: SCROLL says so and ends with 1, not killed by SIGXFSZ
// halfway through, and the wall is as it was.
TEST(SampleScrollProgram, AFileSizeLimitIsAFailedRewriteNotAKill) {
    TempDir dir;
    std::string wall = "THE WALL\r\n";
    for (int n = 1; n <= 200; ++n)
        wall += "mark " + std::to_string(n) + " " + std::string(40, 'x') + "\r\n-Caller\r\n";
    write_file(dir.path() / "SKRIBO.ASC", wall);
    // ulimit -f counts blocks of 512 bytes: 8 KB, where the wall keeps about 9 KB.
    const Finished r =
        run_command({"/bin/sh", "-c", "cd \"$0\" && ulimit -f 16 && exec \"$1\" 150",
                     dir.path().string(), std::string(SCRAWLIX_BUILD_DIR) + "/scroll"});
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("SCROLL: SKRIBO.ASC left as it is: error 61"), std::string::npos)
        << r.output;
    EXPECT_EQ(read_file(dir.path() / "SKRIBO.ASC"), wall);
}

} // namespace
} // namespace e2e
