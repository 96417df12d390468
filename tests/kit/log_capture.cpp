/*
 * Sends log output, or a whole file descriptor, to a temporary file and reads it back as a string.
 * LogCapture swaps the runtime's stream pointer; FdCapture swaps the descriptor itself and so also
 * catches writes that bypass that pointer.
 */
#include "kit/log_capture.h"

#include <unistd.h>

#include "util/error_stream.h"

static std::string readAll(FILE* f) {
  std::string out;
  fflush(f);
  if (fseek(f, 0, SEEK_SET) != 0) return out;
  char chunk[4096];
  size_t n;
  while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) out.append(chunk, n);
  // Back to the end, so that later output is appended.
  fseek(f, 0, SEEK_END);
  return out;
}

void LogCapture::resetLoggingState() {
  initDumpSystem();
  lastStream = 0;
  showAllWarnings = 0;
  setStreamPrintXML(0);
}

LogCapture::LogCapture() : file_(tmpfile()), previous_(crv_log_output) {
  resetLoggingState();
  crv_log_output = file_;
}

LogCapture::~LogCapture() {
  crv_log_output = previous_;
  resetLoggingState();
  if (file_) fclose(file_);
}

std::string LogCapture::text() { return file_ ? readAll(file_) : std::string(); }

std::string LogCapture::take() {
  std::string out = text();
  FILE* fresh = tmpfile();
  if (fresh) {
    // Switched before the old file is closed; output that has since been redirected elsewhere is
    // left alone.
    if (crv_log_output == file_) crv_log_output = fresh;
    if (file_) fclose(file_);
    file_ = fresh;
  }
  return out;
}

FdCapture::FdCapture(int fd) : fd_(fd), saved_(-1), file_(tmpfile()) {
  fflush(NULL);
  if (!file_) return;
  saved_ = dup(fd_);
  if (saved_ >= 0) dup2(fileno(file_), fd_);
}

FdCapture::~FdCapture() {
  finish();
  if (file_) fclose(file_);
}

std::string FdCapture::finish() {
  if (saved_ < 0) return text_;
  // Buffered text must go out while fd_ still leads to the file.
  fflush(NULL);
  dup2(saved_, fd_);
  close(saved_);
  saved_ = -1;
  text_ = readAll(file_);
  return text_;
}

std::string logLine(const char* stream, const char* type, const std::string& text) {
  char head[64];
  snprintf(head, sizeof(head), "%-17s | %-7s | ", stream, type);
  return head + text + "\n";
}
