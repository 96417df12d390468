/*
 * Drives the message streams, the throwing calls, the division reports and the default handlers,
 * and compares what they write byte for byte. A test normally makes a capture first, then sets the
 * global switches (useStream, showAllWarnings, XML mode), makes its calls and reads the captured
 * text. The switches and the per-stream levels outlive a single call, so tests count on a new
 * capture starting with LOG_NLS off and levels at 0. Throwing calls leave by a jump, so they run
 * inside crvThrows, a catch point or bare jump buffers, with the target taken from a THREAD_DATA
 * that is passed in or bound to the thread key.
 */
#include "util/error_stream.h"

#include <gtest/gtest.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/catch_point.h"

namespace {

struct GoldenRow {
  const char* name;
  std::function<void()> steps;
  const char* expected;
};

// Each row gets its own LogCapture, because rows write useStream and leave text behind; a row that
// expects LOG_NLS to be off would fail if an earlier row's setting survived. The renderer is
// chosen after the capture is made and before the steps run.
void runGolden(const std::vector<GoldenRow>& rows, int xml) {
  for (const GoldenRow& row : rows) {
    SCOPED_TRACE(row.name);
    LogCapture log;
    setStreamPrintXML(xml);
    row.steps();
    EXPECT_EQ(log.text(), row.expected);
  }
}

/* ------------------------------------------------------------ text renderer */

TEST(ErrorStreamText, GoldenTable) {
  // A line is a 17-wide stream column, a 7-wide type column and the text, with one bar in front of
  // the text for each open level. When a nested line repeats the stream or the type of the line
  // before it, that column shows a bar instead of the word. LOG_ZEROCROSSINGS has exactly 17
  // characters and so needs no padding.
  const std::vector<GoldenRow> rows = {
      {"info on stdout at level 0", [] { infoStreamPrint(LOG_STDOUT, 0, "hello %d", 42); },
       "stdout            | info    | hello 42\n"},
      {"LOG_ZEROCROSSINGS fills the stream column",
       [] {
         useStream[LOG_ZEROCROSSINGS] = 1;
         infoStreamPrint(LOG_ZEROCROSSINGS, 0, "zc");
       },
       "LOG_ZEROCROSSINGS | info    | zc\n"},
      {"nesting, same type, then a warning, then close",
       [] {
         useStream[LOG_NLS] = 1;
         infoStreamPrint(LOG_NLS, 1, "outer");
         // The first call printed at level 0 and then raised the level to 1. This line has the
         // same stream and type, so both columns turn into bars. The warning after it changes the
         // type, so that word is printed while the stream column keeps its bar.
         infoStreamPrint(LOG_NLS, 0, "inner");
         warningStreamPrint(LOG_NLS, 0, "careful");
         messageClose(LOG_NLS);
         infoStreamPrint(LOG_NLS, 0, "after");
       },
       "LOG_NLS           | info    | outer\n"
       "|                 | |       | | inner\n"
       "|                 | warning | | careful\n"
       "LOG_NLS           | info    | after\n"},
      {"inner line break with indentNext 1 opens no level",
       [] {
         // The text holds a line break, so the request for a new level is not honoured: 'next'
         // prints without a bar although no messageClose was made.
         infoStreamPrint(LOG_STDOUT, 1, "first\nsecond");
         infoStreamPrint(LOG_STDOUT, 0, "next");
       },
       "stdout            | info    | first\n"
       "|                 | |       | second\n"
       "stdout            | info    | next\n"},
      {"text ending in a line break", [] { infoStreamPrint(LOG_STDOUT, 0, "line\n"); },
       "stdout            | info    | line\n"
       "|                 | |       | \n"},
      {"continuation lines carry the bars",
       [] {
         infoStreamPrint(LOG_STDOUT, 1, "head");
         infoStreamPrint(LOG_STDOUT, 0, "a\nb");
         messageClose(LOG_STDOUT);
       },
       "stdout            | info    | head\n"
       "|                 | |       | | a\n"
       "|                 | |       | | b\n"},
      {"warning on an off stream with showAllWarnings",
       [] {
         showAllWarnings = 1;
         warningStreamPrint(LOG_DASSL, 0, "w");
       },
       "LOG_DASSL         | warning | w\n"},
      {"a different stream at level 0 shows its name",
       [] {
         useStream[LOG_NLS] = 1;
         infoStreamPrint(LOG_NLS, 1, "nls");
         // Levels are kept per stream: LOG_NLS is at 1 here but stdout is at 0, so 'other' has no
         // bar. The next LOG_NLS line shows its name again because the line before it came from
         // another stream, yet it keeps its one level bar.
         infoStreamPrint(LOG_STDOUT, 0, "other");
         infoStreamPrint(LOG_NLS, 0, "back");
         messageClose(LOG_NLS);
       },
       "LOG_NLS           | info    | nls\n"
       "stdout            | info    | other\n"
       "LOG_NLS           | info    | | back\n"},
      {"subline", [] { messageText(LOG_TYPE_INFO, LOG_STDOUT, 0, (char*)"sub", 1, NULL); },
       "|                 | |       | sub\n"},
  };
  runGolden(rows, 0);
}

/* A close never undoes a level that was not opened; a level opened on an off
 * stream is closed by the next close on that stream. */
TEST(ErrorStreamText, NestingBalances) {
  const std::vector<GoldenRow> rows = {
      {"close after a multi-line message keeps the outer level",
       [] {
         useStream[LOG_NLS] = 1;
         infoStreamPrint(LOG_NLS, 1, "outer");
         infoStreamPrint(LOG_NLS, 1, "a\nb");
         // This close pairs with the two-line message, which asked for a level but opened none, so
         // it is used up and the level stays 1. The second close pairs with 'outer' and brings it
         // to 0. Without this pairing 'still nested' would print at the top level.
         messageClose(LOG_NLS);
         infoStreamPrint(LOG_NLS, 0, "still nested");
         messageClose(LOG_NLS);
         infoStreamPrint(LOG_NLS, 0, "top");
       },
       "LOG_NLS           | info    | outer\n"
       "|                 | |       | | a\n"
       "|                 | |       | | b\n"
       "|                 | |       | | still nested\n"
       "LOG_NLS           | info    | top\n"},
      {"stray closes at level 0 do not go below 0",
       [] {
         infoStreamPrint(LOG_STDOUT, 1, "a\nb");
         messageClose(LOG_STDOUT);
         // One close belongs to the two-line message and this one belongs to nothing. If it took
         // the level to -1, the 'x' call would only bring it back to 0 and 'y' would print without
         // its bar.
         messageClose(LOG_STDOUT);
         infoStreamPrint(LOG_STDOUT, 1, "x");
         infoStreamPrint(LOG_STDOUT, 0, "y");
         messageClose(LOG_STDOUT);
       },
       "stdout            | info    | a\n"
       "|                 | |       | b\n"
       "stdout            | info    | x\n"
       "|                 | |       | | y\n"},
      {"error with indentNext on an off stream",
       [] {
         // Errors print although LOG_NLS is off, so this call opens a level too. The close has to
         // undo it while the stream is still off, or 'later' would stay indented.
         errorStreamPrint(LOG_NLS, 1, "bad");
         errorStreamPrint(LOG_NLS, 0, "detail");
         messageClose(LOG_NLS);
         errorStreamPrint(LOG_NLS, 0, "later");
       },
       "LOG_NLS           | error   | bad\n"
       "|                 | |       | | detail\n"
       "LOG_NLS           | error   | later\n"},
      {"close of an unprinted info leaves a warning's level open",
       [] {
         showAllWarnings = 1;
         warningStreamPrint(LOG_NLS, 1, "w");
         // Not printed, since showAllWarnings does not cover info messages, but its close still
         // arrives. That close must be matched with this silent call and not with the warning:
         // 'inside' shows that the level is still 1 afterwards.
         infoStreamPrint(LOG_NLS, 1, "hidden");
         messageClose(LOG_NLS);
         warningStreamPrint(LOG_NLS, 0, "inside");
         messageCloseWarning(LOG_NLS);
         warningStreamPrint(LOG_NLS, 0, "out");
       },
       "LOG_NLS           | warning | w\n"
       "|                 | |       | | inside\n"
       "LOG_NLS           | warning | out\n"},
  };
  runGolden(rows, 0);
}

TEST(ErrorStreamText, LevelsReturnToZero) {
  LogCapture log;
  useStream[LOG_NLS] = 1;
  infoStreamPrint(LOG_NLS, 1, "one");
  infoStreamPrint(LOG_NLS, 1, "two");
  EXPECT_EQ(level[LOG_NLS], 2);
  infoStreamPrint(LOG_NLS, 1, "three\nlines");
  EXPECT_EQ(level[LOG_NLS], 2);
  // Used up by the two-line message before it. If each close simply counted down, the level would
  // be 1 here and the two closes that follow would be one too many.
  messageClose(LOG_NLS);
  EXPECT_EQ(level[LOG_NLS], 2);
  messageClose(LOG_NLS);
  messageClose(LOG_NLS);
  EXPECT_EQ(level[LOG_NLS], 0);
  messageClose(LOG_NLS);
  EXPECT_EQ(level[LOG_NLS], 0);

  errorStreamPrint(LOG_DSS, 1, "off stream");
  EXPECT_EQ(level[LOG_DSS], 1);
  messageClose(LOG_DSS);
  EXPECT_EQ(level[LOG_DSS], 0);
}

/* ------------------------------------------------------------- XML renderer */

TEST(ErrorStreamXml, GoldenTable) {
  // Element 0 of an index list is the number of indexes that follow: {2, 5, 7} lists 5 and 7, and
  // the 2 itself is not printed.
  static const int three[] = {2, 5, 7};
  static const int one[] = {1, 3};
  // With indentNext 0 an element is complete when the call returns, either as a single tag or,
  // with an index list, with its end tag after the used lines. With indentNext 1 the start tag
  // stays open and the matching close writes the end tag. A close that has no printed element to
  // end must write nothing, or the output would hold an unmatched end tag.
  const std::vector<GoldenRow> rows = {
      {"escaping", [] { infoStreamPrint(LOG_STDOUT, 0, "a<b & \"c\" > d"); },
       "<message stream=\"stdout\" type=\"info\" text=\"a&lt;b &amp; &quot;c&quot; &gt; d\" />\n"},
      {"raw line break kept", [] { infoStreamPrint(LOG_STDOUT, 0, "x\ny"); },
       "<message stream=\"stdout\" type=\"info\" text=\"x\ny\" />\n"},
      {"index list", [] { infoStreamPrintWithEquationIndexes(LOG_STDOUT, 0, three, "eq"); },
       "<message stream=\"stdout\" type=\"info\" text=\"eq\">\n"
       "<used index=\"5\" />\n"
       "<used index=\"7\" />\n"
       "</message>\n"},
      {"indentNext 1 stays open until the close",
       [] {
         infoStreamPrint(LOG_STDOUT, 1, "open");
         infoStreamPrint(LOG_STDOUT, 0, "child");
         messageClose(LOG_STDOUT);
       },
       "<message stream=\"stdout\" type=\"info\" text=\"open\">\n"
       "<message stream=\"stdout\" type=\"info\" text=\"child\" />\n"
       "</message>\n"},
      {"index list with indentNext 1",
       [] {
         infoStreamPrintWithEquationIndexes(LOG_STDOUT, 1, one, "sys");
         messageClose(LOG_STDOUT);
       },
       "<message stream=\"stdout\" type=\"info\" text=\"sys\">\n"
       "<used index=\"3\" />\n"
       "</message>\n"},
      {"warning closes with the warning form",
       [] {
         showAllWarnings = 1;
         warningStreamPrint(LOG_NLS, 1, "w");
         messageCloseWarning(LOG_NLS);
       },
       "<message stream=\"LOG_NLS\" type=\"warning\" text=\"w\">\n"
       "</message>\n"},
      {"no close without an open element",
       [] {
         messageClose(LOG_STDOUT);
         infoStreamPrint(LOG_STDOUT, 0, "plain");
         messageClose(LOG_STDOUT);
       },
       "<message stream=\"stdout\" type=\"info\" text=\"plain\" />\n"},
      {"error with indentNext on an off stream is closed",
       [] {
         errorStreamPrint(LOG_NLS, 1, "bad");
         messageClose(LOG_NLS);
         messageClose(LOG_NLS);
       },
       "<message stream=\"LOG_NLS\" type=\"error\" text=\"bad\">\n"
       "</message>\n"},
      {"close of an unprinted info on an off stream prints nothing",
       [] {
         infoStreamPrint(LOG_NLS, 1, "hidden");
         messageClose(LOG_NLS);
       },
       ""},
  };
  runGolden(rows, 1);
}

TEST(ErrorStreamXml, OpenElementEndsWithQuoteAndBracket) {
  LogCapture log;
  setStreamPrintXML(1);
  infoStreamPrint(LOG_STDOUT, 1, "open");
  EXPECT_EQ(log.take(), "<message stream=\"stdout\" type=\"info\" text=\"open\">\n");
  messageClose(LOG_STDOUT);
  EXPECT_EQ(log.take(), "</message>\n");
}

/* --------------------------------------------------------------- gating */

TEST(ErrorStreamGating, WhoPrintsOnAnOffStream) {
  LogCapture log;
  // The checks below mean nothing if LOG_NLS is on, so the test stops here in that case instead of
  // going on to format an invalid pointer.
  ASSERT_EQ(useStream[LOG_NLS], 0);
  /* Off streams return before formatting: a bad argument is never read. */
  const char* neverRead = reinterpret_cast<const char*>(1);
  infoStreamPrint(LOG_NLS, 0, "%s", neverRead);
  warningStreamPrint(LOG_NLS, 0, "%s", neverRead);
  EXPECT_EQ(log.take(), "");

  errorStreamPrint(LOG_NLS, 0, "error");
  EXPECT_EQ(log.take(), "LOG_NLS           | error   | error\n");

  showAllWarnings = 1;
  warningStreamPrint(LOG_NLS, 0, "warning");
  // showAllWarnings lifts the switch for warnings but not for info, so the capture holds one line
  // for these two calls.
  infoStreamPrint(LOG_NLS, 0, "info");
  EXPECT_EQ(log.take(), "LOG_NLS           | warning | warning\n");
}

TEST(ErrorStreamGating, InitDumpSystemSwitchesOnStdoutAndAssert) {
  LogCapture log;
  useStream[LOG_NLS] = 1;
  level[LOG_NLS] = 3;
  lastType[LOG_NLS] = 2;
  lastStream = LOG_NLS;
  showAllWarnings = 1;
  initDumpSystem();
  for (int i = 0; i < LOG_STREAM_COUNT; i++) {
    EXPECT_EQ(useStream[i], i == LOG_STDOUT || i == LOG_ASSERT) << i;
    EXPECT_EQ(level[i], 0) << i;
    EXPECT_EQ(lastType[i], 0) << i;
  }
  // Not part of the reset: the last stream and the warnings switch keep their values, while the
  // three per-stream arrays are rewritten.
  EXPECT_EQ(lastStream, LOG_NLS);
  EXPECT_EQ(showAllWarnings, 1);
}

// 3000 characters go in and the first 2047 come out. The cut applies to the text and not to the
// whole line: the header is complete and the line break still follows.
TEST(ErrorStreamGating, LongTextIsCutTo2047) {
  LogCapture log;
  const std::string longText(3000, 'x');
  infoStreamPrint(LOG_STDOUT, 0, "%s", longText.c_str());
  EXPECT_EQ(log.text(), "stdout            | info    | " + std::string(2047, 'x') + "\n");
}

TEST(ErrorStreamTables, NamesAndDescriptions) {
  EXPECT_EQ(LOG_STREAM_COUNT, 30);
  EXPECT_STREQ(LOG_STREAM_NAME[LOG_STDOUT], "stdout");
  EXPECT_STREQ(LOG_STREAM_NAME[LOG_ASSERT], "assert");
  EXPECT_STREQ(LOG_STREAM_NAME[LOG_UTIL], "LOG_UTIL");
  EXPECT_STREQ(LOG_STREAM_DESC[LOG_UTIL], "???");
  EXPECT_STREQ(LOG_STREAM_NAME[LOG_ZEROCROSSINGS], "LOG_ZEROCROSSINGS");
  EXPECT_STREQ(LOG_STREAM_DESC[LOG_RES_INIT], "outputs residuals of the initialization");
  EXPECT_STREQ(LOG_STREAM_NAME[LOG_IPOPT_ERROR], "LOG_IPOPT_ERROR");
  EXPECT_STREQ(LOG_STREAM_DESC[LOG_STATS_V], "additional statistics for LOG_STATS");
  const char* types[] = {"unknown", "info", "warning", "error", "assert", "debug"};
  for (int i = 0; i < LOG_TYPE_COUNT; i++) EXPECT_STREQ(LOG_TYPE_DESC[i], types[i]);
}

/* Every row of the stream list, byte for byte, at its enumerator. */
TEST(ErrorStreamTables, EveryStreamRow) {
  // The rows are in enumerator order and cover the whole list. A new stream has to be inserted at
  // its own position here, as in the name and description tables, because all three are read with
  // the same index below.
  const struct {
    int id;
    const char* name;
    const char* description;
  } rows[] = {
      {LOG_UNKNOWN, "LOG_UNKNOWN", "unknown"},
      {LOG_STDOUT, "stdout", "this stream is always active"},
      {LOG_ASSERT, "assert", "this stream is always active"},
      {LOG_DASSL, "LOG_DASSL", "additional information about dassl solver"},
      {LOG_DEBUG, "LOG_DEBUG", "additional debug information"},
      {LOG_DSS, "LOG_DSS", "outputs information about dynamic state selection"},
      {LOG_DSS_JAC, "LOG_DSS_JAC", "outputs jacobian of the dynamic state selection"},
      {LOG_EVENTS, "LOG_EVENTS", "additional information during event iteration"},
      {LOG_EVENTS_V, "LOG_EVENTS_V", "verbose logging of event system"},
      {LOG_INIT, "LOG_INIT", "additional information during initialization"},
      {LOG_IPOPT, "LOG_IPOPT", "information from Ipopt"},
      {LOG_IPOPT_FULL, "LOG_IPOPT_FULL", "more information from Ipopt"},
      {LOG_IPOPT_JAC, "LOG_IPOPT_JAC", "check jacobian matrix with Ipopt"},
      {LOG_IPOPT_HESSE, "LOG_IPOPT_HESSE", "check hessian matrix with Ipopt"},
      {LOG_IPOPT_ERROR, "LOG_IPOPT_ERROR", "print max error in the optimization"},
      {LOG_JAC, "LOG_JAC", "outputs the jacobian matrix used by dassl"},
      {LOG_LS, "LOG_LS", "logging for linear systems"},
      {LOG_LS_V, "LOG_LS_V", "verbose logging of linear systems"},
      {LOG_NLS, "LOG_NLS", "logging for nonlinear systems"},
      {LOG_NLS_V, "LOG_NLS_V", "verbose logging of nonlinear systems"},
      {LOG_NLS_JAC, "LOG_NLS_JAC", "outputs the jacobian of nonlinear systems"},
      {LOG_NLS_RES, "LOG_NLS_RES", "outputs every evaluation of the residual function"},
      {LOG_RES_INIT, "LOG_RES_INIT", "outputs residuals of the initialization"},
      {LOG_SIMULATION, "LOG_SIMULATION", "additional information about simulation process"},
      {LOG_SOLVER, "LOG_SOLVER", "additional information about solver process"},
      {LOG_SOTI, "LOG_SOTI", "final solution of the initialization"},
      {LOG_STATS, "LOG_STATS", "additional statistics about timer/events/solver"},
      {LOG_STATS_V, "LOG_STATS_V", "additional statistics for LOG_STATS"},
      {LOG_UTIL, "LOG_UTIL", "???"},
      {LOG_ZEROCROSSINGS, "LOG_ZEROCROSSINGS", "additional information about the zerocrossings"},
  };
  ASSERT_EQ(sizeof(rows) / sizeof(rows[0]), (size_t)LOG_STREAM_COUNT);
  for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i) {
    EXPECT_EQ(rows[i].id, (int)i) << rows[i].name;
    EXPECT_STREQ(LOG_STREAM_NAME[i], rows[i].name) << i;
    EXPECT_STREQ(LOG_STREAM_DESC[i], rows[i].description) << i;
  }
}

