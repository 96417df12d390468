/*
 * Checks the search that finds boolean values consistent with the continuous part of a mixed
 * system. nextVar supplies patterns of flips, the solver applies them to the pre values, and the
 * test model records each assumed pattern in testSystemsTrace, which the tests compare together
 * with the solved flag and the log. The systems have to be built and allocated before they can be
 * solved. A search that finds nothing is no runtime error: it shows in the solved flag and in
 * check_mixed_solutions.
 */
#include "simulation/solver/mixed_system.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "kit/test_linear_systems.h"
#include "kit/test_nonlinear_systems.h"
#include "simulation/solver/mixed_search_solver.h"
#include "util/error_stream.h"

namespace {

// The leftmost character is element 0, so "100" means that the first boolean is set.
std::string text(const std::vector<crv_bool>& p) {
  std::string s;
  for (crv_bool b : p) s += b ? '1' : '0';
  return s;
}

/* Every pattern after the all-zero one, as nextVar gives them (bounded). */
std::vector<std::string> enumerate(int m) {
  // For m = 0 one element is still kept, so nextVar gets a valid pointer. The slices below take m
  // elements and give the empty string then.
  std::vector<crv_bool> p(m > 0 ? m : 1, 0);
  std::vector<std::string> seen{text(std::vector<crv_bool>(p.begin(), p.begin() + m))};
  // A complete run needs 2^m - 1 successful calls and one that returns 0, eight in all for m = 3.
  // The guard allows one more, so a nextVar that does not stop yields too many patterns and fails
  // the size check instead of hanging.
  for (long guard = 0; guard <= (1L << m) && nextVar(p.data(), m); ++guard) {
    seen.push_back(text(std::vector<crv_bool>(p.begin(), p.begin() + m)));
  }
  return seen;
}

TEST(MixedSystem, NextVarVisitsPatternsByIncreasingNumberOfFlips) {
  EXPECT_EQ(enumerate(3), (std::vector<std::string>{"000", "100", "010", "001", "110", "101", "011", "111"}));
  EXPECT_EQ(enumerate(2), (std::vector<std::string>{"00", "10", "01", "11"}));
  EXPECT_EQ(enumerate(0), (std::vector<std::string>{""}));
  for (int m = 1; m <= 10; ++m) {
    SCOPED_TRACE(m);
    std::vector<std::string> seen = enumerate(m);
    ASSERT_EQ(seen.size(), (size_t)(1 << m));
    // As many distinct patterns as there are entries, 2^m, means that none is missing and none
    // repeated.
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), seen.size());
    int previous = 0;
    for (const std::string& s : seen) {
      int ones = 0;
      for (char c : s) ones += c == '1';
      EXPECT_GE(ones, previous);
      previous = ones;
    }
    EXPECT_EQ(seen.back(), std::string(m, '1'));
  }
  /* within one count the ones move from the left to the right end */
  std::vector<std::string> four = enumerate(4);
  // Entry 0 is the zero pattern and entries 1 to 4 have a single one, so the six pairs are entries
  // 5 to 10.
  EXPECT_EQ(std::vector<std::string>(four.begin() + 5, four.begin() + 11),
            (std::vector<std::string>{"1100", "1010", "1001", "0110", "0101", "0011"}));
}

struct MixedModel {
  TestSystemsModel model;
  explicit MixedModel(std::vector<TestMixedKind> kinds, long nRelations = 0)
      : model(TestSystemsSetup{{}, kinds, false, nRelations}) {
    EXPECT_TRUE(model.build());
    std::string message;
    EXPECT_TRUE(model.allocate(&message)) << message;
  }
  // True means only that nothing was thrown. Whether a solution was found has to be read from
  // mixed(k)->solved.
  bool solve(int k) {
    return !crvThrows(model.data()->threadData, [&] { model.solveMixed(k); });
  }
};

