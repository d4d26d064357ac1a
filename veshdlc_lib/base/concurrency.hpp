// Everything a run does in more than one thread, in one place: the rest of the library is written
// as if it ran in one thread, and learns of other threads only through the tools here.
//
//   read_ahead      produces items in order in threads of their own, a bounded number ahead of
//                   the thread that takes them (mod files read and parsed, two at once, while
//                   earlier ones are checked);
//   task_queue      jobs run in order in another thread, whose end is waited for (a table's file
//                   written and synced while the next one is read and built);
//   shared_pool     things one thread gives back for another to reuse (buffers written out);
//   in_two_halves   one job over a range, its two halves at once.
//
// A fuzzing build does all of it in the calling thread, in the order one thread would: the fuzzer
// learns from the path an input takes, which must not depend on how threads happen to meet. Any
// other build does so while a one_thread_scope lasts: a test that records the run's file operations
// in order, or stops it at each one, sees one order every time.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace veshdlc {

#ifdef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr bool kOneThread = true;
#else
inline constexpr bool kOneThread = false;
#endif

namespace detail {
inline std::atomic<int> one_thread_scopes{0};
}

// Whether the tools below, made now, do everything in the calling thread.
inline bool in_one_thread() {
  return kOneThread || detail::one_thread_scopes.load(std::memory_order_relaxed) > 0;
}

// While one lasts, the tools made do everything in the calling thread, as in a fuzzing build; those
// made before keep their threads. Make it before the run starts and end it after.
class one_thread_scope {
 public:
  one_thread_scope() { ++detail::one_thread_scopes; }
  ~one_thread_scope() { --detail::one_thread_scopes; }
  one_thread_scope(const one_thread_scope&) = delete;
  one_thread_scope& operator=(const one_thread_scope&) = delete;
};

// Produces items 0, 1, ..., count - 1 by calling produce(i, worker) in threads of their own, a
// bounded number ahead of the one taken next: an item is begun only while fewer than max_items lie
// between them, and while the items waiting to be taken hold less than max_bytes (as produce
// reports their size, which is known once an item is made: each worker may go one item past it).
// Items are taken in order. With more than one worker, worker w produces the items i with
// i % workers == w, in order, and produce must be safe to call from them at once (worker tells it
// whose buffers to use).
template <class Item>
class read_ahead {
 public:
  struct produced {
    Item item;
    std::size_t bytes = 0;
  };
  using producer = std::function<produced(std::size_t index, std::size_t worker)>;

  read_ahead(std::size_t count, producer produce, std::size_t max_items, std::size_t max_bytes,
             std::size_t workers = 1)
      : count_(count),
        produce_(std::move(produce)),
        max_items_(max_items),
        max_bytes_(max_bytes),
        workers_(one_thread_ ? 1 : std::min(std::max<std::size_t>(1, workers), count)),
        ready_(count) {
    if (one_thread_) return;
    for (std::size_t w = 0; w < workers_; ++w) threads_.emplace_back([this, w] { produce_all(w); });
  }
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;
  ~read_ahead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // The next item, in order; waits for it. Rethrows what stopped the thread producing it or an
  // item before it, if anything.
  Item next() {
    if (one_thread_) return produce_here();
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return ready_[taken_].has_value() || failed_at_ <= taken_; });
    if (!ready_[taken_]) std::rethrow_exception(failure_);
    Item item = std::move(ready_[taken_]->item);
    waiting_bytes_ -= ready_[taken_]->bytes;
    ready_[taken_].reset();
    ++taken_;
    lock.unlock();
    changed_.notify_all();
    return item;
  }

 private:
  void produce_all(std::size_t worker) {
    for (std::size_t i = worker; i < count_; i += workers_) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The item taken next is always made, whatever waits: it is what the taker waits for.
        changed_.wait(lock, [this, i] {
          return stopping_ || i >= failed_at_ || i == taken_ ||
                 (i - taken_ < max_items_ && waiting_bytes_ < max_bytes_);
        });
        if (stopping_ || i >= failed_at_) return;
      }
      try {
        produced p = produce_(i, worker);
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          waiting_bytes_ += p.bytes;
          ready_[i].emplace(std::move(p));
        }
      } catch (...) {
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          if (i < failed_at_) {
            failed_at_ = i;
            failure_ = std::current_exception();
          }
        }
        changed_.notify_all();
        return;
      }
      changed_.notify_all();
    }
  }

  // The next item produced in this thread; a failure stays, as it does when a thread produces.
  Item produce_here() {
    if (failure_) std::rethrow_exception(failure_);
    try {
      return produce_(taken_++, 0).item;
    } catch (...) {
      failure_ = std::current_exception();
      throw;
    }
  }

  const std::size_t count_;
  const producer produce_;
  const std::size_t max_items_;
  const std::size_t max_bytes_;
  const bool one_thread_ = in_one_thread();
  const std::size_t workers_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<produced>> ready_;  // by index, from the one taken next
  std::size_t taken_ = 0;                       // the index of the item taken next
  std::size_t waiting_bytes_ = 0;
  bool stopping_ = false;
  std::size_t failed_at_ = SIZE_MAX;  // the first item whose making failed
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;  // started once everything above is in place, joined before it goes
};

