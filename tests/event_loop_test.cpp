#include "platform/event_loop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/allocation_count.h"

namespace {

// A pipe whose read end a test watches; Poke makes it readable once more.
class Pipe {
  public:
    Pipe() { EXPECT_EQ(pipe(fds_), 0); }
    ~Pipe() {
        close(fds_[0]);
        close(fds_[1]);
    }
    int ReadEnd() const { return fds_[0]; }
    void Poke() { ASSERT_EQ(write(fds_[1], "x", 1), 1); }
    void Drain() {
        char c;
        ASSERT_EQ(read(fds_[0], &c, 1), 1);
    }

  private:
    int fds_[2];
};

// Runs passes until `done` holds or `maxPasses` run out; each pass waits at
// most 5 s, so a broken loop fails the test instead of hanging it.
template <typename Pred>
bool RunUntil(CEventLoop& loop, Pred done, int maxPasses = 200) {
    for (int i = 0; i < maxPasses && !done(); ++i) loop.RunOnePass(5000);
    return done();
}

TEST(EventLoop, WatchDispatchesOnlyWhileEnabled) {
    CEventLoop loop;
    Pipe p;
    int calls = 0;
    int id = loop.AddWatch(p.ReadEnd(), [&] {
        ++calls;
        p.Drain();
    });
    p.Poke();
    EXPECT_EQ(loop.RunOnePass(1000), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(calls, 1);

    // Readable but switched off: the pass must not call it (nor spin on it).
    loop.EnableWatch(id, false);
    p.Poke();
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    EXPECT_EQ(calls, 1);

    loop.EnableWatch(id, true);
    EXPECT_EQ(loop.RunOnePass(1000), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(calls, 2);

    loop.RemoveWatch(id);
    p.Poke();
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    EXPECT_EQ(calls, 2);
}

TEST(EventLoop, WatchInterestChoosesReadableWritableOrBoth) {
    int sv[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    CEventLoop loop;
    int calls = 0;
    int id = loop.AddWatch(sv[0], [&] { ++calls; });

    // An idle socket is writable, not readable.
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    loop.SetWatchInterest(id, CEventLoop::kWritable);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(calls, 1);

    // Readable alone: called once data is there; with no interest not at
    // all, though readable and writable.
    loop.SetWatchInterest(id, CEventLoop::kReadable);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    ASSERT_EQ(write(sv[1], "x", 1), 1);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kDispatched);
    loop.SetWatchInterest(id, 0);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    loop.SetWatchInterest(id, CEventLoop::kReadable | CEventLoop::kWritable);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(calls, 3);
    close(sv[0]);
    close(sv[1]);
}

TEST(EventLoop, CallbackMayRemoveItselfAndOthers) {
    CEventLoop loop;
    Pipe a, b;
    int idA = 0, idB = 0, callsA = 0, callsB = 0;
    // Whichever runs first removes both; the other must then not run.
    idA = loop.AddWatch(a.ReadEnd(), [&] {
        ++callsA;
        loop.RemoveWatch(idA);
        loop.RemoveWatch(idB);
    });
    idB = loop.AddWatch(b.ReadEnd(), [&] {
        ++callsB;
        loop.RemoveWatch(idA);
        loop.RemoveWatch(idB);
    });
    a.Poke();
    b.Poke();
    loop.RunOnePass(1000);
    EXPECT_EQ(callsA + callsB, 1);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
}

TEST(EventLoop, TimersTickRepeatedlyAndStopWhenRemoved) {
    CEventLoop loop;
    int ticks = 0;
    int id = loop.AddTimer(10, [&] { ++ticks; });
    ASSERT_NE(id, 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return ticks >= 3; }));
    loop.RemoveTimer(id);
    int before = ticks;
    loop.RunOnePass(30);
    EXPECT_EQ(ticks, before);
}

TEST(EventLoop, RejectsTimerWithoutPeriod) {
    CEventLoop loop;
    EXPECT_EQ(loop.AddTimer(0, [] {}), 0);
    EXPECT_EQ(loop.AddTimer(-5, [] {}), 0);
}

TEST(EventLoop, SignalRunsHandlerOnTheLoop) {
    CEventLoop loop;
    int got = 0;
    ASSERT_TRUE(loop.AddSignal(SIGUSR1, [&] { ++got; }));
    ASSERT_EQ(raise(SIGUSR1), 0);
    // The handler has not run inside raise(): only a pass dispatches it.
    EXPECT_EQ(got, 0);
    ASSERT_TRUE(RunUntil(loop, [&] { return got == 1; }));
}

TEST(EventLoop, SignalWakesAnIdleWait) {
    CEventLoop loop;
    ASSERT_TRUE(loop.AddSignal(SIGUSR2, [&] { loop.Quit(7); }));
    int timer = loop.AddTimer(20, [&] { raise(SIGUSR2); });
    ASSERT_NE(timer, 0);
    EXPECT_EQ(loop.Run(), 7);
    EXPECT_TRUE(loop.QuitRequested());
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kQuit);
}

