#ifndef CRV_TEST_LOG_CAPTURE_H
#define CRV_TEST_LOG_CAPTURE_H
/* Captures what the log renderers write, and what goes to a file descriptor
 * such as standard error, for golden-text tests. */

#include <stdio.h>

#include <string>

/* While alive, the renderers write to a temporary file instead of standard
 * output. The logging state is reset on entry and on exit: streams "stdout"
 * and "assert" on, all levels 0, lastStream 0, showAllWarnings 0, text
 * renderer. */
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  /* Everything rendered since the start or the last take(). */
  std::string text();
  /* The same, and forget it. */
  std::string take();

  /* The reset described above, without touching the captured text. */
  static void resetLoggingState();

 private:
  FILE* file_;
  FILE* previous_;
};

/* While alive, everything written to the file descriptor (2 by default) goes
 * to a temporary file. */
class FdCapture {
 public:
  explicit FdCapture(int fd = 2);
  ~FdCapture();
  FdCapture(const FdCapture&) = delete;
  FdCapture& operator=(const FdCapture&) = delete;

  /* Stops capturing (once) and returns what was written. */
  std::string finish();

 private:
  int fd_;
  int saved_;
  FILE* file_;
  std::string text_;
};

/* What body writes to standard output. */
template <class Body>
std::string capturedStdout(Body body) {
  FdCapture capture(1);
  body();
  return capture.finish();
}

/* One text-form log line at nesting level 0: "%-17s | %-7s | " and the text. */
std::string logLine(const char* stream, const char* type, const std::string& text);

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

#endif
