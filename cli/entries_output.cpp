// SPDX-License-Identifier: Apache-2.0
#include "entries_output.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>

namespace cli {

std::ostream& EntriesOutput::open() {
  if (!path_.empty() && !written_through(path_)) {
    // An existing file keeps its permissions; a new one is its owner's
    // alone, since the entries name employees and their deductions.
    file_.emplace(path_, regular_file_mode(path_).value_or(0600));
    return file_->stream();
  }
  spool_.emplace();
  return spool_->stream();
}

std::string EntriesOutput::deliver() {
  if (file_) {
    try {
      file_->keep();
    } catch (const OutputError& e) {
      return e.what();
    }
    return {};
  }
  if (!spool_) return {};
  if (path_.empty()) return spool_->copy_to(out_, "standard output");
  // A FIFO waits here for a reader; an interrupt ends the wait (EINTR).
  const UniqueFd device{interrupt_held() ? -1
                                         : ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
  if (device.get() < 0)
    return fmt::format("cannot write the entries to {}: {}", path_,
                       std::strerror(interrupt_held() ? EINTR : errno));
  FdStream stream{device.get()};
  return spool_->copy_to(stream, path_);
}

}  // namespace cli
