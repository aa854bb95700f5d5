// `tavek simulate CASE`: one loan of one period on the in-memory host.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

struct SimulateOptions {
  std::string case_file;
};

// Runs one loan of one period on the in-memory host and writes the result as
// JSON to `out`; a fault goes to `err`, naming the case file, and leaves
// `out` untouched. Returns the exit status.
int run_simulate(const SimulateOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
