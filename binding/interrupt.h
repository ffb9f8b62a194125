// Ctrl-C during a compute routine.
//
// While the lock is released the interpreter's own SIGINT handler only notes
// the signal; its Python-level handler would run after the routine returns.
// For a long call on the main thread an InterruptWatch therefore puts a
// handler of its own in front of the interpreter's for the duration of the
// compute: it raises the call's cancellation flag, which the kernels poll,
// and passes the signal on, so the interpreter notes it as always.  Back
// under the lock the interpreter's handlers run and the call fails with
// what they raise (KeyboardInterrupt by default).
#pragma once

#include <atomic>

namespace ploxen_binding {

class InterruptWatch {
  public:
    // Arrays of fewer elements than this make calls that end within a few
    // milliseconds on any path, so they are not watched: installing and
    // restoring a handler costs about half of a small call.
    static constexpr long long kWatchFrom = 3 * 1024;

    // Under the lock.  Watches when `long_call`, on the main thread, and when
    // SIGINT runs a handler (not SIG_IGN or SIG_DFL).  A SIGINT that the
    // interpreter noted before the watch began counts as arriving during it.
    explicit InterruptWatch(bool long_call);
    ~InterruptWatch() { stop(); }
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // The flag for the call's Context (nullptr when not watching).
    const std::atomic<int>* flag() const { return watching_ ? &flag_ : nullptr; }
    bool interrupted() const { return flag_.load(std::memory_order_relaxed) != 0; }

    // Puts the interpreter's handler back (any thread, lock or not).
    void stop();

    // Under the lock, after the compute: when SIGINT came, runs the
    // interpreter's handlers and leaves their exception pending (or
    // KeyboardInterrupt, should none raise: the outputs are gone) and returns
    // true; the call then returns none.
    bool raise_if_interrupted();

  private:
    std::atomic<int> flag_{0};
    bool watching_ = false;
};

}  // namespace ploxen_binding
