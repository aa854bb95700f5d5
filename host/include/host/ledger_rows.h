// SPDX-License-Identifier: Apache-2.0
// The rows of a ledger statement as a host that reads them all at once keeps
// them for the procedure: handed out one at a time by next_lib, with the
// statement's failure for error() and file_error().
//
// Thread-safety: a plain value, of the thread whose host it serves.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/records.h"

namespace host {

class LedgerRows {
 public:
  // A new statement: nothing of the last is left, but the room its rows took.
  void clear();

  // The next row the statement selected.
  void add(const LibRecord& row) { rows_.push_back(row); }

  // The statement failed: none of its rows is read. The procedure tells a
  // failed statement by its error text, so a blank one becomes a message.
  void fail(std::string error, std::string file_error);

  // The next row into `buffer`; false at the end of the rows or after a failure.
  bool next(LibRecord& buffer);

  const std::string& error() const { return error_; }
  const std::string& file_error() const { return file_error_; }

 private:
  std::vector<LibRecord> rows_;
  std::size_t next_ = 0;
  std::string error_;
  std::string file_error_;
};

}  // namespace host