TEST(MixedSystem, SearchFlipsRelativeToThePreValuesUntilConsistent) {
  MixedModel m({TEST_MIXED_ONE_CONSISTENT});
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(m.model.mixed(0)->solved, 1);
  // Current and pre values are all zero, so the assumed patterns equal the flips themselves. The
  // consistent pattern 11 needs both flips and comes last.
  EXPECT_EQ(testSystemsTrace.mixedAssumed[0], (std::vector<std::string>{"00", "10", "01", "11"}));
  EXPECT_EQ(m.model.booleans(0)[0], 1);
  EXPECT_EQ(m.model.booleans(0)[1], 1);
  EXPECT_DOUBLE_EQ(m.model.reals()[TEST_REAL_MIXED0], 2.0);
  EXPECT_EQ(check_mixed_solutions(m.model.data(), 1), 0);
}

TEST(MixedSystem, ConsistentCurrentValuesNeedOnePass) {
  MixedModel m({TEST_MIXED_ONE_CONSISTENT});
  // Only the current values are changed; the pre values stay at 00. The single pass with 11 shows
  // that the search tries the current values before any flip of the pre values.
  m.model.booleans(0)[0] = 1;
  m.model.booleans(0)[1] = 1;
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(m.model.mixed(0)->solved, 1);
  EXPECT_EQ(testSystemsTrace.mixedAssumed[0], (std::vector<std::string>{"11"}));
  EXPECT_EQ(testSystemsTrace.updateIterationCalls[0], 1);
}

