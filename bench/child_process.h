// SPDX-License-Identifier: Apache-2.0
// A tavek command run as a child process of the benchmark, as a user runs
// it: its wall time and the peak of its own resident memory.
#pragma once

#include <string>
#include <vector>

namespace bench {

struct ChildRun {
  double seconds = 0;
  long peak_kib = 0;  // the high-water mark of its resident memory
};

// Runs `args` (the program first) with no input and its output and errors
// in the file `log`. Throws, naming the log, when it cannot start or does
// not exit with one of `answers` (status 0 alone unless told: `tavek check`
// answers a payroll with findings with statuses of its own).
ChildRun run_child(const std::vector<std::string>& args, const std::string& log,
                   const std::vector<int>& answers = {0});

}  // namespace bench
