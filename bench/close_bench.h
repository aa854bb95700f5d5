// SPDX-License-Identifier: Apache-2.0
// Closing a payroll's periods against liquidating them: a close posts the
// loans from what the liquidation kept, in a few statements over the whole
// payroll, and should cost no more than the liquidation it posts.
#pragma once

#include <filesystem>
#include <string>

#include "child_process.h"

namespace bench {

struct CloseTiming {
  double liquidation_seconds = 0;  // every period of the payroll liquidated
  double close_seconds = 0;        // and then closed
};

// Liquidates every period of the benchmark payroll in `db` on `threads`
// threads, then closes each, timing both.
CloseTiming time_close(const std::string& db, unsigned threads);

// `tavek close` of every period of the liquidated payroll in `db`, each as a
// child process: their time together, and the peak resident memory of the
// largest.
ChildRun close_as_child(const std::string& tavek, const std::string& db,
                        const std::filesystem::path& dir);

}  // namespace bench