/* Messages from several threads come out whole, one line each. */
TEST(ErrorStreamConcurrency, LinesDoNotInterleave) {
  LogCapture log;
  // 4 threads times 200 messages gives 800 lines. The thread number takes one digit and the
  // message number is padded to three, so all lines have the same length.
  constexpr int kThreads = 4, kMessages = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < kMessages; i++) infoStreamPrint(LOG_STDOUT, 0, "thread %d message %03d", t, i);
    });
  }
  for (auto& th : threads) th.join();
  const std::string text = log.text();
  size_t start = 0, lines = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // Has to stop the test and not just record a failure: npos plus 1 wraps to 0, and the loop
    // would start again from the beginning without end.
    ASSERT_NE(end, std::string::npos);
    const std::string line = text.substr(start, end - start);
    int t = -1, i = -1;
    // Two conversions prove that header, thread and message number stand in one piece. sscanf
    // ignores what follows the last number, so the length check after it is what catches a second
    // message glued to the end of the line.
    ASSERT_EQ(sscanf(line.c_str(), "stdout            | info    | thread %d message %d", &t, &i), 2) << line;
    EXPECT_EQ(line.size(), strlen("stdout            | info    | thread 0 message 000")) << line;
    lines++;
    start = end + 1;
  }
  EXPECT_EQ(lines, (size_t)(kThreads * kMessages));
}

