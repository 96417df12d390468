/* The interactive server end to end: the model program runs with
 * -interactive in its own process, and the test plays the controlling
 * program over loopback connections. Every wait is bounded; a server still
 * running when a test ends is killed by its pid. */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const char* const kProgram = CRV_STANDALONE_PROGRAM;
const double kStep = 0.002;

double exactV1(double t) { return 500.0 / 3 + (200.0 - 500.0 / 3) * std::exp(-1.5 * t); }

int listenLoopback(int* port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(a);
  if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || listen(fd, 2) != 0 ||
      getsockname(fd, (sockaddr*)&a, &len) != 0) {
    if (fd >= 0) close(fd);
    return -1;
  }
  *port = ntohs(a.sin_port);
  return fd;
}

int freePort() {
  int port = 0;
  const int fd = listenLoopback(&port);
  if (fd >= 0) close(fd);
  return port;
}

int acceptWithin(int listener, int ms) {
  pollfd p = {listener, POLLIN, 0};
  if (poll(&p, 1, ms) != 1) return -1;
  return accept(listener, nullptr, nullptr);
}

/* Bytes of a connection, read with poll timeouts. */
struct Stream {
  int fd = -1;
  std::string bytes;
  bool closed = false;
  ~Stream() {
    if (fd >= 0) close(fd);
  }
  /* Reads what arrives until pred holds or ms pass. */
  template <class Pred>
  bool readUntil(Pred pred, int ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
      const int left = (int)std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
      if (left <= 0 || closed) return pred();
      pollfd p = {fd, POLLIN, 0};
      if (poll(&p, 1, left) != 1) continue;
      char buffer[65536];
      const ssize_t n = read(fd, buffer, sizeof(buffer));
      if (n > 0)
        bytes.append(buffer, (size_t)n);
      else if (n == 0 || errno != EINTR)
        closed = true;
    }
    return true;
  }
};

struct Result {
  double time;
  std::string variables, parameters;
  double value(const std::string& part, const std::string& name) const {
    const std::string& text = part == "v" ? variables : parameters;
    const size_t at = text.find(name + "=");
    return at == std::string::npos ? NAN : atof(text.c_str() + at + name.size() + 1);
  }
};

/* Takes the complete result messages out of the stream's bytes. */
std::vector<Result> takeResults(Stream& s) {
  std::vector<Result> out;
  size_t end;
  while ((end = s.bytes.find("#end")) != std::string::npos) {
    const std::string m = s.bytes.substr(0, end);
    s.bytes.erase(0, end + 4);
    Result r;
    const size_t a = m.find('#'), b = m.find('#', a + 1), c = m.find('#', b + 1);
    if (m.compare(0, 7, "result#") != 0 || b == std::string::npos || c == std::string::npos) {
      ADD_FAILURE() << "not a result message: " << m;
      continue;
    }
    r.time = atof(m.substr(a + 1, b - a - 1).c_str());
    r.variables = m.substr(b + 1, c - b - 1);
    r.parameters = m.substr(c + 1);
    out.push_back(r);
  }
  return out;
}

class InteractiveServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/crv_interactive_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    replyListener_ = listenLoopback(&replyPort_);
    resultListener_ = listenLoopback(&resultPort_);
    ASSERT_GE(replyListener_, 0);
    ASSERT_GE(resultListener_, 0);
    /* A free port can be taken by another program before the server binds
     * it: the server then says so and ends, and we try another. */
    bool listening = false;
    for (int attempt = 0; attempt < 5 && !listening; ++attempt) {
      serverPort_ = attempt == 0 && firstPort_ > 0 ? firstPort_ : freePort();
      startServer();
      if (HasFatalFailure()) return;
      const Start start = awaitListening();
      listening = start == Start::kListening;
      if (listening) break;
      ASSERT_EQ(start, Start::kPortInUse) << "the server never listened:\n" << output();
      if (!reaped_) {
        EXPECT_EQ(exitStatus(10), 255);
      }
      reaped_ = false;
    }
    ASSERT_TRUE(listening) << "no port found for the server";
    control_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)serverPort_);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(control_, (sockaddr*)&a, sizeof(a)), 0) << strerror(errno);
  }

  void startServer() {
    const std::string portFlag = "-port=" + std::to_string(serverPort_);
    const std::string out = dir_ + "/out.txt";
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(126);
      const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) _exit(126);
      dup2(fd, 1);
      dup2(fd, 2);
      execl(kProgram, "Pomvik2_PomvikFlat", "-interactive", portFlag.c_str(), (char*)nullptr);
      _exit(127);
    }
    ASSERT_GT(pid_, 0);
  }

  enum class Start { kListening, kPortInUse, kFailed };

  /* The server listens once it has read the model, and says so; waiting for
   * its own line (not just for a port that accepts) makes sure that the
   * test talks to this server. */
  Start awaitListening() {
    const std::string port = " port " + std::to_string(serverPort_);
    const auto end = Clock::now() + std::chrono::seconds(20);
    while (Clock::now() < end) {
      const std::string out = output();
      if (out.find("Control server: listening on 127.0.0.1" + port + "\n") != std::string::npos)
        return Start::kListening;
      if (out.find("Control server: cannot listen on 127.0.0.1" + port + ":") != std::string::npos)
        return Start::kPortInUse;
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return output().find("cannot listen on 127.0.0.1" + port + ":") != std::string::npos ? Start::kPortInUse
                                                                                             : Start::kFailed;
      }
      usleep(20000);
    }
    return Start::kFailed;
  }

  void TearDown() override {
    if (control_ >= 0) close(control_);
    close(replyListener_);
    close(resultListener_);
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::system(("rm -rf '" + dir_ + "'").c_str());
  }

  void send(const std::string& text) {
    ASSERT_EQ(::send(control_, text.data(), text.size(), MSG_NOSIGNAL), (ssize_t)text.size());
  }

  /* Sends one command and expects exactly these replies (the server reads
   * once a second, so each command waits for its replies). */
  void command(const std::string& text, const std::vector<std::string>& replies) {
    send(text);
    std::string expected;
    for (const std::string& r : replies) expected += r;
    replies_.readUntil([&] { return replies_.bytes.size() >= expected.size(); }, 8000);
    /* An error not followed by "done" has no end mark: make sure nothing more
     * comes. */
    if (replies.size() == 1 && replies[0].compare(0, 7, "Error: ") == 0)
      replies_.readUntil([&] { return replies_.bytes.size() > expected.size(); }, 300);
    EXPECT_EQ(replies_.bytes, expected) << "after " << text;
    replies_.bytes.clear();
  }

  /* Adds the results that arrive to got until it holds n (10 s at most). */
  void collect(std::vector<Result>& got, size_t n) {
    results_.readUntil([&] {
      for (const Result& r : takeResults(results_)) got.push_back(r);
      return got.size() >= n;
    }, 10000);
  }

  /* The two address commands, each accepting the connection it causes. */
  void connectClients() {
    send("setcontrolclienturl#1#127.0.0.1#" + std::to_string(replyPort_) + "#end");
    replies_.fd = acceptWithin(replyListener_, 8000);
    ASSERT_GE(replies_.fd, 0) << "no control client";
    replies_.readUntil([&] { return replies_.bytes == "done#1#end"; }, 8000);
    ASSERT_EQ(replies_.bytes, "done#1#end");
    replies_.bytes.clear();
    send("settransferclienturl#2#127.0.0.1#" + std::to_string(resultPort_) + "#end");
    results_.fd = acceptWithin(resultListener_, 8000);
    ASSERT_GE(results_.fd, 0) << "no transfer client";
    replies_.readUntil([&] { return replies_.bytes == "done#2#end"; }, 8000);
    ASSERT_EQ(replies_.bytes, "done#2#end");
    replies_.bytes.clear();
  }

  /* Waits for the process to end; its exit status, or -1. */
  int exitStatus(int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        reaped_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      usleep(20000);
    }
    return -1;
  }

  std::string output() {
    std::ifstream in(dir_ + "/out.txt");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  int replyListener_ = -1, resultListener_ = -1;
  int replyPort_ = 0, resultPort_ = 0, serverPort_ = 0;
  /* The port of the first try; 0: a free one. */
  int firstPort_ = 0;
  int control_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  Stream replies_, results_;
};

