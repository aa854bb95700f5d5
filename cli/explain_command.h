// `tavek explain CASE`: why one loan of one period gets the amounts it gets,
// told step by step, on the in-memory host.
#pragma once

#include <iosfwd>
#include <string>

namespace cli {

enum class ExplainFormat { kText, kJson };

struct ExplainOptions {
  std::string case_file;  // `-`: standard input
  ExplainFormat format = ExplainFormat::kText;
};

// Runs the case's loan traced and writes its account to `out`, as text or
// JSON; a fault goes to `err`, naming the case file, and leaves `out`
// untouched. A case file `-` is read from `in`. Returns the exit status.
int run_explain(const ExplainOptions& options, std::istream& in, std::ostream& out,
                std::ostream& err);

}  // namespace cli
