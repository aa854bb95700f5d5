// SPDX-License-Identifier: Apache-2.0
// Each command a payroll clerk runs in a month, timed as the clerk runs it
// (the tavek program as a child process) on one generated payroll, against
// the run of the same payroll: what a month costs beside its run.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"

namespace bench {

struct CommandLine {
  std::string command;          // as the clerk types it, less --db and the files
  std::optional<ChildRun> run;  // none when it was not run
  std::string note;             // why it was not run, or what its figure covers
};

// Times, in a month's order, on `db` (a generated payroll as it was made):
// check and a dry run before the run, the run, the clerk's reviews of its
// entries, the close, and then a statement and what is owed; and the import
// of the payroll's loans into `empty` (an empty database). A command of a
// period is run for each period of the payroll, their times added and the
// largest peak kept. Throws, naming its log, when a command fails.
std::vector<CommandLine> time_commands(const std::string& tavek, const std::string& db,
                                       const std::string& empty, std::size_t loans,
                                       const std::filesystem::path& dir);

// One line a command: seconds, peak MiB and the ratio to `liquidate`.
void print_commands(const std::vector<CommandLine>& lines);

}  // namespace bench
