// A team of threads for one call: started once when the call begins, handed
// one parallel step after another, joined when the call ends.  A call of many
// short steps (the contact searches sort, scan and lay out in a dozen steps)
// would otherwise start and join a set of threads for every step, some
// 200 microseconds each on eight cores, and the last thread of a step would
// start that much after the first.
//
// Like run_workers, no thread outlives the call that made the team, so a fork
// after any call is safe.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "parallel.h"

namespace ploxen {
namespace parallel {

class Team {
  public:
    // Starts size - 1 threads (fewer if the system refuses some).
    explicit Team(int size) : errors_(static_cast<std::size_t>(size > 1 ? size : 1)) {
        const int extra = size > 1 ? size - 1 : 0;
        starts_.reserve(static_cast<std::size_t>(extra));
        for (int w = 1; w <= extra; ++w) starts_.push_back(Start{this, w});
        pthread_attr_t attr;
        if (extra > 0 && pthread_attr_init(&attr) == 0) {
            pthread_attr_setstacksize(&attr, kWorkerStack);
            for (Start& s : starts_) {
                pthread_t t;
                if (pthread_create(&t, &attr, &Team::main, &s) != 0) break;
                threads_.push_back(t);
            }
            pthread_attr_destroy(&attr);
        }
        size_ = static_cast<int>(threads_.size()) + 1;
    }
    ~Team() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            quit_.store(true, std::memory_order_release);
        }
        wake_.notify_all();
        for (pthread_t t : threads_) pthread_join(t, nullptr);
    }
    Team(const Team&) = delete;
    Team& operator=(const Team&) = delete;

    int size() const { return size_; }

    // body(w) for every w in [0, workers), as run_workers does: worker 0 on
    // the calling thread, the others on the team's threads.  A step wider
    // than the team, or started from inside a step (or while another thread
    // runs one), gets threads of its own.
    template <class Body>
    void run(int workers, const Body& body) const {
        Team& t = const_cast<Team&>(*this);
        if (workers <= 1 || workers > size_ || t.busy_.exchange(true, std::memory_order_acquire)) {
            run_workers(workers, body);
            return;
        }
        t.step(workers, &body, [](const void* b, int w) { (*static_cast<const Body*>(b))(w); });
        t.busy_.store(false, std::memory_order_release);
        for (std::exception_ptr& e : t.errors_) {
            if (e) {
                std::exception_ptr first = e;
                for (std::exception_ptr& x : t.errors_) x = nullptr;
                std::rethrow_exception(first);
            }
        }
    }

  private:
    struct Start {
        Team* team;
        int worker;
    };
    static void* main(void* p) {
        Start* s = static_cast<Start*>(p);
        s->team->serve(s->worker);
        return nullptr;
    }
    // A short step follows the last within microseconds: spin that long
    // before sleeping.
    static constexpr int kSpins = 4096;

    void step(int workers, const void* job, void (*invoke)(const void*, int)) {
        job_ = job;
        invoke_ = invoke;
        workers_ = workers;
        pending_.store(size_ - 1, std::memory_order_relaxed);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            generation_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        call(0);
        for (int spins = 0; pending_.load(std::memory_order_acquire) != 0; ++spins) {
            if (spins < kSpins) {
                pause(0);
                continue;
            }
            std::unique_lock<std::mutex> lock(mutex_);
            done_.wait(lock, [&] { return pending_.load(std::memory_order_acquire) == 0; });
        }
    }
    void call(int w) {
        try {
            invoke_(job_, w);
        } catch (...) {
            errors_[static_cast<std::size_t>(w)] = std::current_exception();
        }
    }
    void serve(int w) {
        std::uint64_t seen = 0;
        for (;;) {
            for (int spins = 0; generation_.load(std::memory_order_acquire) == seen &&
                                !quit_.load(std::memory_order_acquire);
                 ++spins) {
                if (spins < kSpins) {
                    pause(0);
                    continue;
                }
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] {
                    return generation_.load(std::memory_order_acquire) != seen ||
                           quit_.load(std::memory_order_acquire);
                });
            }
            if (quit_.load(std::memory_order_acquire)) return;
            seen = generation_.load(std::memory_order_acquire);
            if (w < workers_) call(w);
            if (pending_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
                std::lock_guard<std::mutex> lock(mutex_);
                done_.notify_one();
            }
        }
    }

    std::vector<std::exception_ptr> errors_;
    std::vector<Start> starts_;
    std::vector<pthread_t> threads_;
    int size_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::atomic<std::uint64_t> generation_{0};
    std::atomic<int> pending_{0};
    std::atomic<bool> quit_{false};
    std::atomic<bool> busy_{false};
    const void* job_ = nullptr;
    void (*invoke_)(const void*, int) = nullptr;
    int workers_ = 0;
};

}  // namespace parallel
}  // namespace ploxen