TEST_F(InteractiveServer, StreamsPausesChangesAndShutsDown) {
  connectClients();
  command("setfilter#3#V1:p2#E1#end", {"done#3#end"});
  command("start#4#end", {"done#4#end"});

  std::vector<Result> got;
  collect(got, 200);
  ASSERT_GE(got.size(), 200u);
  EXPECT_NEAR(got[0].time, kStep, 1e-12);
  for (size_t i = 0; i < got.size(); ++i) {
    if (i > 0) {
      ASSERT_NEAR(got[i].time - got[i - 1].time, kStep, 1e-6) << i;
    }
    EXPECT_NEAR(got[i].value("v", "V1"), exactV1(got[i].time), 6e-4) << got[i].time;
    EXPECT_FALSE(std::isnan(got[i].value("v", "p2")));
    EXPECT_EQ(got[i].parameters, "E1=0.5");
  }

  command("pause#5#end", {"done#5#end"});
  /* What was in flight and queued still arrives, then nothing. */
  results_.readUntil([] { return false; }, 500);
  std::vector<Result> tail = takeResults(results_);
  results_.readUntil([] { return false; }, 600);
  EXPECT_TRUE(takeResults(results_).empty()) << "the stream goes on while paused";
  double last = got.back().time;
  for (const Result& r : tail) {
    EXPECT_NEAR(r.time - last, kStep, 1e-6);
    last = r.time;
  }

  /* Back 50 steps, with R changed and an unknown name. */
  std::ostringstream at;
  at << last - 50 * kStep;
  const double changedAt = atof(at.str().c_str());
  command("changevalue#6#" + at.str() + "#R=2.5:X=1#end", {"Error: Parameter X not found", "done#6#end"});
  command("changetime#7#0.01#end", {"Error: Time is not stored anymore", "done#7#end"});
  command("start#8#end", {"done#8#end"});

  std::vector<Result> after;
  collect(after, 150);
  ASSERT_GE(after.size(), 150u);
  /* The stored step nearest to the time is the one the run went back to. */
  const double T = std::round(changedAt / kStep) * kStep;
  EXPECT_NEAR(after[0].time, T + kStep, 1e-6);
  const double v1T = exactV1(T);
  for (size_t i = 0; i < after.size(); ++i) {
    const double dt = after[i].time - T;
    /* With R = 2.5 the rate is (E1 + E2) / R = 0.6. */
    const double expected = 500.0 / 3 + (v1T - 500.0 / 3) * std::exp(-0.6 * dt);
    EXPECT_NEAR(after[i].value("v", "V1"), expected, 1e-3) << after[i].time;
  }
  EXPECT_GT(std::fabs(after.back().value("v", "V1") - exactV1(after.back().time)), 0.2)
      << "the change made no difference";

  /* A stop goes back to the start values (R as it was) and time 0. */
  command("stop#9#end", {"done#9#end"});
  results_.readUntil([] { return false; }, 300);
  takeResults(results_);
  command("start#10#end", {"done#10#end"});
  std::vector<Result> again;
  collect(again, 100);
  ASSERT_GE(again.size(), 100u);
  EXPECT_NEAR(again[0].time, kStep, 1e-9);
  for (const Result& r : again) EXPECT_NEAR(r.value("v", "V1"), exactV1(r.time), 6e-4) << r.time;

  /* A time change to a stored step continues from there. */
  command("pause#11#end", {"done#11#end"});
  results_.readUntil([] { return false; }, 300);
  std::vector<Result> late = takeResults(results_);
  const double back = (late.empty() ? again.back().time : late.back().time) - 20 * kStep;
  std::ostringstream backText;
  backText << back;
  command("changetime#12#" + backText.str() + "#end", {"done#12#end"});
  command("start#13#end", {"done#13#end"});
  std::vector<Result> resumed;
  collect(resumed, 20);
  ASSERT_GE(resumed.size(), 20u);
  EXPECT_NEAR(resumed[0].time, std::round(atof(backText.str().c_str()) / kStep) * kStep + kStep, 1e-6);
  for (const Result& r : resumed) EXPECT_NEAR(r.value("v", "V1"), exactV1(r.time), 6e-4) << r.time;

  command("shutdown#14#end", {"done#14#end"});
  EXPECT_EQ(exitStatus(15), 255);
  const std::string out = output();
  EXPECT_NE(out.find("Creating producers and consumers!"), std::string::npos);
  EXPECT_NE(out.find("Message send: done#14#end"), std::string::npos);
  EXPECT_NE(out.find("simulation finished!"), std::string::npos) << out;
}