/* ---------------------------------------------------------------- throws */

struct RouteCase {
  int stage;
  int expectedTarget; /* 1 global, 2 simulation */
};

class ErrorStreamThrowRoute : public ::testing::TestWithParam<RouteCase> {};

/* The jump value is part of the protocol, so this test reads it from bare
 * jump buffers instead of going through a catch point. */
TEST_P(ErrorStreamThrowRoute, StageChoosesTheTarget) {
  LogCapture log;
  // A thrown message is logged even with the assert stream off, as the expected text further down
  // shows.
  useStream[LOG_ASSERT] = 0;
  THREAD_DATA td = {};
  crv_jmp_buf globalBuf, simulationBuf;
  // Both targets are set, so a wrong choice lands in the other buffer and shows up as a wrong
  // number in where.
  td.globalJumpBuffer = &globalBuf;
  td.simulationJumpBuffer = &simulationBuf;
  td.currentErrorStage = GetParam().stage;
  volatile int where = 0;
  volatile int value = 0;
  // Returns 0 on the direct call and the jump value when a throw comes back to it. The inner
  // buffer is armed in the 0 branch, so both are ready when throwStreamPrint runs. If the throw
  // returned normally, where would stay 0 and match neither target.
  int v = sigsetjmp(globalBuf, 0);
  if (v != 0) {
    where = 1;
    value = v;
  } else {
    v = sigsetjmp(simulationBuf, 0);
    if (v != 0) {
      where = 2;
      value = v;
    } else {
      throwStreamPrint(&td, "boom in stage %d", GetParam().stage);
    }
  }
  EXPECT_EQ(where, GetParam().expectedTarget);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(log.text(), "assert            | debug   | boom in stage " + std::to_string(GetParam().stage) + "\n");
  EXPECT_STREQ(crv_last_thrown_message(), ("boom in stage " + std::to_string(GetParam().stage)).c_str());
}

