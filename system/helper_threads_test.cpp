#include "system/helper_threads.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tests/support/other_user.h"

namespace kel::system {
namespace {

TEST(HelperThreads, EveryIterationRunsOnceInLoopAfterLoop) {
  for (const std::size_t helpers : {0, 1, 7}) {
    HelperThreads pool(helpers);
    for (const std::size_t count : {0, 1, 3, 4, 5, 100, 10000, 2, 50000, 8}) {
      std::vector<std::atomic<int>> calls(count);
      pool.forEach(
          count, [&](std::size_t i) { calls[i].fetch_add(1); }, 4);
      for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(calls[i].load(), 1) << i << " of " << count << " with " << helpers;
      }
    }
  }
}

// Runs a loop of `count` iterations that each wait until all of them have started, so that it
// ends early only when that many run at once; gives the threads that ran them.
std::set<std::thread::id> threadsOfAWaitingLoop(HelperThreads& pool, std::size_t count) {
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<std::size_t> arrived = 0;
  pool.forEach(count, [&](std::size_t) {
    {
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
    }
    arrived.fetch_add(1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (arrived.load() < count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
  });
  return threads;
}

TEST(HelperThreads, LongLoopsRunOnAsManyThreadsAsTheyHaveIterationsUpToTheHelpers) {
  HelperThreads pool(7);
  const auto self = std::this_thread::get_id();

  std::mutex mutex;
  std::set<std::thread::id> threads;
  pool.forEach(
      3,
      [&](std::size_t) {
        std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
      },
      4);
  EXPECT_EQ(threads, std::set<std::thread::id>{self});

  // Every iteration of these loops is in flight at once: each one waits for all the others.
  for (const std::size_t count : {2, 8, 5, 8}) {
    const auto ran = threadsOfAWaitingLoop(pool, count);
    EXPECT_EQ(ran.size(), count);
    EXPECT_TRUE(ran.contains(self));
  }
}

TEST(HelperThreads, FailureOnAnyThreadReachesTheCallerAndTheHelpersGoOn) {
  HelperThreads pool(3);
  for (const std::size_t failing : {0, 1, 57, 999}) {
    EXPECT_THROW(pool.forEach(1000,
                              [&](std::size_t i) {
                                if (i == failing) throw std::runtime_error("unreadable");
                              }),
                 std::runtime_error)
        << failing;
    std::atomic<int> calls = 0;
    pool.forEach(100, [&](std::size_t) { calls.fetch_add(1); });
    EXPECT_EQ(calls.load(), 100);
    EXPECT_EQ(threadsOfAWaitingLoop(pool, 4).size(), 4u) << "a helper was lost after a failure";
  }
}

// Runs loops on a pool of seven helpers; 0 when every iteration ran once, on the calling thread.
int loopsOnTheCallingThreadAlone() {
  HelperThreads pool(7);
  const auto self = std::this_thread::get_id();
  for (int loop = 0; loop < 3; ++loop) {
    std::vector<std::atomic<int>> calls(1000);
    std::atomic<bool> elsewhere = false;
    pool.forEach(calls.size(), [&](std::size_t i) {
      calls[i].fetch_add(1);
      if (std::this_thread::get_id() != self) elsewhere = true;
    });
    for (const auto& count : calls) {
      if (count.load() != 1) return 11;
    }
    if (elsewhere) return 12;
  }
  return 0;
}

// A process limit that lets no thread start leaves every loop whole to the calling thread.
TEST(HelperThreads, WhereNoThreadMayStartLoopsRunOnTheCallingThread) {
  if (!kel::testing::canSwitchUser()) GTEST_SKIP() << "needs root to run as a limited user";
  const int result = kel::testing::runAsNobody([] {
    const rlimit noMoreProcesses{1, 1};
    if (::setrlimit(RLIMIT_NPROC, &noMoreProcesses) != 0) return 10;
    try {
      return loopsOnTheCallingThreadAlone();
    } catch (...) {
      return 13;  // the pool's failure to start a thread reached the loop's caller
    }
  });
  EXPECT_EQ(result, 0);
}

}  // namespace
}  // namespace kel::system