TEST_F(InteractiveServer, MalformedMessagesGetErrorRepliesAndTheServerStaysUp) {
  connectClients();
  const std::string unseparated(1024, 'x');
  const struct {
    std::string text;
    std::vector<std::string> replies;
  } cases[] = {
      {"pause#7", {"Error: Missing 'end' string at the end of the message"}},
      {unseparated, {"Error: Missing '#' symbol to separate tokens from end"}},
      {"pause#end", {"Error: Missing '#' symbol to separate operation from sequence number"}},
      {"frobnicate#3#x#end", {"Error: Unknown operation [please view documentation]"}},
      {"changetime#4#end", {"Error: Missing '#' symbol to separate sequence number from attribute"}},
      {"changetime#5#0.5 #end", {"Error: The time value is not a valid double value"}},
      {"changetime#6# 0.5#end", {"Error: Time is not stored anymore", "done#6#end"}},
      {"changevalue#7#0.5#end", {"Error: Missing '#' symbol to separate time from parameter"}},
      {"settransferclienturl#8#127.0.0.1#0#end", {"Error: Only a numeric loopback address (127.x.x.x) with a port from 1 to 65535 is accepted", "done#8#end"}},
      {"settransferclienturl#9#127.0.0.1#65536#end", {"Error: Only a numeric loopback address (127.x.x.x) with a port from 1 to 65535 is accepted", "done#9#end"}},
      {"setcontrolclienturl#10#127.0.0.1#x#end", {"Error: Only a numeric loopback address (127.x.x.x) with a port from 1 to 65535 is accepted", "done#10#end"}},
      {"setcontrolclienturl#11#192.0.2.1#10500#end", {"Error: Only a numeric loopback address (127.x.x.x) with a port from 1 to 65535 is accepted", "done#11#end"}},
      {"settransferclienturl#12#localhost#10502#end", {"Error: Only a numeric loopback address (127.x.x.x) with a port from 1 to 65535 is accepted", "done#12#end"}},
      {"settransferclienturl#13#127.0.0.1#end", {"Error: Missing '#' symbol to separate ip from parameter", "Error: Missing '#' symbol to separate port from parameter", "done#13#end"}},
      {"stop#14#end", {"done#14#end"}},
  };
  for (const auto& c : cases) command(c.text, c.replies);
  /* Still up, and replies still come on the first address. */
  command("setfilter#15#V1#end", {"done#15#end"});
  command("shutdown#16#end", {"done#16#end"});
  EXPECT_EQ(exitStatus(15), 255);
}

/* A whole session in one send, faster than the server's one receive a
 * second: 50 commands whose bytes the 1024-byte receive cuts in the middle
 * of a message, errors among them, ending in shutdown. Each is handled in
 * order with its replies, and the process ends. */
TEST_F(InteractiveServer, ABurstOfCommandsIsHandledInOrderAndItsShutdownEndsTheRun) {
  connectClients();
  std::string burst, expected;
  std::vector<size_t> ends;
  auto add = [&](const std::string& text, const std::vector<std::string>& replies) {
    burst += text;
    ends.push_back(burst.size());
    for (const std::string& r : replies) expected += r;
  };
  add("setfilter#3#V1:q1#R#end", {"done#3#end"});
  for (int seq = 4; seq < 51; ++seq) {
    const std::string n = std::to_string(seq);
    if (seq == 20)
      add("changetime#20#1e999#end", {"Error: The time value is not a valid double value"});
    else if (seq == 30)
      add("changetime#30#0#end", {"Error: Time is not stored anymore", "done#30#end"});
    else if (seq == 40)
      add("frobnicate#40#x#end", {"Error: Unknown operation [please view documentation]"});
    else
      add((seq % 2 ? "pause#" : "start#") + n + "-0123456789#end", {"done#" + n + "-0123456789#end"});
  }
  add("shutdown#51#end", {"done#51#end"});
  /* What follows a shutdown is answered, not executed. */
  add("start#52#end", {"Error: The server is shutting down; the command was not executed"});
  ASSERT_GT(burst.size(), 1024u);
  ASSERT_EQ(std::count(ends.begin(), ends.end(), (size_t)1024), 0) << "the receive must cut a message";
  send(burst);
  replies_.readUntil([&] { return replies_.bytes.size() >= expected.size(); }, 15000);
  EXPECT_EQ(replies_.bytes, expected);
  EXPECT_EQ(exitStatus(10), 255) << output();
  EXPECT_NE(output().find("Message send: done#51#end"), std::string::npos);
}

/* Algebraic variables stream under their own names, and numbers that do
 * not fit a double are refused without changing the run. */