// Four stages lead to the simulation buffer: simulation, integrator, nonlinear solver and event
// search. ERROR_STAGE_NONE and ERROR_STAGE_OPTIMIZATION lead to the global one.
INSTANTIATE_TEST_SUITE_P(Stages, ErrorStreamThrowRoute,
                         ::testing::Values(RouteCase{ERROR_STAGE_NONE, 1}, RouteCase{ERROR_STAGE_SIMULATION, 2},
                                           RouteCase{ERROR_STAGE_INTEGRATOR, 2},
                                           RouteCase{ERROR_STAGE_NONLINEAR_SOLVER, 2},
                                           RouteCase{ERROR_STAGE_EVENT_SEARCH, 2},
                                           RouteCase{ERROR_STAGE_OPTIMIZATION, 1}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) {
                           return "Stage" + std::to_string(info.param.stage);
                         });

TEST(ErrorStreamThrow, XmlFormCarriesTheIndexList) {
  LogCapture log;
  setStreamPrintXML(1);
  THREAD_DATA td = {};
  static const int indexes[] = {1, 12};
  std::string message;
  EXPECT_TRUE(crvThrows(&td, [&] { throwStreamPrintWithEquationIndexes(&td, indexes, "x < %d", 3); }, &message));
  EXPECT_EQ(message, "x < 3");
  // The log has the escaped text while the thrown message keeps its plain '<', so escaping belongs
  // to the renderer. The end tag is already there although no messageClose was made: the throwing
  // call closes its own element before it jumps.
  EXPECT_EQ(log.text(),
            "<message stream=\"assert\" type=\"debug\" text=\"x &lt; 3\">\n"
            "<used index=\"12\" />\n"
            "</message>\n");
}

