/*
 * Checks the exact text, saved switches and small string and number helpers that the solver's
 * messages rest on. The message tests print through a wrapper that captures file descriptor 1, so
 * they compare the very bytes written. The output unit and the print switch outlive a call, so the
 * test that changes them puts 6 and 1 back, or later messages would be affected. The fatal-message
 * test also binds a thread record around its call.
 */
#include "simulation/solver/daux.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <math.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "kit/catch_helper.h"
#include "kit/log_capture.h"
#include "util/thread_data.h"

namespace {

// The writer takes fixed-length text, so the message is padded with blanks to 80 characters and
// its length passed last; msg has no terminating zero.
std::string write(const char* text, int ni, int i1, int i2, int nr, double r1, double r2, int level = 1) {
  char msg[80];
  int length = (int)strlen(text), nerr = 0;
  _daskr_str_copy(msg, text, 80, length);
  FdCapture capture(1);
  _daskr_xerrwd_(msg, &length, &nerr, &level, &ni, &i1, &i2, &nr, &r1, &r2, 80);
  return capture.finish();
}

TEST(Daux, TheUnitRoundoff) { EXPECT_EQ(_daskr_d1mach_(), 2.220446049250313e-16); }

TEST(Daux, MessagesAreEightyCharacterLinesWithTheirValues) {
  std::string text = "DASKR--  SOME ELEMENT OF RTOL IS .LT. 0"; /* 38 characters */
  ASSERT_EQ(text.size(), 39u);
  std::string line = text + std::string(80 - text.size(), ' ') + "\n";
  EXPECT_EQ(write(text.c_str(), 0, 0, 0, 0, 0, 0), line);
  EXPECT_EQ(write(text.c_str(), 0, 0, 0, 1, 0.5, 0), line + "      In above message,  R1 =   5.0000000000000E-01\n");
  EXPECT_EQ(write(text.c_str(), 1, 7, 0, 0, 0, 0), line + "      In above message,  I1 = 7\n");
  EXPECT_EQ(write(text.c_str(), 2, 7, -8, 0, 0, 0), line + "      In above message,  I1 = 7   I2 = -8\n");
  EXPECT_EQ(write(text.c_str(), 0, 0, 0, 2, 1.0, -2.0),
            line + "      In above,  R1 =   1.0000000000000E+00   R2 =  -2.0000000000000E+00\n");
  // A count of 3 is neither 1 nor 2, so no value line follows for integers or reals.
  EXPECT_EQ(write(text.c_str(), 3, 1, 1, 3, 1, 1), line);
}

TEST(Daux, SwitchesAndSavedValues) {
  int ipar = 1, value = 0, query = 0, set = 1;
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 6);
  int lun = 9;
  _daskr_xsetun_(&lun);
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 9);
  lun = 0;
  _daskr_xsetun_(&lun);
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 9);
  // The unit survives this test, so 6 is stored again through the set flag; xsetun ignored the 0
  // above.
  int six = 6;
  _daskr_ixsav_(&ipar, &six, &set);
  ipar = 2;
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 1);
  int off = 0, on = 1, other = 5;
  _daskr_xsetf_(&off);
  EXPECT_EQ(write("QUIET", 1, 1, 0, 1, 1.0, 0), "");
  // 5 is neither 0 nor 1 and leaves the switch as it was, at 0.
  _daskr_xsetf_(&other);
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 0);
  _daskr_xsetf_(&on);
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 1);
  ipar = 3;
  EXPECT_EQ(_daskr_ixsav_(&ipar, &value, &query), 0);
}

TEST(Daux, AFatalMessageNeverEndsTheProcessButRaisesAnError) {
  /* the writer is called on the solver's road inside a host: level 2 must
   * not exit (least of all with status 0); it raises a runtime error */
  THREAD_DATA td = {};
  /* the writer reaches the record bound to the thread, as in a run */
  crv_runtime_start();
  // The earlier binding is kept and restored before the checks, because td is a local and must not
  // stay bound after the test.
  void* previous = pthread_getspecific(tvc_thread_data_key);
  pthread_setspecific(tvc_thread_data_key, &td);
  std::string message, printed;
  bool threw;
  {
    LogCapture quiet;
    FdCapture capture(1);
    threw = crvThrows(&td, [] {
      char msg[80];
      int length = 5, nerr = 0, level = 2, ni = 0, nr = 0, i = 0;
      double r = 0.0;
      _daskr_str_copy(msg, "FATAL", 80, 5);
      _daskr_xerrwd_(msg, &length, &nerr, &level, &ni, &i, &i, &nr, &r, &r, 80);
    }, &message);
    printed = capture.finish();
  }
  pthread_setspecific(tvc_thread_data_key, previous);
  EXPECT_TRUE(threw);
  EXPECT_EQ(message, "FATAL");
  // 81 is one padded line plus its newline; whatever follows is not compared.
  EXPECT_EQ(printed.substr(0, 81), "FATAL" + std::string(75, ' ') + "\n");
}

TEST(Daux, FixedLengthTextAndReals) {
  char buffer[12];
  _daskr_str_copy(buffer, "abc", 6, 3);
  EXPECT_EQ(std::string(buffer, 6), "abc   ");
  _daskr_str_copy(buffer, "abcdefgh", 4, 8);
  EXPECT_EQ(std::string(buffer, 4), "abcd");
  char overlap[12] = "abcdefghij";
  // Source and target overlap by six characters. A plain forward copy would read characters it had
  // already overwritten and repeat "ab".
  _daskr_str_copy(overlap + 2, overlap, 8, 8);
  EXPECT_EQ(std::string(overlap, 10), "ababcdefgh");
  EXPECT_EQ(_daskr_str_cmp("abc", "abc   ", 3, 6), 0);
  EXPECT_LT(_daskr_str_cmp("abc", "abd", 3, 3), 0);
  // Bytes compare as unsigned, so 0xff gives 255 - 32 = 223, not a negative result.
  EXPECT_EQ(_daskr_str_cmp("ab\xff", "ab ", 3, 3), 0xff - ' ');
  // The shorter text counts as padded with blanks: 32 - 33 = -1.
  EXPECT_EQ(_daskr_str_cmp("ab", "ab!", 2, 3), ' ' - '!');
  EXPECT_EQ(_daskr_real_sign(2.0, -0.0), 2.0);
  EXPECT_EQ(_daskr_real_sign(2.0, -1.0), -2.0);
  EXPECT_EQ(_daskr_real_sign(-2.0, 3.0), 2.0);
  EXPECT_EQ(_daskr_real_pow(2.0, 0.5), sqrt(2.0));
}

}  // namespace