TEST_F(InteractiveServer, FilteredVariablesCarryTheirOwnValuesAndOverflowingNumbersChangeNothing) {
  connectClients();
  command("setfilter#3#q1:p1:V2:p2:V1#R:E2:E1#end", {"done#3#end"});
  command("start#4#end", {"done#4#end"});
  std::vector<Result> got;
  collect(got, 100);
  ASSERT_GE(got.size(), 100u);

  command("pause#5#end", {"done#5#end"});
  results_.readUntil([] { return false; }, 500);
  for (const Result& r : takeResults(results_)) got.push_back(r);
  std::ostringstream back;
  back << got.back().time - 20 * kStep;
  const struct {
    std::string text;
    std::vector<std::string> replies;
  } refused[] = {
      {"changevalue#6#" + back.str() + "#R=1e999#end", {"Error: The value is not a valid double value", "done#6#end"}},
      {"changevalue#7#" + back.str() + "#E1=-1e400:E2=2e308#end",
       {"Error: The value is not a valid double value", "Error: The value is not a valid double value", "done#7#end"}},
      {"changevalue#8#1e999#R=2#end", {"Error: The time value is not a valid double value"}},
      {"changetime#9#1e999#end", {"Error: The time value is not a valid double value"}},
      {"changetime#10#-1e999#end", {"Error: The time value is not a valid double value"}},
  };
  for (const auto& c : refused) command(c.text, c.replies);
  command("start#11#end", {"done#11#end"});
  std::vector<Result> after;
  collect(after, 50);
  ASSERT_GE(after.size(), 50u);
  /* No step back: the run goes on where it paused. */
  EXPECT_NEAR(after[0].time, got.back().time + kStep, 1e-6);
  got.insert(got.end(), after.begin(), after.end());

  /* The stream's order is the model's (states, then algebraic variables,
   * then parameters), whatever the order of the filter. */
  const std::vector<std::string> names = {"V1", "V2", "p1", "p2", "q1"};
  for (const Result& r : got) {
    SCOPED_TRACE(r.time);
    std::vector<std::string> seen;
    std::istringstream items(r.variables);
    for (std::string item; std::getline(items, item, ':');) seen.push_back(item.substr(0, item.find('=')));
    ASSERT_EQ(seen, names) << r.variables;
    EXPECT_EQ(r.parameters, "E1=0.5:E2=1:R=1");
    const double v1 = exactV1(r.time), v2 = 250.0 - v1;
    EXPECT_NEAR(r.value("v", "V1"), v1, 6e-4);
    EXPECT_NEAR(r.value("v", "V2"), v2, 6e-4);
    EXPECT_NEAR(r.value("v", "p1"), 0.5 * v1, 6e-4);
    EXPECT_NEAR(r.value("v", "p2"), v2, 6e-4);
    EXPECT_NEAR(r.value("v", "q1"), v2 - 0.5 * v1, 6e-4);
  }
  command("shutdown#12#end", {"done#12#end"});
  EXPECT_EQ(exitStatus(15), 255);
}

/* The fixture's first port is busy: the server reports it and the fixture
 * takes another. */
class InteractiveServerOnABusyPort : public InteractiveServer {
 protected:
  InteractiveServerOnABusyPort() { busy_ = listenLoopback(&firstPort_); }
  ~InteractiveServerOnABusyPort() override {
    if (busy_ >= 0) close(busy_);
  }
  int busy_ = -1;
};

TEST_F(InteractiveServerOnABusyPort, TheServerIsStartedOnAnotherPort) {
  ASSERT_GE(busy_, 0);
  EXPECT_NE(serverPort_, firstPort_);
  connectClients();
  command("shutdown#3#end", {"done#3#end"});
  EXPECT_EQ(exitStatus(15), 255);
}

/* A port already taken: the server says so and the run ends, as every
 * interactive run ends, with status 255. */
TEST(InteractiveServerPort, APortInUseEndsTheRunWithAMessage) {
  int port = 0;
  const int busy = listenLoopback(&port);
  ASSERT_GE(busy, 0);
  char pattern[] = "/tmp/crv_interactive_XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string portFlag = "-port=" + std::to_string(port);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    dup2(out[1], 1);
    dup2(out[1], 2);
    close(out[0]);
    execl(kProgram, "Pomvik2_PomvikFlat", "-interactive", portFlag.c_str(), (char*)nullptr);
    _exit(127);
  }
  close(out[1]);
  Stream s;
  s.fd = out[0];
  s.readUntil([&] { return s.closed; }, 20000);
  int status = 0;
  const bool ended = s.closed && waitpid(pid, &status, 0) == pid;
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  close(busy);
  std::system(("rm -rf '" + dir + "'").c_str());
  ASSERT_TRUE(ended) << "the server waited on a port it could not have";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 255) << s.bytes;
  EXPECT_NE(s.bytes.find("startInteractiveSimulation: "), std::string::npos) << s.bytes;
  EXPECT_NE(s.bytes.find("Control server: cannot listen on 127.0.0.1 port " + std::to_string(port)),
            std::string::npos)
      << s.bytes;
  EXPECT_NE(s.bytes.find("simulation finished!"), std::string::npos) << s.bytes;
}

}  // namespace