TEST(MixedSystem, GivesUpAfterEveryPatternInOrderOfIncreasingFlips) {
  struct Row {
    const char* name;
    crv_bool initial;
    std::vector<crv_bool> pre;
    std::vector<std::string> expected;
  };
  // The first pattern is the current one, 000, and the other seven are flips of the pre values.
  // With pre 101 the flip 100 gives 001 and 010 gives 111. The flip 101 leads to 000 a second
  // time, while 101 itself is not tried.
  const Row rows[] = {
      {"pre 000", 0, {0, 0, 0}, {"000", "100", "010", "001", "110", "101", "011", "111"}},
      /* flips of 101 by 100, 010, 001, 110, 101, 011, 111 */
      {"pre 101", 0, {1, 0, 1}, {"000", "001", "111", "100", "011", "000", "110", "010"}},
      {"during initialization", 1, {0, 0, 0}, {"000", "100", "010", "001", "110", "101", "011", "111"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    MixedModel m({TEST_MIXED_NONE_CONSISTENT});
    DATA* data = m.model.data();
    data->simulationInfo.initial = row.initial;
    for (int i = 0; i < 3; ++i) m.model.booleansPre(0)[i] = row.pre[i];
    LogCapture log;
    ASSERT_TRUE(m.solve(0));
    EXPECT_EQ(m.model.mixed(0)->solved, 0);
    EXPECT_EQ(testSystemsTrace.mixedAssumed[0], row.expected);
    // Set after a search without result in all three rows, also during initialization, where just
    // the warning is left out.
    EXPECT_EQ(data->simulationInfo.needToIterate, 1);
    if (row.initial) {
      EXPECT_EQ(log.text(), "");
    } else {
      EXPECT_EQ(log.text(),
                "stdout            | warning | Error solving mixed equation system with index 1 at time "
                "0.000000e+00\n");
    }
  }
}

TEST(MixedSystem, FailedContinuousPartEndsTheSearchAtOnce) {
  MixedModel m({TEST_MIXED_ONE_CONSISTENT});
  // A result of -1 marks the continuous part as failed. Other booleans are then not tried, and
  // unlike an exhausted search this neither requests another iteration nor logs a warning.
  testSystemsTrace.mixedContinuousSolution[0] = -1;
  LogCapture log;
  ASSERT_TRUE(m.solve(0));
  EXPECT_EQ(m.model.mixed(0)->solved, 0);
  EXPECT_EQ(testSystemsTrace.mixedAssumed[0].size(), 1u);
  EXPECT_EQ(m.model.data()->simulationInfo.needToIterate, 0);
  EXPECT_EQ(log.text(), "");
}

TEST(MixedSystem, ChangedRelationUpdatesThePreRelationsAndReevaluates) {
  MixedModel m({TEST_MIXED_ONE_CONSISTENT}, 1);
  m.model.booleans(0)[0] = 1;
  m.model.booleans(0)[1] = 1;
  ASSERT_TRUE(m.solve(0)); /* y = 2 sets relation 0, whose pre value is 0 */
  EXPECT_EQ(m.model.mixed(0)->solved, 1);
  EXPECT_EQ(testSystemsTrace.mixedAssumed[0].size(), 1u);
  // The first call finds relation 0 different from its pre value, which is then updated; the
  // second finds them equal and ends the loop. No further pattern is assumed for this.
  EXPECT_EQ(testSystemsTrace.updateIterationCalls[0], 2);
  EXPECT_EQ(m.model.data()->simulationInfo.relationsPre[0], 1);
}

TEST(MixedSystem, SearchLeavesTheLogNestingBalanced) {
  MixedModel m({TEST_MIXED_ONE_CONSISTENT, TEST_MIXED_NONE_CONSISTENT});
  LogCapture log;
  // In the XML form each open level needs its own closing tag, so a level left open or closed
  // twice shows in the text.
  setStreamPrintXML(1);
  useStream[LOG_NLS] = 1;
  infoStreamPrint(LOG_NLS, 1, "caller");
  ASSERT_TRUE(m.solve(0));
  ASSERT_TRUE(m.solve(1));
  // Returns 1 because of the second system, whose index is logged counting from 1. Its warning
  // opens a level that the check closes itself, which gives the first of the two closing tags
  // below.
  EXPECT_EQ(check_mixed_solutions(m.model.data(), 1), 1);
  messageClose(LOG_NLS);
  /* the caller's level is closed by the caller only */
  EXPECT_EQ(log.text(),
            "<message stream=\"LOG_NLS\" type=\"info\" text=\"caller\">\n"
            "<message stream=\"stdout\" type=\"warning\" text=\"Error solving mixed equation system with index 2 "
            "at time 0.000000e+00\" />\n"
            "<message stream=\"LOG_NLS\" type=\"warning\" text=\"mixed system fails: 2 at t=0\">\n"
            "</message>\n"
            "</message>\n");
}

TEST(MixedSystem, CheckReportsEveryFailingSystem) {
  MixedModel m({TEST_MIXED_NONE_CONSISTENT, TEST_MIXED_NONE_CONSISTENT});
  {
    // This inner capture takes the warnings of the two solves, so that the next one starts empty
    // and holds only what the check writes.
    LogCapture log;
    ASSERT_TRUE(m.solve(0));
    ASSERT_TRUE(m.solve(1));
  }
  LogCapture log;
  EXPECT_EQ(check_mixed_solutions(m.model.data(), 1), 1);
  EXPECT_EQ(log.text(), ""); /* LOG_NLS off */
  useStream[LOG_NLS] = 1;
  // The second argument 0 keeps the check silent even with the stream on, and the result is the
  // same. It is 1 for two failing systems too, so it is a flag and not a count.
  EXPECT_EQ(check_mixed_solutions(m.model.data(), 0), 1);
  EXPECT_EQ(log.text(), "");
  EXPECT_EQ(check_mixed_solutions(m.model.data(), 1), 1);
  EXPECT_EQ(log.text(),
            "LOG_NLS           | warning | mixed system fails: 1 at t=0\n"
            "LOG_NLS           | warning | mixed system fails: 2 at t=0\n");
}

TEST(MixedSystem, UnknownMethodRaisesInAllocateSolveAndFree) {
  TestSystemsModel model(TestSystemsSetup{{}, {TEST_MIXED_ONE_CONSISTENT}, false, 0});
  ASSERT_TRUE(model.build());
  DATA* data = model.data();
  data->simulationInfo.mixedMethod = MIXED_MAX;
  std::string message;
  EXPECT_TRUE(crvThrows(data->threadData, [&] { allocatemixedSystem(data); }, &message));
  EXPECT_EQ(message, "unrecognized mixed solver");
  data->simulationInfo.mixedMethod = MIXED_SEARCH;
  ASSERT_TRUE(model.allocate());
  EXPECT_EQ(model.mixed(0)->allocatedMethod, MIXED_SEARCH);
  data->simulationInfo.mixedMethod = MIXED_NONE;
  // Cleared so that the text of the previous throw cannot satisfy the next comparison.
  message.clear();
  EXPECT_TRUE(crvThrows(data->threadData, [&] { solve_mixed_system(data, 0); }, &message));
  EXPECT_EQ(message, "unrecognized mixed solver");
  message.clear();
  // Freeing raises because of the current method, MIXED_NONE, but the records are released
  // according to allocatedMethod, which was stored at allocation.
  EXPECT_TRUE(crvThrows(data->threadData, [&] { freemixedSystem(data); }, &message));
  EXPECT_EQ(message, "unrecognized mixed solver");
  /* the records were released all the same, by the method that made them */
  EXPECT_EQ(model.mixed(0)->solverData, nullptr);
  EXPECT_EQ(model.mixed(0)->iterationVars, nullptr);
  data->simulationInfo.mixedMethod = MIXED_SEARCH;
  EXPECT_STREQ(MIXED_METHODS[MIXED_SEARCH].name, "search");
}

TEST(MixedSystem, AModelWithoutSystemsAllocatesChecksAndFrees) {
  TestInstance t;
  ASSERT_TRUE(t.buildPomvik());
  // With no mixed systems each of the three calls has nothing to do and must return 0 without
  // throwing.
  EXPECT_FALSE(crvThrows(&t.threadData, [&] {
    EXPECT_EQ(allocatemixedSystem(&t.data), 0);
    EXPECT_EQ(check_mixed_solutions(&t.data, 1), 0);
    EXPECT_EQ(freemixedSystem(&t.data), 0);
  }));
}

TEST(MixedSystem, RuntimeErrorInTheModelLeavesTheCallersLevelsAndTheRecord) {
  // Pass 0 throws on the first evaluation, before any flip; pass 2 throws on the third, in the
  // middle of the search.
  for (int pass : {0, 2}) {
    SCOPED_TRACE(pass);
    MixedModel m({TEST_MIXED_ONE_CONSISTENT});
    testSystemsTrace.mixedThrowsAtPass[0] = pass;
    {
      LogCapture log;
      setStreamPrintXML(1);
      useStream[LOG_NLS] = 1;
      infoStreamPrint(LOG_NLS, 1, "caller");
      EXPECT_FALSE(m.solve(0));
      EXPECT_STREQ(crv_last_thrown_message(), "test mixed system 0: assertion in the continuous part");
      // Just the caller's level is still open, so the throw has left none of the solver's own
      // levels behind.
      EXPECT_EQ(xmlOpenLevels(log.text()), 1);
      messageClose(LOG_NLS);
      std::string why;
      EXPECT_TRUE(xmlMessagesBalanced(log.text(), &why)) << why;
    }
    EXPECT_EQ(m.model.mixed(0)->solved, 0);
    // Passes count from 0 and the throwing one is recorded too: for pass 2 these are 00, 10 and
    // 01.
    EXPECT_EQ(testSystemsTrace.mixedAssumed[0].size(), (size_t)pass + 1);
    /* the search starts afresh at the next solve */
    testSystemsTrace.mixedThrowsAtPass[0] = -1;
    testSystemsTrace.mixedAssumed[0].clear();
    // After the throw the booleans may still hold the pattern last tried. Since a solve begins
    // with the current values, they are set to zero to get the full sequence from 00 again.
    for (int i = 0; i < 2; ++i) m.model.booleans(0)[i] = 0;
    ASSERT_TRUE(m.solve(0));
    EXPECT_EQ(m.model.mixed(0)->solved, 1);
    EXPECT_EQ(testSystemsTrace.mixedAssumed[0], (std::vector<std::string>{"00", "10", "01", "11"}));
  }
}

}  // namespace
