// SPDX-License-Identifier: Apache-2.0
#include "trace_file.h"

#include <fcntl.h>
#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace cli {

// Sends trace lines to a spool, a device or a staged file, whichever open chose, through the one
// pointer stream_. Call open, then write, then close: ok() is already true before open and does
// not show that a stream exists.
void TraceFile::open() {
  try {
    if (path_ == "-") {
      spool_.emplace("the trace");
      stream_ = &spool_->stream();
      return;
    }
    if (std::filesystem::is_directory(path_)) return fail(EISDIR);
    if (written_through(path_)) {
      device_ = UniqueFd{::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
      if (device_.get() < 0) return fail(errno);
      device_stream_ = std::make_unique<FdStream>(device_.get());
      stream_ = device_stream_.get();
    } else {
      file_.emplace(path_, 0600);
      stream_ = &file_->stream();
    }
  } catch (const OutputError& e) {
    fail(e.error());
  }
}

void TraceFile::write(const std::vector<std::string>& lines) {
  for (const auto& line : lines) {
    // Tested for each line, because a failed write clears stream_ and the next line would go
    // through a null pointer.
    if (!ok()) return;
    *stream_ << line << '\n';
    if (!*stream_) fail(stream_->error());
  }
}

void TraceFile::close() {
  if (!ok()) return;
  if (file_) {
    try {
      file_->keep();
    } catch (const OutputError& e) {
      fail(e.error());
    }
  } else if (spool_) {
    // The message from copy_to is kept as it is, so this branch does by hand what fail does.
    if (const auto failure = spool_->copy_to(standard_output_, where()); !failure.empty()) {
      spool_.reset();
      stream_ = nullptr;
      failure_ = failure;
    }
  } else if (!device_stream_->drain()) {
    fail(device_stream_->error());
  }
}

std::string TraceFile::warning() const { return fmt::format("warning: {}", failure_); }

void TraceFile::fail(int error) {
  // An error of 0 would read as success, so EIO stands in.
  failure_ = fmt::format("cannot write the trace file {}: {}; the run goes on without it", where(),
                         std::strerror(error != 0 ? error : EIO));
  stream_ = nullptr;
  file_.reset();
  spool_.reset();
}

}  // namespace cli
