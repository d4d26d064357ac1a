// Everything a run does in more than one thread, in one place: the rest of the library is written
// as if it ran in one thread, and learns of other threads only through the three tools here.
//
//   read_ahead      produces items in order in a thread of its own, a bounded number ahead of the
//                   thread that takes them (mod files read and parsed while earlier ones are
//                   checked);
//   background_task one job at a time in another thread, whose end is waited for (a table written
//                   and synced while the next one is read and built);
//   in_two_halves   one job over a range, its two halves at once.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace veshdlc {

// Produces items 0, 1, ..., count - 1 by calling produce(i) in a thread of its own, while at most
// max_items of them, or items of at most max_bytes together (as produce reports their size), wait
// to be taken.
template <class Item>
class read_ahead {
 public:
  struct produced {
    Item item;
    std::size_t bytes = 0;
  };

  read_ahead(std::size_t count, std::function<produced(std::size_t)> produce, std::size_t max_items,
             std::size_t max_bytes)
      : count_(count), produce_(std::move(produce)), max_items_(max_items), max_bytes_(max_bytes) {
    if (count_ > 0) worker_ = std::thread([this] { produce_all(); });
  }
  read_ahead(const read_ahead&) = delete;
  read_ahead& operator=(const read_ahead&) = delete;
  ~read_ahead() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    if (worker_.joinable()) worker_.join();
  }

  // The next item, in order; waits for it. Rethrows what stopped the producing thread, if anything.
  Item next() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !ready_.empty() || failure_; });
    if (ready_.empty()) std::rethrow_exception(failure_);
    Item item = std::move(ready_.front().item);
    waiting_bytes_ -= ready_.front().bytes;
    ready_.pop_front();
    lock.unlock();
    changed_.notify_all();
    return item;
  }

 private:
  void produce_all() {
    try {
      for (std::size_t i = 0; i < count_; ++i) {
        {
          std::unique_lock<std::mutex> lock(mutex_);
          changed_.wait(lock, [this] {
            return stopping_ || ready_.empty() || (ready_.size() < max_items_ && waiting_bytes_ < max_bytes_);
          });
          if (stopping_) return;
        }
        produced p = produce_(i);
        {
          const std::lock_guard<std::mutex> lock(mutex_);
          waiting_bytes_ += p.bytes;
          ready_.push_back(std::move(p));
        }
        changed_.notify_all();
      }
    } catch (...) {
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        failure_ = std::current_exception();
      }
      changed_.notify_all();
    }
  }

  const std::size_t count_;
  const std::function<produced(std::size_t)> produce_;
  const std::size_t max_items_;
  const std::size_t max_bytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<produced> ready_;
  std::size_t waiting_bytes_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::thread worker_;  // started once everything above is in place, joined before it goes
};

// One job at a time in a second thread. wait() returns when the job has ended, rethrowing what it
// threw; a job is always waited for before the next one starts and before the task goes.
class background_task {
 public:
  background_task() = default;
  background_task(const background_task&) = delete;
  background_task& operator=(const background_task&) = delete;
  ~background_task() {
    if (pending_.valid()) pending_.wait();
  }

  bool busy() const { return pending_.valid(); }

  // REQUIRES: !busy().
  void start(std::function<void()> job) { pending_ = std::async(std::launch::async, std::move(job)); }

  // Waits for the job, if any; rethrows what it threw.
  void wait() {
    if (!pending_.valid()) return;
    std::future<void> job = std::move(pending_);
    job.get();
  }

 private:
  std::future<void> pending_;
};

// job(from, to) over [0, count): the second half in another thread while this one does the first.
// Returns the two answers in order.
template <class Job>
auto in_two_halves(std::size_t count, const Job& job) {
  const std::size_t half = count / 2;
  auto second = std::async(std::launch::async, [&] { return job(half, count); });
  auto first = job(0, half);
  return std::make_pair(std::move(first), second.get());
}

}  // namespace veshdlc
