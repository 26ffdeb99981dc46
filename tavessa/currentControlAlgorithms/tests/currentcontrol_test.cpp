/*
 * Checks that a handler made with a null configuration still calculates default set-points and can
 * be torn down.
 */
#include "tavessa/currentControlAlgorithms/currentcontrol.h"

#include <gtest/gtest.h>

TEST(CurrentControlTest, NoAlgorithmGivesZeroSetpoints) {
  auto h = hesk::tavessa::currentControlAlgorithms::NewHandler(nullptr);
  EXPECT_EQ(h->DetermineControlAlgorithmResult(), hesk::tavessa::types::Setpoints{});
  h->Destructor();
}
