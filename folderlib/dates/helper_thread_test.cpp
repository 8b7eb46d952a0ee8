/*
 * Exercises HelperThread through forEach alone: that no index is lost or repeated, which threads
 * run a loop, and how exceptions come back. Each test keeps one helper across several loops, so
 * state left over from one loop would show up in the next.
 */
#include "folderlib/dates/helper_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kel::folderlib {
namespace {

TEST(HelperThread, EveryIterationRunsOnceInLoopAfterLoop) {
  HelperThread helper;
  // With a threshold of 4, counts 0, 1 and 3 stay on the caller and 4 is the first shared one; the
  // 2 after 10000 checks the way back to an unshared loop.
  for (const std::size_t count : {0, 1, 3, 4, 100, 10000, 2, 50000}) {
    std::vector<std::atomic<int>> calls(count);
    helper.forEach(
        count, [&](std::size_t i) { calls[i].fetch_add(1); }, 4);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(calls[i].load(), 1) << i << " of " << count;
  }
}

TEST(HelperThread, LongLoopsAreSharedShortOnesAreNot) {
  HelperThread helper;
  const auto self = std::this_thread::get_id();

  std::mutex mutex;
  std::set<std::thread::id> threads;
  helper.forEach(
      3,
      [&](std::size_t) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      },
      4);
  EXPECT_EQ(threads, std::set<std::thread::id>{self});

  // The first two iterations each wait for the other: only two threads can get past them.
  std::atomic<int> arrived = 0;
  std::atomic<bool> bothArrived = false;
  threads.clear();
  helper.forEach(2, [&](std::size_t) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    arrived.fetch_add(1);
    // The deadline turns a loop that is not shared into a failed expectation instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < 2 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    if (arrived.load() == 2) bothArrived = true;
  });
  EXPECT_TRUE(bothArrived);
  EXPECT_EQ(threads.size(), 2u);
  EXPECT_TRUE(threads.contains(self));
}

TEST(HelperThread, FailureOnEitherThreadReachesTheCallerAndTheHelperGoesOn) {
  HelperThread helper;
  // Covers the first two indices, one in the middle and the last. Which thread meets the failing
  // index is left to scheduling.
  for (const std::size_t failing : {0, 1, 57, 999}) {
    EXPECT_THROW(helper.forEach(1000,
                                [&](std::size_t i) {
                                  if (i == failing) throw std::runtime_error("unreadable");
                                }),
                 std::runtime_error)
        << failing;
    std::atomic<int> calls = 0;
    // A full count of 100 shows that the failed loop left neither a used-up counter nor a stored
    // exception behind.
    helper.forEach(100, [&](std::size_t) { calls.fetch_add(1); });
    EXPECT_EQ(calls.load(), 100);
  }
}

}  // namespace
}  // namespace kel::folderlib
