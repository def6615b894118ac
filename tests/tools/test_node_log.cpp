// The node's log on its standard output: how long a line may be before it is cut.
#include "tools/telnet_node/node_log.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

namespace {

using telnet_node::NodeLog;

TEST(NodeLog, ALineIsCutOnlyWhenLongerThanTheLimit) {
    const struct {
        const char* what;
        size_t length;
        std::string out; // what the log shows of a line of `length` x's
    } cases[] = {
        {"one byte short of the limit", NodeLog::MaxLine - 1,
         std::string(NodeLog::MaxLine - 1, 'x') + "\n"},
        {"at the limit", NodeLog::MaxLine, std::string(NodeLog::MaxLine, 'x') + "\n"},
        {"one byte over", NodeLog::MaxLine + 1, std::string(NodeLog::MaxLine, 'x') + "...\n"},
    };
    for (const auto& c : cases) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        {
            NodeLog log(ends[1]);
            log.write(std::string(c.length, 'x'));
            EXPECT_EQ(log.dropped(), 0u) << c.what;
        }
        close(ends[1]);
        std::string got;
        char buf[4096];
        for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;) got.append(buf, size_t(n));
        close(ends[0]);
        EXPECT_EQ(got, c.out) << c.what;
    }
}

} // namespace
