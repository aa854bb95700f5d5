// SPDX-License-Identifier: Apache-2.0
#include "stop_question.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <istream>
#include <ostream>
#include <string>

#include "host/text.h"

namespace cli {

// Turns one line typed at the terminal into the answer to a stop, with ending the run as the
// default.
host::StopAnswer ask_at_terminal(const host::MspRecord& loan, const sqlhost::LedgerStop& stop,
                                 std::ostream& err, std::istream& in) {
  fmt::print(err, "\nloan {}/{}: {}\n  statement: {}\nEnd the run (e) or go on (g)? [e] ",
             host::trim_right(loan.Empleado), host::trim_right(loan.N_Prestamo), stop.message,
             stop.statement);
  // The prompt has no newline at its end, so it is flushed before the read waits.
  err.flush();
  std::string answer;
  // End of input counts as no answer, so an unattended run ends here.
  if (!std::getline(in, answer)) return host::StopAnswer::kEnd;
  const auto word = host::upper_trimmed(answer);
  return word == "G" || word == "GO" || word == "C" ? host::StopAnswer::kContinue
                                                    : host::StopAnswer::kEnd;
}

}  // namespace cli
