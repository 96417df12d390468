/*
 * Checks the text of result messages, the pause derived from a step size, and the process-wide
 * target address.
 */
#include "interactive/transfer_client.h"

#include <gtest/gtest.h>

namespace {

TEST(TransferClient, ResultMessagesCarryTheFilteredValues) {
  double states[2] = {199.90015, 50.09985};
  double derivatives[2] = {-49.85, 49.85};
  double algebraics[3] = {1e-05, 50.0999, 0.1};
  double parameters[3] = {0.5, 1, 1};
  // The record borrows the local arrays, so there is nothing to free.
  const ssd record = {0.002, states, derivatives, algebraics, parameters};
  const simdatanumbers n = {2, 3, 3};
  SimDataNamesFilter filter;
  filter.variableNames.assign(5, "");
  filter.parameterNames.assign(3, "");
  EXPECT_EQ(formatResultMessage(&record, filter, n), "result#0.002##end");
  filter.variableNames[0] = "V1";
  // Filter slots count states first, then algebraics: slot 3 less 2 states is algebraics[1],
  // printed as p2=50.0999. Derivatives have no slot.
  filter.variableNames[3] = "p2";
  filter.parameterNames[0] = "E1";
  EXPECT_EQ(formatResultMessage(&record, filter, n), "result#0.002#V1=199.9:p2=50.0999#E1=0.5#end");
  // Output follows slot order, not the order of assignment: p1 in slot 2 now comes before p2.
  filter.variableNames[2] = "p1";
  filter.variableNames[4] = "q1";
  filter.parameterNames[2] = "R";
  EXPECT_EQ(formatResultMessage(&record, filter, n),
            "result#0.002#V1=199.9:p1=1e-05:p2=50.0999:q1=0.1#E1=0.5:R=1#end");
}

TEST(TransferClient, PacingAndAddresses) {
  EXPECT_EQ(transferDelayMs(0.002), 2u);
  // Seconds become whole milliseconds, so half a millisecond gives 0, as does a negative step.
  EXPECT_EQ(transferDelayMs(0.0005), 0u);
  EXPECT_EQ(transferDelayMs(-1), 0u);
  resetTransferIPandPortToDefault();
  EXPECT_EQ(getTransferActIP(), "127.0.0.1");
  EXPECT_EQ(getTransferActPort(), 10502);
  setTransferIPandPort("127.0.0.2", 4000);
  EXPECT_EQ(getTransferActIP(), "127.0.0.2");
  EXPECT_EQ(getTransferActPort(), 4000);
  // The address outlives the test, so the default is put back.
  resetTransferIPandPortToDefault();
}

}  // namespace
