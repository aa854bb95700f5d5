// SPDX-License-Identifier: Apache-2.0
// What the database commands tell the user when it is not known whether
// their transaction was committed.
#pragma once

#include <iosfwd>
#include <string_view>

#include "sqlhost/database.h"

namespace cli {

// "tavek COMMAND: ...; the outcome is unknown: WHAT may or may not have been
// written", how to learn it on the server, then `before_again`.
void report_unknown_outcome(std::ostream& err, std::string_view command,
                            const sqlhost::CommitOutcomeUnknown& e, std::string_view what,
                            std::string_view before_again);

}  // namespace cli
