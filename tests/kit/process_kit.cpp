/*
 * Runs child programs for the tests and collects what they print and how they end. runCapturing
 * spawns a program and reads one pipe that carries both output streams; missingPython uses it to
 * try a list of imports. runProgram forks instead, so that the child can set limits and change
 * user before exec, and polls two pipes against a deadline. Both read before they wait for the
 * child, since a child blocked on a full pipe would not exit.
 */
#include "kit/process_kit.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

extern char** environ;

namespace {
const char* const kPython = "/usr/bin/python3";
const uid_t kNobody = 65534; /* the user nobody, and its group */
}  // namespace

int runCapturing(const std::vector<std::string>& args, std::string* out, const std::string& directory) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
  posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the loop: read reports the end only when
  // no process holds a write end any more.
  close(pipeFds[1]);
  char buffer[65536];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof(buffer))) > 0) out->append(buffer, (size_t)n);
  close(pipeFds[0]);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Each module becomes one import line after "import sys". A single failing import makes the exit
// status nonzero, and Python's message, caught with standard error, is added to the reason.
std::string missingPython(const std::string& modules) {
  if (access(kPython, X_OK) != 0) return std::string("no ") + kPython;
  std::string script = "import sys\n";
  std::istringstream in(modules);
  std::string m;
  while (in >> m) script += "import " + m + "\n";
  std::string out;
  if (runCapturing({kPython, "-c", script}, &out) != 0) return "Debian's python3 lacks " + modules + ": " + out;
  return "";
}

ProgramRun runProgram(const char* program, const char* name, const std::vector<std::string>& args,
                      const RunOptions& options) {
  ProgramRun run;
  int outPipe[2], errPipe[2];
  if (pipe(outPipe) != 0) return run;
  if (pipe(errPipe) != 0) {
    close(outPipe[0]);
    close(outPipe[1]);
    return run;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(name));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  const auto start = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    /* Only async-signal-safe calls from here to exec. */
    if (!options.directory.empty() && chdir(options.directory.c_str()) != 0) _exit(126);
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    close(outPipe[0]);
    close(outPipe[1]);
    close(errPipe[0]);
    close(errPipe[1]);
    if (options.fileSizeLimit >= 0) {
      // An ignored signal stays ignored across exec, so a write past the limit fails with EFBIG in
      // the program instead of killing it.
      struct sigaction ignore;
      memset(&ignore, 0, sizeof(ignore));
      ignore.sa_handler = SIG_IGN;
      const struct rlimit limit = {(rlim_t)options.fileSizeLimit, (rlim_t)options.fileSizeLimit};
      if (sigaction(SIGXFSZ, &ignore, nullptr) != 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (options.asUnprivileged && geteuid() == 0) {
      // The group goes first: after setuid the process would no longer have the right to change
      // it.
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(126);
    }
    execv(program, argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  if (child < 0) {
    close(outPipe[0]);
    close(errPipe[0]);
    return run;
  }

  /* An unread standard output stays open until the end, so that the run's
   * writes block instead of failing. */
  struct pollfd fds[2] = {{options.stdoutUnread ? -1 : outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  // Counts the pipes that have yet to reach their end; with stdoutUnread the first entry has fd
  // -1, which poll skips.
  int open = options.stdoutUnread ? 1 : 2;
  bool signalPending = options.signal != 0 && options.sendSignalWhen;
  const auto deadline = start + std::chrono::seconds(options.timeoutSeconds);
  while (open > 0 && std::chrono::steady_clock::now() < deadline) {
    if (signalPending && options.sendSignalWhen(run.out)) {
      kill(child, options.signal);
      signalPending = false;
    }
    // A pending signal shortens the wait to 10 ms, so that sendSignalWhen is asked again even when
    // no output arrives.
    if (poll(fds, 2, signalPending ? 10 : 1000) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      const ssize_t n = read(fds[i].fd, buffer, sizeof(buffer));
      if (n > 0) {
        sinks[i]->append(buffer, (size_t)n);
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  // A pipe still open here means that the deadline passed or poll failed. The kill keeps waitpid
  // from blocking, and the same count keeps status at -1 below.
  if (open > 0) kill(child, SIGKILL);
  int status = 0;
  if (waitpid(child, &status, 0) == child && WIFEXITED(status) && open == 0) run.status = WEXITSTATUS(status);
  if (options.stdoutUnread) close(outPipe[0]);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}
