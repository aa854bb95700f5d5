// SPDX-License-Identifier: Apache-2.0
#include "unknown_outcome.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <ostream>

namespace cli {

// Writes the message for a commit whose result never arrived; the transaction number from the
// exception goes into the txid_status query, so the user can ask the server before running the
// command again.
void report_unknown_outcome(std::ostream& err, std::string_view command,
                            const sqlhost::CommitOutcomeUnknown& e, std::string_view what,
                            std::string_view before_again) {
  fmt::print(err,
             "tavek {}: {}\n"
             "the outcome is unknown: {} may or may not have been written. Once the server can "
             "be reached, SELECT txid_status({}) on it says committed or aborted; {}\n",
             command, e.what(), what, e.transaction(), before_again);
}

}  // namespace cli
