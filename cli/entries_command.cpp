// SPDX-License-Identifier: Apache-2.0
#include "entries_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <ostream>

#include "cli/exit_status.h"
#include "entries_output.h"
#include "liquidate_command.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_entries.h"

namespace cli {

namespace {

// The stored entry as the run handed it to the entries' writer: the loan's
// codes, and the queue entry with its concept code and amount.
void write_stored(EntryWriter& writer, const sqlhost::StoredEntry& stored) {
  // Just the two loan fields that EntryWriter::write reads are filled.
  host::MspRecord loan;
  loan.Empleado = stored.empleado;
  loan.N_Prestamo = stored.n_prestamo;
  host::TabNEntry entry;
  // At most four characters are taken, because std::ranges::copy does not check the size of its
  // destination: "ABCDE" would go in as "ABCD".
  const auto code = std::string_view{stored.concepto}.substr(0, 4);
  std::ranges::copy(code, entry.Concepto);
  entry.set_value(stored.valor);
  writer.write(loan, entry);
}

}  // namespace

int run_entries(const EntriesOptions& asked, std::ostream& out, std::ostream& err) {
  EntriesOptions options = asked;
  // Must come before EntriesOutput is built: it knows standard output by an empty path and would
  // take "-" for a file name.
  if (options.out == "-") options.out.clear();
  // The same outputs are refused as for the run that wrote the period.
  LiquidateOptions as_run;
  as_run.db = options.db;
  as_run.out = options.out;
  if (const auto refusal = refused_outputs(as_run); !refusal.empty()) {
    fmt::print(err, "tavek entries: {}\n", refusal);
    return exit_status::kInputRefused;
  }
  EntriesOutput output{options.out, out};
  try {
    // Opened ahead of output.open(), so a database that cannot be opened ends the command before a
    // file is staged.
    const auto db = sqlhost::open_database(options.db);
    // Staged or spooled, as a run's: nothing goes out, and an --out file
    // stays as it was, unless the whole period was read.
    EntryWriter writer{output.open(), options.format};
    writer.begin();
    sqlhost::for_each_stored_entry(*db, options.period,
                                   [&](const sqlhost::StoredEntry& e) { write_stored(writer, e); });
    // Needed before deliver(): the writer still holds its last lines, and its destruction does not
    // send them.
    writer.finish();
  } catch (const sqlhost::UnknownPeriod& e) {
    fmt::print(err, "tavek entries: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const OutputError& e) {
    fmt::print(err, "tavek entries: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const std::exception& e) {
    fmt::print(err, "tavek entries: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  // Failures to put the entries in place come back as text and give status 3, apart from the read
  // failures above.
  if (const auto failure = output.deliver(); !failure.empty()) {
    fmt::print(err, "tavek entries: {}\n", failure);
    return exit_status::kOutputFailed;
  }
  return exit_status::kOk;
}

}  // namespace cli
