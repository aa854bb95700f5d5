#include "bench/close_bench.h"

#include <algorithm>
#include <chrono>
#include <string>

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

ChildRun close_as_child(const std::string& tavek, const std::string& db,
                        const std::filesystem::path& dir) {
  ChildRun run;
  for (const auto& period : payroll_periods()) {
    const auto one =
        run_child({tavek, "close", "--db", db, "--period", period}, (dir / "close.log").string());
    run.seconds += one.seconds;
    run.peak_kib = std::max(run.peak_kib, one.peak_kib);
  }
  return run;
}

}  // namespace bench
