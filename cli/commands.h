// The subcommands of the `tavek` program, each a function over its options.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

// Exit statuses of the program.
inline constexpr int kExitOk = 0;
inline constexpr int kExitBadCase = 1;      // the case file cannot be read or run as given
inline constexpr int kExitCallFailed = 2;   // the call could not finish (a failing host service)
inline constexpr int kExitEndedByUser = 3;  // the user ended the run at a stop message

struct SimulateOptions {
  std::string case_file;
};

// Runs one loan of one period on the in-memory host and writes the result as
// JSON to `out`; a fault goes to `err`, naming the case file, and leaves
// `out` untouched. Returns the exit status.
int simulate(const SimulateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
