// SPDX-License-Identifier: Apache-2.0
// Where the entries of a run go. An --out file is staged beside its name and
// put in place once the period is committed. Standard output, a device or a
// pipe cannot be staged: the entries wait in a spool and go out after the
// commit, so that nothing is shown of a run that then fails, and a reader
// that goes away (`| head`) costs the entries, never the period.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "output_files.h"

namespace cli {

class EntriesOutput {
 public:
  // `path` empty: standard output, `out`.
  EntriesOutput(std::string path, std::ostream& out) : path_{std::move(path)}, out_{out} {}

  // Once the run has begun. Throws OutputError.
  std::ostream& open();

  // Puts the entries where they belong; empty, or why they are not there.
  std::string deliver();

 private:
  std::string path_;
  std::ostream& out_;
  std::optional<StagedFile> file_;
  std::optional<Spool> spool_;
};

}  // namespace cli
