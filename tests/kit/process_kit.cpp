#include "kit/process_kit.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

extern char** environ;

namespace {
const char* const kPython = "/usr/bin/python3";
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

