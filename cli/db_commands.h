// The `tavek` subcommands that work on a payroll database: init, import and
// liquidate. Each is a function over its options; --db takes an SQLite file
// path or a PostgreSQL connection URI (postgresql://... or postgres://...).
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "sqlhost/liquidation.h"

namespace CLI {
class App;
}

namespace cli {

struct InitOptions {
  std::string db;
  bool demo = false;  // fill the new database with the demo payroll
};

// Creates the payroll schema, or upgrades an older one. A database already at
// the current version is left as it is (and said so); the demo payroll only
// goes into a database whose schema this call creates.
int init_database(const InitOptions& options, std::ostream& out, std::ostream& err);

struct ImportOptions {
  std::string db;
  std::string table;  // one of the data tables, in either case
  std::string file;   // CSV, with a header row naming the columns
};

int import_table(const ImportOptions& options, std::ostream& out, std::ostream& err);

enum class EntryFormat { kTable, kCsv, kJson };

struct LiquidateOptions {
  std::string db;
  std::string period;
  unsigned threads = 0;  // 0: one per core of the machine
  std::string trace;     // trace file; empty: the trace is not kept
  EntryFormat format = EntryFormat::kTable;
  std::string out;  // entries file; empty: standard output
  bool dry_run = false;
  sqlhost::LedgerErrorPolicy on_ledger_error = sqlhost::LedgerErrorPolicy::kAsk;
  bool progress = false;  // show a progress line (standard error is a terminal)
  bool can_ask = false;   // someone can answer a question on the terminal
};

// Liquidates a period and writes its entries to `out` (or options.out); the
// progress line, warnings and the summary go to `err`, and a question at a
// failed ledger statement is answered on `in`.
int liquidate(const LiquidateOptions& options, std::ostream& out, std::ostream& err,
              std::istream& in);

// The database subcommands as registered on an application.
class DbCommands {
 public:
  virtual ~DbCommands() = default;
  // The exit status of the subcommand the command line chose; nullopt when it
  // chose none of these.
  virtual std::optional<int> run() = 0;
};

std::unique_ptr<DbCommands> add_db_commands(CLI::App& app);

}  // namespace cli
