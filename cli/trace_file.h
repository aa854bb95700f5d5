// The trace file of a run. The trace tells how the procedure reached the
// entries; it is not the books. A trace that cannot be written (a directory
// that is not there, a full disk) is given up with a warning, and the run
// goes on to the same entries as a run without a trace. A file is staged
// beside its name, readable by its owner alone (it names employees and their
// amounts), and put in place once the run has committed; a device is
// written through.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "output_files.h"

namespace cli {

class TraceFile {
 public:
  explicit TraceFile(std::string path) : path_{std::move(path)} {}

  // Once the run has begun.
  void open();

  // Appends the lines; they are lost once the file has failed.
  void write(const std::vector<std::string>& lines);

  // Writes out what is still buffered and puts the file in place.
  void close();

  bool ok() const { return failure_.empty(); }
  // Why the trace could not be written; shown once, as it happens.
  std::string warning() const;
  const std::string& path() const { return path_; }

 private:
  void fail(int error);

  std::string path_;
  std::optional<StagedFile> file_;
  UniqueFd device_;
  std::unique_ptr<FdStream> device_stream_;
  FdStream* stream_ = nullptr;
  std::string failure_;
};

}  // namespace cli
