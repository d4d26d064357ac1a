// Items read ahead by one or more threads: taken in order, each made once by the thread whose turn
// it is, no further ahead than allowed, a failure met in its place, and nothing left waiting when
// the taker stops early.
#include "base/concurrency.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace veshdlc {
namespace {

using reader = read_ahead<std::size_t>;

TEST(ReadAhead, ItemsComeInOrderEachMadeOnceByItsWorkerAndNoFurtherAheadThanAllowed) {
  struct limit_case {
    std::size_t count;
    std::size_t workers;
    std::size_t max_items;
    std::size_t max_bytes;
  };
  const limit_case cases[] = {
      {0, 1, 4, SIZE_MAX},  {1, 2, 4, SIZE_MAX},   {7, 1, 1, SIZE_MAX}, {7, 2, 1, SIZE_MAX},
      {50, 2, 3, SIZE_MAX}, {50, 3, 64, SIZE_MAX}, {50, 2, 64, 10},     {5, 8, 2, SIZE_MAX},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.count) + ", workers " + std::to_string(c.workers) + ", items " +
                 std::to_string(c.max_items) + ", bytes " + std::to_string(c.max_bytes));
    std::atomic<std::size_t> taken{0};
    std::mutex mutex;
    std::vector<int> made(c.count, 0);
    std::vector<std::size_t> worker_of(c.count, SIZE_MAX);
    std::vector<std::size_t> ahead(c.count, 0);
    std::size_t most_waiting = 0;  // bytes made and not yet taken, at their most
    {
      reader r(
          c.count,
          [&](std::size_t i, std::size_t worker) {
            const std::lock_guard<std::mutex> lock(mutex);
            ++made[i];
            worker_of[i] = worker;
            const std::size_t seen_taken = taken.load();
            ahead[i] = i - std::min(i, seen_taken);
            most_waiting = std::max(most_waiting, 4 * (i + 1 - std::min(i + 1, seen_taken)));
            return reader::produced{i, 4};
          },
          c.max_items, c.max_bytes, c.workers);
      for (std::size_t i = 0; i < c.count; ++i) {
        EXPECT_EQ(r.next(), i);
        ++taken;
      }
    }
    const std::size_t workers = std::max<std::size_t>(1, std::min(c.workers, c.count));
    // The taker counts an item once next() has returned it, so a worker may see the count one
    // short of what the reader knows.
    for (std::size_t i = 0; i < c.count; ++i) {
      EXPECT_EQ(made[i], 1) << "item " << i;
      EXPECT_EQ(worker_of[i], i % workers) << "item " << i;
      EXPECT_LE(ahead[i], c.max_items) << "item " << i;
    }
    if (c.max_bytes != SIZE_MAX) {
      // Each worker looks at the bytes waiting before it makes an item, whose size it learns only
      // then; and every item from the one taken next to this one counts, made or not.
      EXPECT_LE(most_waiting, c.max_bytes - 1 + 4 * (2 * workers + 1));
    }
  }
}

TEST(ReadAhead, AFailureIsMetInItsPlaceAfterTheItemsBeforeIt) {
  for (const std::size_t workers : {1u, 2u, 3u}) {
    for (const std::size_t failing : {0u, 1u, 4u}) {
      SCOPED_TRACE("workers " + std::to_string(workers) + ", failing item " + std::to_string(failing));
      reader r(
          9,
          [failing](std::size_t i, std::size_t) {
            if (i == failing) throw std::runtime_error("item " + std::to_string(i));
            return reader::produced{i, 0};
          },
          64, SIZE_MAX, workers);
      for (std::size_t i = 0; i < failing; ++i) EXPECT_EQ(r.next(), i);
      try {
        r.next();
        ADD_FAILURE() << "no failure";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "item " + std::to_string(failing));
      }
    }
  }
}

TEST(ReadAhead, TwoWorkersMakeItemsAtOnceAndATakerThatStopsEarlyWaitsForNothing) {
  std::mutex mutex;
  std::condition_variable changed;
  bool second_started = false;
  bool met = false;
  {
    reader r(
        40,
        [&](std::size_t i, std::size_t) {
          std::unique_lock<std::mutex> lock(mutex);
          if (i == 1) {
            second_started = true;
            changed.notify_all();
          }
          if (i == 0) met = changed.wait_for(lock, std::chrono::seconds(30), [&] { return second_started; });
          return reader::produced{i, 0};
        },
        2, SIZE_MAX, 2);
    EXPECT_EQ(r.next(), 0u);
    // The rest is never taken: the workers wait at their limit until the reader goes.
  }
  EXPECT_TRUE(met) << "item 1 was not begun while item 0 was being made";
}

TEST(ReadAhead, InOneThreadItemsAreMadeByTheTakerAsItTakesThem) {
  const one_thread_scope one_thread;
  const std::thread::id taker = std::this_thread::get_id();
  std::vector<std::size_t> order;
  reader r(
      4,
      [&](std::size_t i, std::size_t worker) {
        EXPECT_EQ(std::this_thread::get_id(), taker);
        EXPECT_EQ(worker, 0u);
        order.push_back(i);
        return reader::produced{i, 0};
      },
      64, SIZE_MAX, 2);
  EXPECT_TRUE(order.empty());
  EXPECT_EQ(r.next(), 0u);
  EXPECT_EQ(r.next(), 1u);
  EXPECT_EQ(order, (std::vector<std::size_t>{0, 1}));
}

}  // namespace
}  // namespace veshdlc
