/*
 * Runs child programs in two ways: through a shell pipe read to its end, or spawned directly and
 * known afterwards by process id alone. A spawned child stays a zombie until stop_process or
 * exit_status reaps it, so an id goes to one of them, once. exit_status gets its time limit by
 * polling through wait_until.
 */
#include "common/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace test_support {

std::string run_tool(const std::string& command) {
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    ::pclose(f);
  }
  return out;
}

pid_t start_process(const std::vector<std::string>& words,
                    const std::vector<std::string>& extra_env) {
  if (words.empty()) return 0;
  std::vector<char*> argv;
  for (const auto& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  // The extra entries, then this process's own except those they replace.
  std::vector<char*> envp;
  for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    // The length counts the '=', so for "PATH=/bin" five characters are compared and an extra
    // "PATHS=x" does not replace it.
    const std::size_t name = eq ? static_cast<std::size_t>(eq - *e) + 1 : std::strlen(*e);
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || x.compare(0, name, *e, name) == 0;
    if (!replaced) envp.push_back(*e);
  }
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) return 0;
  return pid;
}

int stop_process(pid_t pid) {
  if (pid <= 0) return -1;
  ::kill(pid, SIGTERM);
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!done()) {
    // One last look, so a condition met during the final sleep still counts.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

std::optional<int> exit_status(pid_t pid, std::chrono::milliseconds bound) {
  if (pid <= 0) return std::nullopt;
  int status = 0;
  // WNOHANG answers 0 while the child runs; the call that answers its id also reaps it, and
  // wait_until asks no more after that.
  if (!wait_until([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, bound)) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return std::nullopt;
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

}  // namespace test_support
