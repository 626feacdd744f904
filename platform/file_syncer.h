// CFileSyncer: fdatasync away from the event loop's thread, so a slow disk
// does not hold up the datagrams.
//
// One sync runs at a time. Start hands over a set of descriptors; they are
// synced in order on the helper thread, which touches nothing else, and the
// result comes back as a call of `done` on the loop. The descriptors must
// stay open until then: whoever owns them defers closing one that is being
// synced until its report (Busy tells when that is needed).
//
// Between syncs, WriteBehind starts the disk writes of what a file holds
// without waiting for them, so that the next sync has little left to do and
// writes appended meanwhile do not queue behind a large write-back.
//
// Start, Busy, Finish and WriteBehind are called on the loop's thread only.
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
    // Starts writing `fd`'s data to the disk, all but its last part, which
    // is still being appended to; nothing waits for the disk and nothing is
    // reported. The syncer takes its own reference to the file: `fd` may be
    // closed at once. Dropped when the file has a write-behind waiting already,
    // or when no reference can be had.
    virtual void WriteBehind(int fd) = 0;
};

// A syncer with its own thread, reporting through an eventfd watched on
// `loop`, which must outlive it. Null when the thread or the eventfd cannot be had.
std::unique_ptr<CFileSyncer> MakeThreadSyncer(CEventLoop& loop);
