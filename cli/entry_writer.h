// SPDX-License-Identifier: Apache-2.0
// The entries of a run, in the format asked for, written as they come: made
// into a buffer of the writer's own and sent on to the stream a few pages at
// a time, and all of it by finish().
#pragma once

#include <fmt/format.h>

#include <iosfwd>

#include "host/records.h"

namespace cli {

// kJsonLines: one JSON object a line, nothing around them, for pipelines.
enum class EntryFormat { kTable, kCsv, kJson, kJsonLines };

class EntryWriter {
 public:
  EntryWriter(std::ostream& out, EntryFormat format) : out_{out}, format_{format} {}

  // The header, once the run has begun.
  void begin();
  void write(const host::MspRecord& loan, const host::TabNEntry& entry);
  // The end of the entries (JSON's closing bracket), flushed.
  void finish();

 private:
  // Sends the lines kept to the stream.
  void send();

  std::ostream& out_;
  fmt::memory_buffer lines_;
  EntryFormat format_;
  bool first_ = true;
};

}  // namespace cli