TEST(ErrorStreamThrow, NullRecordMeansTheBoundOne) {
  LogCapture log;
  crv_runtime_start();
  THREAD_DATA td = {};
  // The earlier binding is put back at the end, because td lives in this stack frame and a later
  // test on this thread would otherwise follow a dangling pointer.
  void* previous = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, &td);
  std::string message;
  // Neither the catch point nor the throw is given a record, so both have to find td through the
  // key. They must agree on it, since the throw jumps to the target the catch point stored there.
  EXPECT_TRUE(crvThrows(nullptr, [] { throwStreamPrint(nullptr, "via the key"); }, &message, ERROR_STAGE_SIMULATION));
  EXPECT_EQ(message, "via the key");
  /* The catch point restored what it replaced. */
  EXPECT_EQ(td.simulationJumpBuffer, nullptr);
  EXPECT_EQ(td.globalJumpBuffer, nullptr);
  EXPECT_EQ(td.currentErrorStage, 0);
  pthread_setspecific(tvc_thread_data_key, previous);
}

TEST(ErrorStreamThrow, AssertStreamPrintThrowsOnlyOnFalse) {
  LogCapture log;
  THREAD_DATA td = {};
  std::string message;
  EXPECT_FALSE(crvThrows(&td, [&] { assertStreamPrint(&td, 1, "never"); }));
  EXPECT_EQ(log.take(), "");
  EXPECT_TRUE(crvThrows(&td, [&] { assertStreamPrint(&td, 0, "failed %s", "check"); }, &message));
  EXPECT_EQ(message, "failed check");
  EXPECT_EQ(log.take(), "assert            | debug   | failed check\n");
}