// A pass must not cost an allocation once the loop has run a first time.
TEST(EventLoop, RepeatedPassesAllocateNothing) {
    // One reference captured, as the endpoint's watcher captures its object:
    // a larger callback would be copied to the heap by std::function itself.
    struct Receiver {
        CEventLoop loop;
        Pipe outer;
        int calls = 0;
    } r;
    r.loop.AddWatch(r.outer.ReadEnd(), [&r] {
        ++r.calls;
        r.outer.Drain();
    });
    ASSERT_TRUE(r.loop.AddSignal(SIGUSR1, [] {}));
    r.loop.AddTimer(60000, [] {});
    r.outer.Poke();
    r.loop.RunOnePass(1000);
    ASSERT_EQ(r.calls, 1);

    CAllocationCount count;
    for (int i = 0; i < 3; ++i) {
        r.outer.Poke();
        r.loop.RunOnePass(1000);
    }
    EXPECT_EQ(r.calls, 4);
    EXPECT_EQ(count.Count(), 0u);
}

// The log directory's watch is added before the endpoint's, so a removal is
// dealt with before a datagram that arrived after it.
TEST(EventLoop, WatchersReadyInOnePassRunInTheOrderTheyWereAdded) {
    CEventLoop loop;
    Pipe first, second, third;
    std::vector<std::string> calls;
    auto watch = [&](Pipe& p, const char* name) {
        loop.AddWatch(p.ReadEnd(), [&calls, &p, name] {
            calls.push_back(name);
            p.Drain();
        });
    };
    // Added against the order of their descriptors.
    watch(third, "third");
    watch(first, "first");
    watch(second, "second");
    const std::vector<std::string> added = {"third", "first", "second"};
    for (Pipe* p : {&second, &first, &third}) p->Poke();
    EXPECT_EQ(loop.RunOnePass(5000), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(calls, added);
}

TEST(EventLoop, IdleHandlerRunsBeforeSleepingOnly) {
    CEventLoop loop;
    int idles = 0;
    loop.SetIdleHandler([&] { ++idles; });
    loop.RunOnePass(0);
    EXPECT_EQ(idles, 0);
    loop.RunOnePass(1);
    EXPECT_EQ(idles, 1);
}

TEST(EventLoop, WatchSwitchedOnByTheIdleHandlerIsPolledInThatPass) {
    CEventLoop loop;
    Pipe p;
    int calls = 0;
    int id = loop.AddWatch(p.ReadEnd(), [&] {
        ++calls;
        p.Drain();
    });
    loop.EnableWatch(id, false);
    p.Poke();
    loop.SetIdleHandler([&] { loop.EnableWatch(id, true); });
    EXPECT_EQ(loop.RunOnePass(5000), CEventLoop::Pass::kDispatched);
    EXPECT_EQ(calls, 1);
}

TEST(EventLoop, QuitEndsRunWithTheFirstCode) {
    CEventLoop loop;
    Pipe p;
    loop.AddWatch(p.ReadEnd(), [&] {
        p.Drain();
        loop.Quit(3);
        loop.Quit(9);
    });
    p.Poke();
    EXPECT_EQ(loop.Run(), 3);
}

TEST(EventLoop, ClosedDescriptorUnderAWatcherDoesNotSpin) {
    CEventLoop loop;
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    int calls = 0;
    loop.AddWatch(fds[0], [&] { ++calls; });
    close(fds[0]);
    close(fds[1]);
    loop.RunOnePass(0);
    EXPECT_EQ(loop.RunOnePass(0), CEventLoop::Pass::kIdle);
    EXPECT_EQ(calls, 0);
}

}  // namespace