// Jobs run one after another, in the order they were posted, in one thread of its own (started by
// the first post). Once a job throws, the jobs posted after it are dropped unrun, until wait()
// rethrows what it threw. The queue runs what it holds before it goes.
class task_queue {
 public:
  task_queue() = default;
  task_queue(const task_queue&) = delete;
  task_queue& operator=(const task_queue&) = delete;
  ~task_queue() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  void post(std::function<void()> job) {
    if (one_thread_) {
      run_here(std::move(job));
      return;
    }
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (!worker_.joinable()) worker_ = std::thread([this] { run_all(); });
      jobs_.push_back(std::move(job));
    }
    changed_.notify_all();
  }

  // Waits until every job posted has run or been dropped; rethrows what the first that failed threw.
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return jobs_.empty() && !running_; });
    if (failure_) {
      std::exception_ptr failure = std::move(failure_);
      failure_ = nullptr;
      std::rethrow_exception(failure);
    }
  }

 private:
  void run_here(std::function<void()> job) {
    if (failure_) return;
    try {
      job();
    } catch (...) {
      failure_ = std::current_exception();
    }
  }

  void run_all() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, with nothing left to run
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      const bool dropped = failure_ != nullptr;  // an earlier job failed
      running_ = true;
      lock.unlock();
      std::exception_ptr failure;
      if (!dropped) {
        try {
          job();
        } catch (...) {
          failure = std::current_exception();
        }
      }
      job = nullptr;  // what the job held goes before the queue says it is done
      lock.lock();
      running_ = false;
      if (failure) failure_ = failure;
      changed_.notify_all();
    }
  }

  const bool one_thread_ = in_one_thread();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool running_ = false;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread worker_;
};

// Things to reuse, given back by one thread and taken by another.
template <class T>
class shared_pool {
 public:
  void give(T&& thing) {
    const std::lock_guard<std::mutex> lock(mutex_);
    things_.push_back(std::move(thing));
  }
  // One of the things given, or a new one when there is none.
  T take() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (things_.empty()) return T();
    T thing = std::move(things_.back());
    things_.pop_back();
    return thing;
  }

 private:
  std::mutex mutex_;
  std::vector<T> things_;
};

// job(from, to) over [0, count): the second half in another thread while this one does the first.
// Returns the two answers in order.
template <class Job>
auto in_two_halves(std::size_t count, const Job& job) {
  const std::size_t half = count / 2;
  if (in_one_thread()) {
    auto first = job(0, half);
    return std::make_pair(std::move(first), job(half, count));
  }
  auto second = std::async(std::launch::async, [&] { return job(half, count); });
  auto first = job(0, half);
  return std::make_pair(std::move(first), second.get());
}

}  // namespace veshdlc