TEST(ErrorStreamThrow, LongThrownTextIsCut) {
  LogCapture log;
  THREAD_DATA td = {};
  const std::string longText(3000, 'y');
  std::string message;
  EXPECT_TRUE(crvThrows(&td, [&] { throwStreamPrint(&td, "%s", longText.c_str()); }, &message));
  EXPECT_EQ(message, std::string(2047, 'y'));
}

// Leaves the thread with a usable key but no record behind it, so a null argument has nothing to
// fall back on. It is called inside the death statements, so it changes the child process and not
// the binding of the test run itself.
void bindNothing() {
  crv_runtime_start();
  pthread_setspecific(tvc_thread_data_key, nullptr);
}

TEST(ErrorStreamThrowDeathTest, NoRecordAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        bindNothing();
        throwStreamPrint(nullptr, "lost %s", "message");
      },
      "no catch point.*lost message");
}

TEST(ErrorStreamThrowDeathTest, NullTargetAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The nonlinear solver stage selects the simulation buffer, and td leaves that one null. The
  // throw must abort rather than fall back on the global buffer, which is set.
  EXPECT_DEATH(
      {
        THREAD_DATA td = {};
        td.currentErrorStage = ERROR_STAGE_NONLINEAR_SOLVER;
        crv_jmp_buf unused;
        td.globalJumpBuffer = &unused; /* set, but not the one for this stage */
        throwStreamPrint(&td, "nowhere to go");
      },
      "no catch point.*nowhere to go");
}

TEST(ErrorStreamThrowDeathTest, DefaultHandlersWithoutTargetAbort) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const FILE_INFO info = {"m.mo", 1, 2, 3, 4, 1};
  // The handler writes its own text first and fails to find a target afterwards, so the pattern
  // expects both messages in this order.
  EXPECT_DEATH(
      {
        bindNothing();
        crv_assert_function(nullptr, info, "assert %d", 1);
      },
      "Modelica Assert: assert 1!\n.*no catch point");
  EXPECT_DEATH(
      {
        bindNothing();
        crv_terminate_function(info, "stop");
      },
      "Modelica Terminate: stop!\n.*no catch point");
  EXPECT_DEATH(
      {
        bindNothing();
        crv_throw_function(nullptr);
      },
      "no catch point");
}

/* ------------------------------------------------------- division reports */

TEST(ErrorStreamDivision, EquationTimeNoThrowReturnsTheDivisor) {
  static const int indexes[] = {1, 42};
  {
    LogCapture log;
    useStream[LOG_UTIL] = 1;
    THREAD_DATA td = {};
    // The last argument 1 asks for no throw: a warning is written and the divisor itself is
    // returned, so the caller goes on with the 0 it passed in.
    const double r = division_error_equation_time(&td, -50.0, 0.0, "R", indexes, 0.0, 1);
    EXPECT_EQ(r, 0.0);
    // 0.0 and -0.0 compare equal, so the sign needs its own test. The two calls pass one of each
    // and must get the same sign back.
    EXPECT_FALSE(signbit(r));
    const double negative = division_error_equation_time(&td, 1.0, -0.0, "R", indexes, 0.0, 1);
    EXPECT_TRUE(signbit(negative));
    EXPECT_EQ(log.text(),
              "LOG_UTIL          | warning | solver will try to handle division by zero at time 0: R\n"
              "LOG_UTIL          | warning | solver will try to handle division by zero at time 0: R\n");
  }
  {
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_UTIL] = 1;
    THREAD_DATA td = {};
    division_error_equation_time(&td, 1.0, 0.0, "C*x", indexes, 0.25, 1);
    EXPECT_EQ(log.text(),
              "<message stream=\"LOG_UTIL\" type=\"warning\" text=\"solver will try to handle division by zero at "
              "time 0.25: C*x\">\n"
              "<used index=\"42\" />\n"
              "</message>\n");
  }
  {
    LogCapture log; /* LOG_UTIL off: silent, same result */
    THREAD_DATA td = {};
    EXPECT_EQ(division_error_equation_time(&td, 1.0, 0.0, "R", indexes, 0.0, 1), 0.0);
    EXPECT_EQ(log.text(), "");
  }
}

