// SPDX-License-Identifier: Apache-2.0
#include "commit_interrupts.h"

namespace cli {

CommitInterrupts::CommitInterrupts(std::string_view nothing_written, std::ostream& out)
    : out_{out} {
  say_when_interrupted(nothing_written);
  remove_staging_files_on_interrupt();
}

CommitInterrupts::~CommitInterrupts() {
  // Ended by a signal, the program flushes nothing of its own: the line
  // that tells the commit would be lost in a pipe's or a file's buffer.
  if (held_) out_.flush();
}

void CommitInterrupts::committing() {
  hooks_.before_committing();
  held_.emplace();
  say_when_interrupted({});
  hooks_.committing();
}

}  // namespace cli
