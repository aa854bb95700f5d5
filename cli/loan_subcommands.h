// SPDX-License-Identifier: Apache-2.0
// The subcommands of `tavek loan`, each registered by its own unit on the
// family's command.
#pragma once

#include "commands.h"

namespace CLI {
class App;
}

namespace cli {

void add_loan_add(CLI::App& loan, Runner& run);
void add_loan_show(CLI::App& loan, Runner& run);
void add_loan_pay(CLI::App& loan, Runner& run);
void add_loan_settle(CLI::App& loan, Runner& run);
void add_loan_reactivate(CLI::App& loan, Runner& run);
void add_loan_skip(CLI::App& loan, Runner& run);
void add_loan_unskip(CLI::App& loan, Runner& run);
void add_loan_change(CLI::App& loan, Runner& run);

}  // namespace cli
