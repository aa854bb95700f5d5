// `tavek simulate CASE`: one loan of one period on the in-memory host.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

struct SimulateOptions {
  std::string case_file;  // `-`: standard input
};

// Runs one loan of one period on the in-memory host and writes the result as
// JSON to `out`; a fault goes to `err`, naming the case file, and leaves
// `out` untouched. A case file `-` is read from `in`. Returns the exit
// status.
int run_simulate(const SimulateOptions& options, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace cli
