// Tables built on first use: built once, whichever threads ask at once.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "tables/built_once.h"

namespace tembra {
namespace {

std::atomic<int> constructions{0};

struct SlowTable {
  int values[4096];
  SlowTable() {
    ++constructions;
    for (int i = 0; i < 4096; ++i) values[i] = i * 3;
    // Long enough that the other threads arrive while it is being built.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
};

constinit BuiltOnce<SlowTable> slow_table;

TEST(BuiltOnceTest, ThreadsArrivingTogetherShareOneTable) {
  constexpr int thread_count = 8;
  std::vector<const SlowTable*> seen(thread_count, nullptr);
  std::vector<int> last(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t)
    threads.emplace_back([&, t] {
      const SlowTable& table = slow_table.get();
      seen[t] = &table;
      last[t] = table.values[4095];
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(constructions.load(), 1);
  for (int t = 0; t < thread_count; ++t) {
    EXPECT_EQ(seen[t], seen[0]);
    EXPECT_EQ(last[t], 4095 * 3) << "thread " << t << " saw the table before it was complete";
  }
  EXPECT_EQ(&slow_table.get(), seen[0]);
  EXPECT_EQ(constructions.load(), 1);
}

}  // namespace
}  // namespace tembra
