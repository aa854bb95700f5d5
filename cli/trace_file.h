// SPDX-License-Identifier: Apache-2.0
// The trace file of a run. The trace tells how the procedure reached the
// entries; it is not the books. A trace that cannot be written (a directory
// that is not there, a full disk) is given up with a warning, and the run
// goes on to the same entries as a run without a trace. A file is staged
// beside its name, readable by its owner alone (it names employees and their
// amounts), and put in place once the run has committed; a device is
// written through. `-` is standard output: the trace waits in a spool and
// goes out after the commit, as the entries do, so that nothing is shown of
// a run that fails.
#pragma once

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "output_files.h"

namespace cli {

class TraceFile {
 public:
  // `standard_output` is where `-` goes.
  TraceFile(std::string path, std::ostream& standard_output)
      : path_{std::move(path)}, standard_output_{standard_output} {}

  // Once the run has begun.
  void open();

  // Appends the lines; they are lost once the file has failed.
  void write(const std::vector<std::string>& lines);

  // Writes out what is still buffered and puts the file in place.
  void close();

  bool ok() const { return failure_.empty(); }
  // Why the trace could not be written; shown once, as it happens.
  std::string warning() const;
  // The file as messages name it.
  std::string where() const { return path_ == "-" ? "standard output" : path_; }

 private:
  void fail(int error);

  std::string path_;
  std::ostream& standard_output_;
  std::optional<StagedFile> file_;
  std::optional<Spool> spool_;
  UniqueFd device_;
  std::unique_ptr<FdStream> device_stream_;
  FdStream* stream_ = nullptr;
  std::string failure_;
};

}  // namespace cli