TEST(ErrorStreamDivision, EquationTimeThrowTexts) {
  static const int indexes[] = {1, 7};
  struct Row {
    double a, b, time;
    const char* text;
    const char* expected;
  };
  // The rows pin the number format: 2/3 comes out with 16 digits, 0.1 without the tail that 17
  // digits would give (0.10000000000000001), 1e6 in full instead of as 1e+06, and a negative zero
  // keeps its sign as -0.
  const Row rows[] = {
      {-50.0, 0.0, 0.0, "R", "division by zero at time 0, (a=-50) / (b=0), where divisor b expression is: R"},
      {3.0, 0.0, 0.1, "x*y", "division by zero at time 0.1, (a=3) / (b=0), where divisor b expression is: x*y"},
      {2.0 / 3.0, -0.0, 1e6, "E2",
       "division by zero at time 1000000, (a=0.6666666666666666) / (b=-0), where divisor b expression is: E2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.expected);
    LogCapture log;
    useStream[LOG_UTIL] = 1; /* no warning precedes the throw even when on */
    THREAD_DATA td = {};
    std::string message;
    EXPECT_TRUE(crvThrows(
        &td, [&] { division_error_equation_time(&td, row.a, row.b, row.text, indexes, row.time, 0); }, &message));
    EXPECT_EQ(message, row.expected);
    EXPECT_EQ(log.text(), std::string("assert            | debug   | ") + row.expected + "\n");
  }
}

TEST(ErrorStreamDivision, SourceLineForms) {
  THREAD_DATA td = {};
  {
    LogCapture log;
    useStream[LOG_UTIL] = 1;
    // Without a throw the report goes to LOG_UTIL, leaves out line and file, and the divisor comes
    // back. The time has six decimals here, not the short form of the equation variant.
    EXPECT_EQ(division_error_time(&td, 0.0, "x", 1.5, "model.c", 12, 1), 0.0);
    EXPECT_EQ(log.text(),
              "LOG_UTIL          | warning | division by zero in partial equation: x\n"
              "|                 | |       | at Time=1.500000\n"
              "|                 | |       | solver will try to handle that.\n");
  }
  {
    LogCapture log;
    std::string message;
    // With a throw the report goes to stdout, so it is seen although LOG_UTIL is not switched on
    // in this block. Line and file appear in the report, while the thrown text is just 'division
    // by zero'.
    EXPECT_TRUE(crvThrows(&td, [&] { division_error_time(&td, 0.0, "x", 1.5, "model.c", 12, 0); }, &message));
    EXPECT_EQ(message, "division by zero");
    EXPECT_EQ(log.text(),
              "stdout            | warning | division by zero in partial equation: x\n"
              "|                 | |       | at Time=1.500000\n"
              "|                 | |       | [line] 12 | [file] model.c\n"
              "assert            | debug   | division by zero\n");
  }
  {
    LogCapture log;
    std::string message;
    EXPECT_TRUE(crvThrows(&td, [&] { division_error(&td, 0.0, "a/b", "f.c", 7); }, &message));
    EXPECT_EQ(message, "division by zero");
    EXPECT_EQ(log.text(),
              "stdout            | warning | division by zero in partial equation: a/b\n"
              "|                 | |       | [line] 7 | [file] f.c\n"
              "assert            | debug   | division by zero\n");
  }
  {
    LogCapture log;
    EXPECT_EQ(isnan_error(&td, 2.5, "q", "f.c", 3), 2.5);
    // Infinity passes through like an ordinary number; the check is for NaN alone. The NaN case
    // below throws the same text as a zero divisor, so the report line is what tells them apart.
    EXPECT_EQ(isnan_error(&td, INFINITY, "q", "f.c", 3), INFINITY);
    EXPECT_EQ(log.take(), "");
    std::string message;
    EXPECT_TRUE(crvThrows(&td, [&] { isnan_error(&td, NAN, "q", "f.c", 3); }, &message));
    EXPECT_EQ(message, "division by zero");
    EXPECT_EQ(log.text(),
              "stdout            | warning | division result in NAN in partial equation: q\n"
              "|                 | |       | [line] 3 | [file] f.c\n"
              "assert            | debug   | division by zero\n");
  }
}

/* -------------------------------------------------------- small helpers */

TEST(ErrorStreamEqSyst, AllRows) {
  struct Row {
    int error;
    const char* text;
  };
  // The text gives 2.5 a different role in each row: a time, an offset to the starting point or
  // the new factor. The value 7 matches no known kind and gets the text that prints error, id and
  // time in turn.
  const Row rows[] = {
      {ERROR_AT_TIME, "Error solving nonlinear system 17 at time 2.5"},
      {NO_PROGRESS_START_POINT,
       "Solving nonlinear system 17: iteration not making progress, trying with different starting points (+2.5)"},
      {NO_PROGRESS_FACTOR,
       "Solving nonlinear system 17: iteration not making progress, trying to decrease factor to 2.5"},
      {IMPROPER_INPUT, "improper input parameters to nonlinear eq. syst: 17 at time 2.5"},
      {7, "Unknown equation system error: 7 17 2.5"},
  };
  EQUATION_INFO eq = {};
  eq.id = 17;
  eq.profileBlockIndex = -1;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    LogCapture log;
    setStreamPrintXML(1);
    useStream[LOG_NLS] = 1;
    printErrorEqSyst((EQUATION_SYSTEM_ERROR)row.error, eq, 2.5);
    EXPECT_EQ(log.text(), std::string("<message stream=\"LOG_NLS\" type=\"warning\" text=\"") + row.text +
                              "\">\n<used index=\"17\" />\n</message>\n");
  }
  LogCapture log; /* LOG_NLS off */
  printErrorEqSyst(ERROR_AT_TIME, eq, 1.0);
  EXPECT_EQ(log.text(), "");
}

