// SPDX-License-Identifier: Apache-2.0
// `tavek loan SUBCOMMAND --db D --loan N ...`: a loan serviced by the
// clerk's hand. The family's command registers each subcommand from the
// subcommand's own unit (loan_subcommands.h: loan_add_command.cpp,
// loan_show_command.cpp, ...); what they share is here: the options every
// one of them takes, and how a refusal is told.
#pragma once

#include <iosfwd>
#include <string>
#include <string_view>

#include "commands.h"

namespace CLI {
class App;
}

namespace cli {

// The loan a subcommand works on.
struct LoanTarget {
  std::string db;
  std::string loan;
};

// Adds --db and --loan, both required, to `command`.
void add_loan_target(CLI::App& command, LoanTarget& target);

// The footer of a loan subcommand's help: `about`, then what every loan
// command does on failure, then the exit statuses.
std::string loan_footer(std::string_view about);

// The exit status and message of a loan command `command` ("loan pay")
// that failed with nothing written, from the exception in flight: a
// refusal (status 6), an unknown outcome (4), a database that cannot be
// used (1). Rethrows what is none of those.
int report_loan_failure(std::string_view command, std::string_view loan, std::ostream& err);

// The line a loan command tells once its work is committed; one that cannot
// be shown leaves the work done (status 3).
int tell_loan_done(std::string_view command, const std::string& text, std::ostream& out,
                   std::ostream& err);

}  // namespace cli
