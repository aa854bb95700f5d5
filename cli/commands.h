// SPDX-License-Identifier: Apache-2.0
// The subcommands of the `tavek` program. Each add_X registers its
// subcommand and options on the application; the options live in the
// runner, which add_X sets once the command line has chosen that
// subcommand. main() then runs it and returns its exit status. All of them
// are in commands.cpp, so that the commands' own units, which the runner
// calls, are compiled without the parser.
#pragma once

#include <functional>

namespace CLI {
class App;
}

namespace cli {

using Runner = std::function<int()>;

void add_simulate(CLI::App& app, Runner& run);
void add_explain(CLI::App& app, Runner& run);
void add_init(CLI::App& app, Runner& run);
void add_import(CLI::App& app, Runner& run);
void add_liquidate(CLI::App& app, Runner& run);
void add_schedule(CLI::App& app, Runner& run);
void add_check(CLI::App& app, Runner& run);
void add_entries(CLI::App& app, Runner& run);
void add_journal(CLI::App& app, Runner& run);
void add_report(CLI::App& app, Runner& run);
void add_statement(CLI::App& app, Runner& run);
void add_close(CLI::App& app, Runner& run);
void add_reopen(CLI::App& app, Runner& run);
void add_periods(CLI::App& app, Runner& run);
void add_history(CLI::App& app, Runner& run);
// The `tavek loan` family (loan_command.cpp).
void add_loan(CLI::App& app, Runner& run);

}  // namespace cli
