#include "interrupt.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "python.h"

namespace ploxen_binding {

namespace {

// Only the main thread watches, one call at a time, so one slot serves: the
// flag of the watched call and the handler that was in place before it.
std::atomic<std::atomic<int>*> watched{nullptr};
struct sigaction previous;

static_assert(std::atomic<std::atomic<int>*>::is_always_lock_free,
              "the signal handler may only touch lock-free atomics");

// May run on any thread (whichever the kernel picks): both steps are
// async-signal-safe, and the flag reaches the kernels wherever it is set.
void on_sigint(int sig, siginfo_t* info, void* context) {
    std::atomic<int>* flag = watched.load(std::memory_order_acquire);
    if (flag != nullptr) flag->store(1, std::memory_order_relaxed);
    if (previous.sa_flags & SA_SIGINFO) {
        previous.sa_sigaction(sig, info, context);
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(sig);
    }
}

// The thread the process started on, where the interpreter runs its signal
// handlers.  Asked once per thread.
//
// Initial-exec: this variable puts the module's whole TLS block, which holds
// the C++ runtime's per-thread exception state as well (libstdc++ is linked
// in), into the static TLS that every thread gets with its stack.  In a
// dynamic block, glibc would allocate it at a thread's first exception,
// which is a compute thread's bad_alloc when memory runs out, and end the
// process when it cannot ("cannot allocate memory for thread-local data").
bool on_main_thread() {
    static thread_local int main __attribute__((tls_model("initial-exec"))) = -1;
    if (main < 0) main = syscall(SYS_gettid) == getpid() ? 1 : 0;
    return main == 1;
}

}  // namespace

bool worth_watching(bool single_pass, long long elements) {
    if (elements < 3 * 1024) return false;
    return elements >= 30000000 || !single_pass;
}

InterruptWatch::InterruptWatch(bool long_call) {
    if (!long_call || !on_main_thread()) return;
    if (sigaction(SIGINT, nullptr, &previous) != 0) return;
    if (!(previous.sa_flags & SA_SIGINFO) &&
        (previous.sa_handler == SIG_DFL || previous.sa_handler == SIG_IGN))
        return;
    struct sigaction mine = previous;
    mine.sa_flags = (previous.sa_flags & ~SA_RESETHAND) | SA_SIGINFO;
    mine.sa_sigaction = &on_sigint;
    watched.store(&flag_, std::memory_order_release);
    if (sigaction(SIGINT, &mine, nullptr) != 0) {
        watched.store(nullptr, std::memory_order_release);
        return;
    }
    watching_ = true;
    // A SIGINT noted since the interpreter last looked would otherwise wait
    // for the whole compute.  Asking clears the note; setting it again keeps
    // it for the handlers that run after the call.
    if (PyOS_InterruptOccurred()) {
        PyErr_SetInterrupt();
        flag_.store(1, std::memory_order_relaxed);
    }
}

void InterruptWatch::stop() {
    if (!watching_) return;
    sigaction(SIGINT, &previous, nullptr);
    watched.store(nullptr, std::memory_order_release);
    watching_ = false;
}

bool InterruptWatch::raise_if_interrupted() {
    stop();
    if (!interrupted()) return false;
    if (PyErr_CheckSignals() == 0 && !PyErr_Occurred()) PyErr_SetNone(PyExc_KeyboardInterrupt);
    return true;
}

}  // namespace ploxen_binding
