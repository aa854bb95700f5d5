/*
 * Turns the stored rows of a period back into the records that EntryWriter takes, and prints them
 * in the format asked for. run_entries checks the output path, opens the database, then passes the
 * rows through write_stored to the writer, which fills a staged file or a spool. Delivery is the
 * last step, so a failure while reading returns before deliver() is reached. add_entries ties the
 * command line to an EntriesOptions and leaves a job in the Runner.
 */
#include "entries_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iostream>
#include <memory>

#include "commands.h"
#include "entries_output.h"
#include "exit_status.h"
#include "liquidate_command.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_entries.h"
#include "usage.h"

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

void add_entries(CLI::App& app, Runner& run) {
  // Shared with the callback, since the options bound below point into it after this function has
  // returned.
  auto o = std::make_shared<EntriesOptions>();
  auto* command = app.add_subcommand(
      "entries", "Print a liquidated period's entries again, as its run printed them");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period, "the period (CPR) whose entries to print")->required();
  add_choice(*command, "--format", o->format,
             {{"table", EntryFormat::kTable},
              {"csv", EntryFormat::kCsv},
              {"json", EntryFormat::kJson},
              {"jsonl", EntryFormat::kJsonLines}},
             "entries as table, csv, json or jsonl, as liquidate prints them");
  command->add_option("--out", o->out, "file for the entries (default, or -: standard output)");
  command->footer(fmt::format(
      "The entries of table liquidacion, loan by loan and in each loan's order, exactly as the "
      "liquidate run that wrote them printed them in the same format. A period never liquidated, "
      "or with nothing due, has none.\n{}\n",
      exit_status::kHelp));
  command->callback([&run, o] { run = [o] { return run_entries(*o, std::cout, std::cerr); }; });
}

}  // namespace cli
