// SPDX-License-Identifier: Apache-2.0
#include "child_process.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace bench {

namespace {

// The high-water mark of the resident memory of the running process `pid`,
// in KiB; 0 once it is gone. Read from /proc while it runs: the rusage of a
// spawned child counts the memory of the parent it was spawned from (the
// child shares it until its exec), and the benchmark is a large parent.
long high_water_kib(pid_t pid) {
  std::ifstream status{fmt::format("/proc/{}/status", pid)};
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace

ChildRun run_child(const std::vector<std::string>& args, const std::string& log) {
  std::vector<std::string> owned{args};
  std::vector<char*> argv;
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const auto start = std::chrono::steady_clock::now();
  const int rc = posix_spawn(&pid, owned.front().c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}", owned.front()));
  ChildRun run;
  int status = 0;
  for (;;) {
    run.peak_kib = std::max(run.peak_kib, high_water_kib(pid));
    const auto ended = waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0) throw std::runtime_error(fmt::format("cannot wait for {}", owned.front()));
    std::this_thread::sleep_for(std::chrono::milliseconds{2});
  }
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(
        fmt::format("{} {} failed; see {}", owned.front(), owned.size() > 1 ? owned[1] : "", log));
  return run;
}

}  // namespace bench
