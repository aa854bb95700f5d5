// SPDX-License-Identifier: Apache-2.0
// The table library: the file operations the procedure performs on the host's
// records. A host implements it once per thread; the procedure only calls it
// on the thread whose buffers it works on.
#pragma once

#include <string>
#include <string_view>

#include "host/records.h"

namespace host {

class TableLibrary {
 public:
  virtual ~TableLibrary() = default;

  // MSP: store the current loan record (PUT).
  virtual void put_msp(const MspRecord& record) = 0;

  // RRU: append the trace record as a new record (ADD).
  virtual void add_rru(const RruRecord& record) = 0;
  // Whether the host keeps the lines of the trace records it is given. One
  // that keeps none is still told of each record by add_rru, but the
  // procedure builds no line for it: the record comes as it last stood.
  virtual bool keeps_trace_lines() const { return true; }

  // LIB: hand an SQL statement to the table's driver; the rows it selects are
  // then read one at a time with next_lib. Afterwards error() is empty on
  // success and holds a message on failure, and file_error() holds the
  // driver's own message.
  virtual void send_lib_sql(std::string_view statement) = 0;

  // LIB: read the next row into the buffer (NEXT). False at the end of the
  // rows or on an error.
  virtual bool next_lib(LibRecord& buffer) = 0;

  // Error text of the last file operation; empty when it succeeded.
  virtual std::string error() const = 0;

  // The table driver's own message for the last failure.
  virtual std::string file_error() const = 0;
};

}  // namespace host
