// TestWorld: the small world a test runs in, installed for the test's
// lifetime and taken down again, so no test assigns a process-wide pointer
// itself. It holds an event loop and the fake clock, disk space, command
// runner and file system (`sys`) for the test's objects to be handed, and a
// trace capture on TraceOut with verbose and debug lines off. The fakes are
// also the defaults behind DefaultSystem() (theClock, theDiskSpace,
// theCommandRunner, theFileSystem) while the world lasts, so nothing it runs
// reaches the real ones through them. Anything else still process-wide that a test
// needs in place (a trace level, an attribute id) goes in through Set and comes
// back out with the rest, last set first.
#pragma once

#include <utility>

#include "common/trace.h"
#include "platform/event_loop.h"
#include "support/fake_system.h"
#include "support/scoped_globals.h"
#include "support/trace_capture.h"

class TestWorld {
  public:
    TestWorld() {
        globals_.Set(bVerbose, false);
        globals_.Set(bDebug, false);
    }
    TestWorld(const TestWorld&) = delete;
    TestWorld& operator=(const TestWorld&) = delete;

    template <typename T, typename V>
    void Set(T& global, V&& value) {
        globals_.Set(global, std::forward<V>(value));
    }
    // Everything back as it was before the world, ahead of the destructor
    // (for a derived world whose own objects go first).
    void RestoreAll() { globals_.RestoreAll(); }

    // The saved values are restored before any of these goes.
    CEventLoop loop;
    FakeSystem sys;
    TraceCapture trace;

  private:
    ScopedGlobals globals_;
};
