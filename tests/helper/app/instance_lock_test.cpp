// Two locks in one process meet each other as the locks of two processes do.

#include "helper/app/instance_lock.hpp"

#include <gtest/gtest.h>

#include "tests/support/temporary_folder.hpp"

namespace norva::instance {
namespace {

TEST(InstanceLock, IsExclusiveOnlyWhileNobodyElseHoldsIt) {
    const test::TemporaryFolder folder;
    const auto acquire = [&] { return acquire_lock(folder / "norva", {}); };

    const auto helper = acquire().value();
    EXPECT_TRUE(helper->exclusive());
    EXPECT_EQ(acquire().error().message, "another helper holds the instance lock exclusively");

    helper->share();
    const auto bridge = acquire().value();
    EXPECT_FALSE(bridge->exclusive());
    EXPECT_FALSE(*helper->try_exclusive());
    EXPECT_FALSE(*bridge->try_exclusive()) << "a failed test must leave the lock shared";

    bridge->release();
    EXPECT_TRUE(*helper->try_exclusive());
}

}  // namespace
}  // namespace norva::instance
