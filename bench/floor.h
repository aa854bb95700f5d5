// SPDX-License-Identifier: Apache-2.0
// The floor of a liquidation run: a bare loop that does the database work of
// a run without the procedure. For each loan of each period it sends the two
// ledger statements a run sends and reads their rows, inside one read
// snapshot; it writes the entries a run wrote, in one transaction. The loans
// are read in the run's blocks and shared out over the threads the same way.
//
// Thread-safety: run_floor starts and joins its own threads.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

// One entry as a run stored it.
struct StoredEntry {
  std::string periodo, n_prestamo;
  std::int64_t orden;
  std::string empleado, concepto;
  double valor;
};

// How the ledger statements reach the database.
enum class FloorMode {
  kReprepare,  // SQLite: each statement text prepared afresh
  kText,       // PostgreSQL: each statement sent as text
  kPrepared,   // prepared once per thread, literals bound as parameters
  kPipelined,  // PostgreSQL: prepared, sent in libpq pipeline mode
};

struct FloorOptions {
  std::string db;  // SQLite file or PostgreSQL URI
  std::vector<std::string> periods;
  unsigned threads = 1;
  FloorMode mode = FloorMode::kPrepared;
};

struct FloorResult {
  std::size_t loans = 0;
  std::size_t statements = 0;
  std::size_t ledger_rows = 0;
  std::size_t entries = 0;
};

// Runs the floor loop over `entries` (the entries of an earlier run, in loan
// and entry order). Throws std::runtime_error on a database failure.
FloorResult run_floor(const FloorOptions& options, const std::vector<StoredEntry>& entries);

}  // namespace bench
