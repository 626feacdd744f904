// The loop's own checks, built with assertions whatever the build type, as
// they guard against programming errors rather than outside input.
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/event_loop.h"

namespace {

TEST(EventLoopDeathTest, PassFromInsideACallbackStops) {
    struct Case {
        const char* name;
        void (*arm)(CEventLoop& loop, int fd);
    };
    const Case cases[] = {
        {"watcher",
         [](CEventLoop& loop, int fd) { loop.AddWatch(fd, [&loop] { loop.RunOnePass(0); }); }},
        {"timer", [](CEventLoop& loop, int) { loop.AddTimer(1, [&loop] { loop.RunOnePass(0); }); }},
        {"idle handler",
         [](CEventLoop& loop, int) { loop.SetIdleHandler([&loop] { loop.Run(); }); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(
            {
                int fds[2];
                if (pipe(fds) != 0 || write(fds[1], "x", 1) != 1) return;
                CEventLoop loop;
                c.arm(loop, fds[0]);
                for (int i = 0; i < 100; ++i) loop.RunOnePass(10);
            },
            "RunOnePass called from inside a callback");
    }
}

// Another loop's pass is not re-entry: a test may drive a loop of its own
// from a callback.
TEST(EventLoopReentry, PassOfAnotherLoopFromACallbackRuns) {
    CEventLoop outer, inner;
    int innerTicks = 0;
    inner.AddTimer(1, [&] { ++innerTicks; });
    outer.AddTimer(1, [&] {
        for (int i = 0; i < 100 && innerTicks == 0; ++i) inner.RunOnePass(10);
        outer.Quit();
    });
    outer.Run();
    EXPECT_EQ(innerTicks, 1);
}

}  // namespace
