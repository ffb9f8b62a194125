// Threads for one call.
//
// Threads are started and joined inside the call that needs them: no pool
// outlives a call, so a fork after any call is safe.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace ploxen {
namespace parallel {

using std::ptrdiff_t;

constexpr std::size_t kWorkerStack = 256 * 1024;

// Runs body(worker) on `workers` workers: the calling thread and workers - 1
// threads started here, all joined before the return.  Should the system
// refuse a thread, the work runs on those that started (the bodies take work
// from a shared counter, so any number of workers completes it).
//
// An exception that leaves a body (std::bad_alloc) is caught on its thread
// and rethrown here once every worker has been joined; bodies that wait for
// each other must therefore not throw.
//
// The threads get small stacks (a worker needs a few kilobytes): with the
// default 8 MiB most would miss the C library's cache of stacks, and mapping
// and unmapping them, with the TLB shootdowns that brings, delays the start
// of the last threads by milliseconds.
template <class Body>
void run_workers(int workers, const Body& body) {
    struct Start {
        const Body* body;
        int worker;
        std::exception_ptr error;
        void call() {
            try {
                (*body)(worker);
            } catch (...) {
                error = std::current_exception();
            }
        }
        static void* run(void* p) {
            static_cast<Start*>(p)->call();
            return nullptr;
        }
    };
    const int extra = workers > 1 ? workers - 1 : 0;
    std::vector<Start> starts(static_cast<std::size_t>(extra) + 1);
    starts[0] = Start{&body, 0, nullptr};
    std::vector<pthread_t> threads;
    threads.reserve(starts.size());
    pthread_attr_t attr;
    const bool have_attr = extra > 0 && pthread_attr_init(&attr) == 0;
    if (have_attr) pthread_attr_setstacksize(&attr, kWorkerStack);
    for (int w = 1; w <= extra && have_attr; ++w) {
        starts[w] = Start{&body, w, nullptr};
        pthread_t t;
        if (pthread_create(&t, &attr, &Start::run, &starts[w]) != 0) break;
        threads.push_back(t);
    }
    if (have_attr) pthread_attr_destroy(&attr);
    starts[0].call();
    for (pthread_t t : threads) pthread_join(t, nullptr);
    for (const Start& s : starts)
        if (s.error) std::rethrow_exception(s.error);
}

// One step of waiting for another thread: a pause while the wait is short,
// then yielding, so that more workers than CPUs still make progress.
inline void pause(int spins) {
    if (spins < 256) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
    } else {
        std::this_thread::yield();
    }
}

}  // namespace parallel
}  // namespace ploxen
