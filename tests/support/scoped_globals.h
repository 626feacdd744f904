// Sets process-wide values (the the... pointers, the trace levels, the
// rendering mode) for a scope and puts every one back when the scope ends,
// last set first. Tests and their support code change process-wide state
// only through this, usually by way of TestWorld.
#pragma once

#include <memory>
#include <utility>
#include <vector>

class ScopedGlobals {
  public:
    ScopedGlobals() = default;
    ~ScopedGlobals() { RestoreAll(); }
    ScopedGlobals(const ScopedGlobals&) = delete;
    ScopedGlobals& operator=(const ScopedGlobals&) = delete;

    // `global` = `value` until this object goes; setting one twice is fine,
    // the value from before the first Set comes back.
    template <typename T, typename V>
    void Set(T& global, V&& value) {
        saved_.push_back(std::make_unique<Saved<T>>(global));
        global = std::forward<V>(value);
    }

    // Puts everything back now, for an owner that has to destroy what the
    // values pointed at before its own end.
    void RestoreAll() {
        while (!saved_.empty()) saved_.pop_back();
    }

  private:
    struct Restorer {
        virtual ~Restorer() = default;
    };
    template <typename T>
    struct Saved : Restorer {
        explicit Saved(T& g) : global(g), old(g) {}
        ~Saved() override { global = std::move(old); }
        T& global;
        T old;
    };
    std::vector<std::unique_ptr<Restorer>> saved_;
};
