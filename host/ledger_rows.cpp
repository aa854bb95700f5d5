// SPDX-License-Identifier: Apache-2.0
#include "host/ledger_rows.h"

#include <utility>

#include "host/text.h"

namespace host {

// Keeps a statement's rows behind a cursor that next advances; clear and fail reset both together,
// so the cursor never passes the end.
void LedgerRows::clear() {
  rows_.clear();
  next_ = 0;
  error_.clear();
  file_error_.clear();
}

void LedgerRows::fail(std::string error, std::string file_error) {
  rows_.clear();
  next_ = 0;
  // Empty text means no error, so a blank message is replaced.
  error_ = not_blank(error) ? std::move(error) : "the host's ledger statement failed";
  file_error_ = std::move(file_error);
}

bool LedgerRows::next(LibRecord& buffer) {
  if (next_ == rows_.size()) return false;
  buffer = rows_[next_++];
  return true;
}

}  // namespace host
