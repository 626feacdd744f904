// CFileSyncer: fdatasync away from the event loop's thread, so a slow disk
// does not hold up the datagrams.
//
// One sync runs at a time. Start hands over a set of descriptors; they are
// synced in order on the helper thread, which touches nothing else, and the
// result comes back as a call of `done` on the loop. The descriptors must
// stay open until then: whoever owns them defers closing one that is being
// synced until its report (Busy tells when that is needed).
//
// Start, Busy and Finish are called on the loop's thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

class CEventLoop;

class CFileSyncer {
  public:
    // True when every descriptor was synced.
    using Done = std::function<void(bool ok)>;

    virtual ~CFileSyncer() = default;
    // Starts syncing `fds`; false, and nothing started, while a sync runs.
    virtual bool Start(std::vector<int> fds, Done done) = 0;
    // True from a successful Start until its `done` has been called.
    virtual bool Busy() const = 0;
    // Waits for a running sync to end and drops its report; its descriptors
    // may be closed afterwards.
    virtual void Finish() = 0;
};

// A syncer with its own thread, reporting through an eventfd watched on
// `loop`, which must outlive it. Null when the thread or the eventfd cannot be had.
std::unique_ptr<CFileSyncer> MakeThreadSyncer(CEventLoop& loop);
