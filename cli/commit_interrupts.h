// SPDX-License-Identifier: Apache-2.0
// SIGINT, SIGTERM and SIGHUP during a command that writes to the database
// (liquidate, close, reopen, init, import, periods --add-next): before its
// commit begins one ends the program at once, by that signal, and the
// transaction is left uncommitted: nothing is written, and the command's
// line says so. Once the commit has begun, what the database takes is
// what the payroll deducted: the command goes on until the commit is done
// and told (or its failure, or an unknown outcome), its outputs in place,
// and only then ends by the signal, as a shell expects of an interrupted
// program (status 128 + its number).
//
// Thread-safety: belongs to the thread that made it.
#pragma once

#include <optional>
#include <ostream>
#include <string_view>

#include "output_files.h"
#include "test_hooks.h"

namespace cli {

class CommitInterrupts {
 public:
  // `nothing_written` is the line an interrupt before the commit shows on
  // standard error ("tavek close: interrupted; nothing was written"); what
  // the command wrote to `out` goes out before a held interrupt ends it.
  CommitInterrupts(std::string_view nothing_written, std::ostream& out);
  // Lets go of the interrupts held since committing(): one that came ends
  // the program here.
  ~CommitInterrupts();
  CommitInterrupts(const CommitInterrupts&) = delete;
  CommitInterrupts& operator=(const CommitInterrupts&) = delete;

  // The command is about to commit: from here to its end interrupts wait.
  void committing();

 private:
  std::ostream& out_;
  TestHooks hooks_;
  std::optional<HeldInterrupts> held_;
};

}  // namespace cli
