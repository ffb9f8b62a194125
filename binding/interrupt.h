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

// Whether a call whose largest array has `elements` elements may compute
// long enough to be worth watching.  Installing and restoring a handler costs
// about half a microsecond, some 15 % of a small call, so calls that end
// within milliseconds on any path are not watched: those of the pair
// searches and energies (work growing with the square of the atoms) with
// fewer than 3072 elements, those of a single pass over the atoms (as the
// routine's record states its work) with fewer than 3e7 (a tenth of a second
// or less).
bool worth_watching(bool single_pass, long long elements);

class InterruptWatch {
  public:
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
