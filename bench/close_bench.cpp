#include "bench/close_bench.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/payroll.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"

namespace bench {

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

class NullObserver final : public sqlhost::LiquidationObserver {
 public:
  void loan_done(const sqlhost::LoanResult&) override {}
};

}  // namespace

CloseTiming time_close(const std::string& db, unsigned threads) {
  CloseTiming timing;
  auto start = Clock::now();
  for (const auto& period : payroll_periods()) {
    NullObserver observer;
    sqlhost::liquidate({.db = db,
                        .period = period,
                        .threads = threads,
                        .dry_run = false,
                        .keep_trace = false,
                        .on_ledger_error = sqlhost::LedgerErrorPolicy::kStop,
                        .ask = nullptr},
                       observer);
  }
  timing.liquidation_seconds = seconds_since(start);
  start = Clock::now();
  for (const auto& period : payroll_periods()) sqlhost::close_period(db, period, "bench");
  timing.close_seconds = seconds_since(start);
  return timing;
}

long close_peak_kib(const std::string& tavek, const std::string& db,
                    const std::filesystem::path& dir) {
  long peak = 0;
  for (const auto& period : payroll_periods()) {
    const auto log = (dir / "close.log").string();
    std::vector<std::string> args{tavek, "close", "--db", db, "--period", period};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, tavek.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(fmt::format("cannot start {}", tavek));
    int status = 0;
    long seen = 0;
    for (;;) {
      seen = std::max(seen, high_water_kib(pid));
      const auto ended = waitpid(pid, &status, WNOHANG);
      if (ended == pid) break;
      if (ended < 0) throw std::runtime_error("cannot wait for tavek close");
      std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
      throw std::runtime_error(fmt::format("tavek close failed; see {}", log));
    peak = std::max(peak, seen);
  }
  return peak;
}

long high_water_kib(pid_t pid) {
  std::ifstream status{fmt::format("/proc/{}/status", pid)};
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return 0;
}

}  // namespace bench
