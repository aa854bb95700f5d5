// SPDX-License-Identifier: Apache-2.0
// The bulk floor of a liquidation run: only the database work a run cannot
// avoid. The loans of each period are read in the run's blocks with their
// ledger movements and balances (the run's own block reads, on one reader
// connection as the run has), and the entries a run gave are loaded the
// fastest way the engine has into a table with the entries' key and
// nothing else, then committed: on SQLite one prepared multi-row statement
// on one connection, in one transaction; on PostgreSQL COPY BINARY on as
// many connections as the run has threads, each in a transaction of its own.
//
// Thread-safety: run_bulk_floor starts and joins its own threads.
#pragma once

#include <string>
#include <vector>

#include "floor.h"

namespace bench {

struct BulkFloorOptions {
  std::string db;  // SQLite file or PostgreSQL URI
  std::vector<std::string> periods;
  unsigned threads = 1;  // the run's threads: PostgreSQL's writing connections
};

// Runs the bulk floor over `entries` (the entries of an earlier run, in loan
// and entry order). Throws std::runtime_error on a database failure.
FloorResult run_bulk_floor(const BulkFloorOptions& options,
                           const std::vector<StoredEntry>& entries);

}  // namespace bench