TEST(ErrorStreamInfo, PrintInfoForms) {
  FILE* f = tmpfile();
  ASSERT_NE(f, nullptr);
  // The fields are name, first line and column, last line and column, and the write state: 12, 3,
  // 14, 40 and 1 become 12:3-14:40:readonly. No separator is written, so the three records run
  // together in the file.
  printInfo(f, FILE_INFO{"Pomvik2.mo", 12, 3, 14, 40, 1});
  printInfo(f, FILE_INFO{"b.mo", 1, 2, 3, 4, 0});
  printInfo(f, FILE_INFO crv_dummyFileInfo);
  rewind(f);
  char buf[256] = {};
  size_t n = fread(buf, 1, sizeof(buf) - 1, f);
  fclose(f);
  EXPECT_EQ(std::string(buf, n), "[Pomvik2.mo:12:3-14:40:readonly][b.mo:1:2-3:4:writable][:-1:-1--1:-1:readonly]");
}

TEST(ErrorStreamInfo, FreeVarInfoFreesTheThreeTexts) {
  VAR_INFO info = {};
  info.id = 1000;
  // The three texts come from strdup because freeVarInfo frees them; string literals must not be
  // passed to free.
  info.name = strdup("V1");
  info.comment = strdup("voltage");
  info.info.filename = strdup("Pomvik2.mo");
  info.info.lineStart = 5;
  // Frees the texts but not the record, which is a local here. The pointers become null, which is
  // what makes a second call harmless, and the numeric fields are left alone.
  freeVarInfo(&info);
  EXPECT_EQ(info.name, nullptr);
  EXPECT_EQ(info.comment, nullptr);
  EXPECT_EQ(info.info.filename, nullptr);
  EXPECT_EQ(info.id, 1000);
  EXPECT_EQ(info.info.lineStart, 5);
  freeVarInfo(&info); /* nothing left to free */
  freeVarInfo(nullptr);
}

/* --------------------------------------------------------- default handlers */

TEST(ErrorStreamHandlers, DefaultHandlersWriteToStderr) {
  const FILE_INFO info = {"file", 1, 2, 3, 4, 1};
  THREAD_DATA td = {};

  {
    FdCapture err;
    crv_assert_warning_function(info, "msg %d", 5);
    EXPECT_EQ(err.finish(), "[file:1:2-3:4:readonly]Warning, assertion triggered: msg 5!\n");
  }
  {
    FdCapture err;
    CRV_CATCH_POINT cp;
    volatile int caught = 0;
    // The first block runs on the way in and the else block after the jump back. Both call
    // crv_catch_end, so the catch point is taken down on either path; if the handler returned,
    // caught would stay 0.
    CRV_TRY(&cp, &td, CRV_TARGET_TVC, CRV_KEEP_STAGE) {
      crv_assert_function(&td, info, "msg");
      crv_catch_end(&cp);
    } else {
      crv_catch_end(&cp);
      caught = 1;
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(err.finish(), "[file:1:2-3:4:readonly]Modelica Assert: msg!\n");
  }
  {
    crv_runtime_start();
    void* previous = pthread_getspecific(tvc_thread_data_key);
    // crv_terminate_function has no record parameter, so td must be bound to the key. The catch
    // point is given nullptr and resolves to the same record.
    pthread_setspecific(tvc_thread_data_key, &td);
    const FILE_INFO writable = {"t.mo", 9, 8, 7, 6, 0};
    FdCapture err;
    CRV_CATCH_POINT cp;
    volatile int caught = 0;
    CRV_TRY(&cp, nullptr, CRV_TARGET_TVC, CRV_KEEP_STAGE) {
      crv_terminate_function(writable, "end of %s", "run");
      crv_catch_end(&cp);
    } else {
      crv_catch_end(&cp);
      caught = 1;
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(err.finish(), "[t.mo:9:8-7:6:writable]Modelica Terminate: end of run!\n");
    pthread_setspecific(tvc_thread_data_key, previous);
  }
  {
    FdCapture err;
    CRV_CATCH_POINT cp;
    volatile int caught = 0;
    CRV_TRY(&cp, &td, CRV_TARGET_TVC, CRV_KEEP_STAGE) {
      crv_throw_function(&td);
      crv_catch_end(&cp);
    } else {
      crv_catch_end(&cp);
      caught = 1;
    }
    EXPECT_EQ(caught, 1);
    EXPECT_EQ(err.finish(), "");
  }
  // The three catch points above shared this record, and each had to put back the null target it
  // found.
  EXPECT_EQ(td.tvcJumper, nullptr);
}

}  // namespace
