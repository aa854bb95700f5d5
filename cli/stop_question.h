// SPDX-License-Identifier: Apache-2.0
// The question of a stop message, asked on the terminal.
#pragma once

#include <iosfwd>

#include "host/records.h"
#include "host/runtime.h"
#include "sqlhost/liquidation.h"

namespace cli {

// Shows the loan, the message and the statement on `err` and reads the
// answer from `in`: "g", "go" or "c" (any case) go on; anything else, or no
// answer at all, ends the run.
host::StopAnswer ask_at_terminal(const host::MspRecord& loan, const sqlhost::LedgerStop& stop,
                                 std::ostream& err, std::istream& in);

}  // namespace cli
