// SPDX-License-Identifier: Apache-2.0
// `tavek history --db DB [--loan N | --period P] [--format table|csv|json]`:
// the record of who did what, oldest first.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "list_format.h"

namespace cli {

struct HistoryOptions {
  std::string db;
  std::optional<std::string> loan;
  std::optional<std::string> period;
  ListFormat format = ListFormat::kTable;
};

int run_history(const HistoryOptions& options, std::ostream& out, std::ostream& err);

}  // namespace cli
