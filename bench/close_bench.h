// Closing a payroll's periods against liquidating them: a close posts the
// loans from what the liquidation kept, in a few statements over the whole
// payroll, and should cost no more than the liquidation it posts.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>

namespace bench {

struct CloseTiming {
  double liquidation_seconds = 0;  // every period of the payroll liquidated
  double close_seconds = 0;        // and then closed
};

// Liquidates every period of the benchmark payroll in `db` on `threads`
// threads, then closes each, timing both.
CloseTiming time_close(const std::string& db, unsigned threads);

// `tavek close` of every period of the liquidated payroll in `db`, each as a
// child process: the peak resident memory of the largest, in KiB, as its
// own high-water mark shows it while it runs.
long close_peak_kib(const std::string& tavek, const std::string& db,
                    const std::filesystem::path& dir);

// The high-water mark of the resident memory of the running process `pid`,
// in KiB; 0 once it is gone. Read from /proc: the rusage of a child that a
// large parent spawned counts the parent's memory too.
long high_water_kib(pid_t pid);

}  // namespace bench
