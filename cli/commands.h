// The subcommands of the `tavek` program, each a function over its options.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

struct SimulateOptions {
  std::string case_file;
};

// Runs one loan of one period on the in-memory host and writes the result as
// JSON to `out`. Returns the exit status.
int simulate(const SimulateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
