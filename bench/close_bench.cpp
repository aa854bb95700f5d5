// SPDX-License-Identifier: Apache-2.0
#include "close_bench.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "payroll.h"
#include "sqlhost/periods.h"

namespace bench {

using Clock = std::chrono::steady_clock;

CloseTiming time_close(const std::string& db, unsigned threads) {
  CloseTiming timing;
  auto start = Clock::now();
  // Only the liquidation uses `threads`; the closes below run one after another on this thread.
  liquidate_payroll(db, threads);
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
    // Each child truncates the log, so it holds only the output of the last one run.
    const auto one =
        run_child({tavek, "close", "--db", db, "--period", period}, (dir / "close.log").string());
    // Times add up and peaks do not: 2 s at 40 MiB and 3 s at 50 MiB give 5 s and 50 MiB.
    run.seconds += one.seconds;
    run.peak_kib = std::max(run.peak_kib, one.peak_kib);
  }
  return run;
}

}  // namespace bench
