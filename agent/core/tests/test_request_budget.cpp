#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/request_budget.h"

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// A request's share with a count of the times the budget asked it to give up its bytes.
struct Holder {
  explicit Holder(CRequestBudget& budget) : share(budget) {
    share.OnEvict([this] { ++evictions; });
  }
  CRequestBudget::Share share;
  int evictions = 0;
};

}  // namespace

TEST(RequestBudget, LargeRequestsPastTheBudgetAreRefusedAndTheOldestIncompleteOneGivenUp) {
  CRequestBudget budget(40 * kMiB, 0);
  Holder oldest(budget), done(budget), newer(budget), refused(budget);
  // The first complete request is served and so no longer one to give up.
  ASSERT_TRUE(done.share.Grow(10 * kMiB));
  done.share.Completed();
  ASSERT_TRUE(oldest.share.Grow(5 * kMiB));
  ASSERT_TRUE(oldest.share.Grow(12 * kMiB));  // grows as its bytes come
  ASSERT_TRUE(newer.share.Grow(12 * kMiB));
  EXPECT_EQ(budget.used(), 34 * kMiB);

  EXPECT_FALSE(refused.share.Grow(7 * kMiB));
  EXPECT_EQ(refused.share.bytes(), 0u);
  EXPECT_EQ(budget.used(), 34 * kMiB);
  EXPECT_EQ(oldest.evictions, 1);
  EXPECT_TRUE(oldest.share.evicted());
  EXPECT_EQ(newer.evictions + done.evictions + refused.evictions, 0);
  // A second refusal goes to the next one, not again to the one already asked.
  EXPECT_FALSE(refused.share.Grow(7 * kMiB));
  EXPECT_EQ(oldest.evictions, 1);
  EXPECT_EQ(newer.evictions, 1);

  // What the given-up request held is there for the next one once it has gone.
  oldest.share.Release();
  EXPECT_EQ(budget.used(), 22 * kMiB);
  EXPECT_TRUE(refused.share.Grow(7 * kMiB));
  EXPECT_EQ(budget.used(), 29 * kMiB);
}

TEST(RequestBudget, SmallRequestsAreAlwaysTakenAndEveryByteIsGivenBack) {
  CRequestBudget budget(16 * kMiB, 0);
  auto big = std::make_unique<Holder>(budget);
  ASSERT_TRUE(big->share.Grow(16 * kMiB));
  // A full budget still takes what a page commonly sends.
  std::vector<std::unique_ptr<Holder>> small;
  for (int i = 0; i < 10; ++i) {
    small.push_back(std::make_unique<Holder>(budget));
    EXPECT_TRUE(small.back()->share.Grow(CRequestBudget::kSmallBytes));
  }
  EXPECT_EQ(budget.used(), 16 * kMiB + 10 * CRequestBudget::kSmallBytes);
  // Growing past the small size is a large request like any other.
  EXPECT_FALSE(small[0]->share.Grow(CRequestBudget::kSmallBytes + 1));
  EXPECT_EQ(big->evictions, 1);
  // Shares go back when released and when destroyed; releasing twice gives nothing back twice.
  big->share.Release();
  big->share.Release();
  small.clear();
  EXPECT_EQ(budget.used(), 0u);
  big.reset();
  EXPECT_EQ(budget.used(), 0u);
}

TEST(RequestBudget, ALargeRequestStillArrivingIsLetFinish) {
  CRequestBudget budget(20 * kMiB, 60 * 1000);
  Holder arriving(budget), refused(budget);
  ASSERT_TRUE(arriving.share.Grow(16 * kMiB));
  EXPECT_FALSE(refused.share.Grow(16 * kMiB));
  EXPECT_EQ(arriving.evictions, 0);
  EXPECT_FALSE(arriving.share.evicted());
}
