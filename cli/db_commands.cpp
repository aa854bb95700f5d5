#include "cli/db_commands.h"

#include <fmt/format.h>
#include <fmt/ostream.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "sqlhost/demo.h"
#include "sqlhost/import.h"
#include "sqlhost/schema.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

// The exit status of a command whose COMMIT went out as the connection was
// lost, with no one to say whether the server took it.
constexpr int kExitOutcomeUnknown = 4;

// What to tell the user when it is not known whether `what` was written.
void report_unknown_outcome(std::ostream& err, std::string_view command,
                            const sqlhost::CommitOutcomeUnknown& e, std::string_view what,
                            std::string_view before_again) {
  fmt::print(err,
             "tavek {}: {}\n"
             "the outcome is unknown: {} may or may not have been written. Once the server can "
             "be reached, SELECT txid_status({}) on it says committed or aborted; {}\n",
             command, e.what(), what, e.transaction(), before_again);
}

// `text` as one shell word, for a command the user may copy.
std::string shell_word(std::string_view text) {
  if (!text.empty() && text.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-_./:@%+=,") == std::string_view::npos)
    return std::string{text};
  std::string word = "'";
  for (const char c : text) word += c == '\'' ? std::string{"'\\''"} : std::string(1, c);
  return word + "'";
}

std::string csv_field(std::string_view text) {
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) return std::string{text};
  std::string field = "\"";
  for (const char c : text) field += c == '"' ? std::string{"\"\""} : std::string(1, c);
  return field + "\"";
}

std::string trimmed(std::string_view text) { return std::string{host::trim_right(text)}; }

// The entries of a run, in the format asked for, written as they come.
class EntryWriter {
 public:
  EntryWriter(std::ostream& out, EntryFormat format) : out_{out}, format_{format} {}

  // The header, once the run has begun.
  void begin() {
    switch (format_) {
      case EntryFormat::kTable:
        fmt::print(out_, "{:<20} {:<20} {:<4} {:>18}\n", "EMPLEADO", "N_PRESTAMO", "CPTO", "VALOR");
        break;
      case EntryFormat::kCsv:
        out_ << "empleado,n_prestamo,concepto,valor\n";
        break;
      case EntryFormat::kJson:
        out_ << "[";
        break;
    }
  }

  void write(const host::MspRecord& loan, const host::TabNEntry& entry) {
    const auto empleado = trimmed(loan.Empleado);
    const auto n_prestamo = trimmed(loan.N_Prestamo);
    const auto concept_code = std::string{entry.concept_code()};
    const double valor = entry.value();
    switch (format_) {
      case EntryFormat::kTable:
        // Amounts to the cent, for reading; csv and json carry them exactly.
        fmt::print(out_, "{:<20} {:<20} {:<4} {:>18.2f}\n", empleado, n_prestamo, concept_code,
                   valor);
        break;
      case EntryFormat::kCsv:
        fmt::print(out_, "{},{},{},{}\n", csv_field(empleado), csv_field(n_prestamo),
                   csv_field(concept_code), valor);
        break;
      case EntryFormat::kJson: {
        const nlohmann::ordered_json item{{"empleado", empleado},
                                          {"n_prestamo", n_prestamo},
                                          {"concepto", concept_code},
                                          {"valor", valor}};
        out_ << (first_ ? "\n  " : ",\n  ") << item.dump();
        break;
      }
    }
    first_ = false;
  }

  void finish() {
    if (format_ == EntryFormat::kJson) out_ << (first_ ? "]\n" : "\n]\n");
    out_.flush();
  }

 private:
  std::ostream& out_;
  EntryFormat format_;
  bool first_ = true;
};

// The entries file: written beside its final name and put in place only
// when the run succeeds, so that a failed run leaves no half-written file.
// A device or a pipe (/dev/null, /dev/stdout, a FIFO) is written as it is:
// putting a file in its place would replace the device, not write to it.
class OutputFile {
 public:
  explicit OutputFile(std::string path)
      : path_{std::move(path)},
        in_place_{written_in_place(path_)},
        part_{in_place_ ? path_ : path_ + ".part"} {
    stream_.open(part_, std::ios::binary | std::ios::trunc);
  }
  ~OutputFile() {
    if (!done_ && !in_place_) {
      stream_.close();
      std::error_code ignored;
      std::filesystem::remove(part_, ignored);
    }
  }
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  std::ostream& stream() { return stream_; }
  void keep() {
    stream_.close();
    if (!stream_) throw std::runtime_error(fmt::format("cannot write {}", part_));
    if (!in_place_) std::filesystem::rename(part_, path_);
    done_ = true;
  }

 private:
  static bool written_in_place(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const auto status = fs::status(path, error);  // what a link leads to
    return !error && fs::exists(status) && !fs::is_regular_file(status) &&
           !fs::is_directory(status);
  }

  std::string path_;
  bool in_place_;
  std::string part_;
  std::ofstream stream_;
  bool done_ = false;
};

// The trace file. The trace tells how the procedure reached the entries; it
// is not the books. A trace that cannot be written (a directory that is not
// there, a full disk) is given up with a warning, and the run goes on to the
// same entries as a run without a trace.
class TraceFile {
 public:
  explicit TraceFile(std::string path) : path_{std::move(path)} {
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) fail(errno);
  }

  // Appends the lines; they are lost once the file has failed.
  void write(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (!ok()) return;
      if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size() ||
          std::fputc('\n', file_.get()) == EOF)
        fail(errno);
    }
  }

  // Writes out what is still buffered and closes the file.
  void close() {
    if (!file_) return;
    int error = 0;
    if (std::fflush(file_.get()) != 0) error = errno;
    if (std::fclose(file_.release()) != 0 && error == 0) error = errno;
    if (error != 0) fail(error);
  }

  bool ok() const { return failure_.empty(); }
  // Why the trace could not be written; shown once, as it happens.
  std::string warning() const {
    return fmt::format("warning: cannot write the trace file {}: {}; the run goes on without it",
                       path_, failure_);
  }
  const std::string& path() const { return path_; }

 private:
  struct Close {
    void operator()(std::FILE* file) const { std::fclose(file); }
  };

  void fail(int error) {
    failure_ = std::strerror(error != 0 ? error : EIO);
    file_.reset();
  }

  std::string path_;
  std::unique_ptr<std::FILE, Close> file_;
  std::string failure_;
};

// A test hook of the fault tests, set in the environment: the run signals
// itself once N loans are done, their results written into the run's
// transaction and not yet committed. TAVEK_TEST_KILL_AFTER=N sends SIGKILL
// (N equal to the payroll's loan count: just before the commit);
// TAVEK_TEST_STOP_AFTER=N sends SIGSTOP, and the run goes on at SIGCONT.
struct TestSignal {
  int signal;
  std::size_t after_loans;
};

std::optional<TestSignal> test_signal() {
  for (const auto& [name, number] :
       {std::pair{"TAVEK_TEST_KILL_AFTER", SIGKILL}, std::pair{"TAVEK_TEST_STOP_AFTER", SIGSTOP}}) {
    const char* value = std::getenv(name);
    if (value == nullptr) continue;
    const std::string_view text{value};
    std::size_t loans = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), loans);
    if (error == std::errc{} && end == text.data() + text.size()) return TestSignal{number, loans};
  }
  return std::nullopt;
}

class RunObserver final : public sqlhost::LiquidationObserver {
 public:
  RunObserver(EntryWriter& entries, TraceFile* trace, std::ostream& err, bool progress)
      : entries_{entries}, trace_{trace}, err_{err}, progress_{progress} {}

  void started(std::size_t loans) override {
    total_ = loans;
    start_ = Clock::now();
    entries_.begin();
  }

  void loan_done(const sqlhost::LoanResult& result) override {
    for (const auto& entry : result.entries) entries_.write(result.loan, entry);
    if (trace_ != nullptr && trace_->ok()) {
      trace_->write(result.call.trace);
      if (!trace_->ok()) warn(trace_->warning());
    }
    for (const auto& stop : result.call.ledger_stops) {
      if (!stop.went_on) continue;
      warn(fmt::format("warning: loan {}/{}: {}\n  statement: {}", trimmed(result.loan.Empleado),
                       trimmed(result.loan.N_Prestamo), stop.message, stop.statement));
    }
    if (signal_ && ++done_ == signal_->after_loans) std::raise(signal_->signal);
  }

  void warn(std::string_view warning) {
    clear_progress();
    fmt::print(err_, "{}\n", warning);
  }

  // "1200/5000 loans  830 loans/s  0:04 left", at most five times a second.
  void progress(std::size_t done, std::size_t total) override {
    if (!progress_) return;
    const auto now = Clock::now();
    if (done < total && now - shown_ < std::chrono::milliseconds{200}) return;
    shown_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
    const auto left = rate > 0 ? static_cast<long>(static_cast<double>(total - done) / rate) : 0L;
    fmt::print(err_, "\r{}/{} loans  {:.0f} loans/s  {}:{:02} left\x1b[K", done, total, rate,
               left / 60, left % 60);
    err_.flush();
    line_shown_ = true;
  }

  void clear_progress() {
    if (!line_shown_) return;
    err_ << "\r\x1b[K";
    line_shown_ = false;
  }

  double elapsed() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  EntryWriter& entries_;
  TraceFile* trace_;
  std::ostream& err_;
  bool progress_;
  std::optional<TestSignal> signal_ = test_signal();
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point shown_{};
  bool line_shown_ = false;
};

void print_summary(const sqlhost::LiquidationSummary& s, const LiquidateOptions& options,
                   double seconds, std::ostream& err) {
  fmt::print(err,
             "period {}: {} loans, {} not due, {} entries, {} installments stored ({:.2f} s)\n",
             s.period, s.loans, s.not_due, s.entries, s.stored, seconds);
  if (!s.concepts.empty()) {
    fmt::print(err, "  {:<8} {:>8} {:>20}\n", "concept", "entries", "total");
    for (const auto& c : s.concepts) {
      fmt::print(err, "  {:<8} {:>8} {:>20.2f}\n", c.concept_code, c.entries, c.total);
      if (!c.concept_codes.empty())
        fmt::print(err,
                   "  warning: {} holds the entries of concepts {}, which share their first "
                   "four characters: an entry keeps no more, and cannot be told apart\n",
                   c.concept_code, fmt::join(c.concept_codes, ", "));
    }
  }
  if (s.ledger_errors > 0)
    fmt::print(err, "{} loans were liquidated after a failed ledger statement\n", s.ledger_errors);
  if (s.trace_lines > 0 && options.trace.empty())
    fmt::print(err, "{} trace lines were dropped; --trace FILE keeps them\n", s.trace_lines);
  if (options.dry_run) fmt::print(err, "dry run: nothing was written\n");
}

// The question of a stop message, on the terminal.
host::StopAnswer ask_user(const host::MspRecord& loan, const sqlhost::LedgerStop& stop,
                          std::ostream& err, std::istream& in) {
  fmt::print(err, "\nloan {}/{}: {}\n  statement: {}\nEnd the run (e) or go on (g)? [e] ",
             trimmed(loan.Empleado), trimmed(loan.N_Prestamo), stop.message, stop.statement);
  err.flush();
  std::string answer;
  if (!std::getline(in, answer)) return host::StopAnswer::kEnd;
  const auto word = host::upper_trimmed(answer);
  return word == "G" || word == "GO" || word == "C" ? host::StopAnswer::kContinue
                                                    : host::StopAnswer::kEnd;
}

}  // namespace

int init_database(const InitOptions& options, std::ostream& out, std::ostream& err) {
  const auto shown = sqlhost::display_name(options.db);
  try {
    const auto db = sqlhost::open_database(options.db, sqlhost::OpenMode::kCreate);
    db->begin_run();
    sqlhost::Transaction transaction{*db};
    const auto outcome = sqlhost::init_schema(*db);
    if (options.demo && outcome != sqlhost::InitOutcome::kCreated) {
      fmt::print(err,
                 "tavek init: {} already has a payroll schema; the demo payroll only goes "
                 "into a new database\n",
                 shown);
      return 1;
    }
    std::optional<sqlhost::DemoPayroll> demo;
    if (options.demo) demo = sqlhost::load_demo(*db);
    transaction.commit();
    switch (outcome) {
      case sqlhost::InitOutcome::kCreated:
        fmt::print(out, "Created the payroll schema (version {}) in {}.\n", sqlhost::kSchemaVersion,
                   shown);
        break;
      case sqlhost::InitOutcome::kUpToDate:
        fmt::print(out, "{} already has the payroll schema at version {}; nothing to do.\n", shown,
                   sqlhost::kSchemaVersion);
        break;
      case sqlhost::InitOutcome::kUpgraded:
        fmt::print(out, "Upgraded the payroll schema of {} to version {}.\n", shown,
                   sqlhost::kSchemaVersion);
        break;
    }
    if (demo) {
      fmt::print(out, "Loaded the demo payroll: {} loans in {} classes, periods {}.\n", demo->loans,
                 demo->classes, fmt::join(demo->periods, " and "));
      fmt::print(out, "Liquidate a period with:\n");
      for (const auto& period : demo->periods)
        fmt::print(out, "  tavek liquidate --db {} --period {}\n", shell_word(shown), period);
    }
    return 0;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    report_unknown_outcome(err, "init", e, "the schema", "tavek init tells as well");
    return kExitOutcomeUnknown;
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek init: {}; nothing was changed\n", e.what());
    return 1;
  }
}

int import_table(const ImportOptions& options, std::ostream& out, std::ostream& err) {
  std::string name = options.table;
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const auto* table = sqlhost::find_table(name);
  if (table == nullptr) {
    std::vector<std::string_view> names;
    for (const auto& t : sqlhost::tables()) names.push_back(t.name);
    fmt::print(err, "tavek import: there is no table {:?}; the tables are {}\n", options.table,
               fmt::join(names, ", "));
    return 1;
  }
  std::ifstream in{options.file, std::ios::binary};
  if (!in) {
    fmt::print(err, "tavek import: cannot read {}\n", options.file);
    return 1;
  }
  try {
    const auto db = sqlhost::open_database(options.db);
    sqlhost::require_schema(*db);
    const auto rows = sqlhost::import_csv(*db, *table, in, options.file);
    fmt::print(out, "Imported {} rows into {}.\n", rows, table->name);
    return 0;
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    report_unknown_outcome(
        err, "import", e, fmt::format("the rows of {}", options.file),
        "do not import the file again before you know: the ledger (lib) has no key, and its "
        "movements would be booked twice");
    return kExitOutcomeUnknown;
  } catch (const sqlhost::ImportError& e) {
    fmt::print(err, "{}\ntavek import: {} was not imported; nothing was written\n", e.what(),
               options.file);
  } catch (const sqlhost::DbError& e) {
    fmt::print(err, "tavek import: {}; nothing was written\n", e.what());
  }
  return 1;
}

int liquidate(const LiquidateOptions& options, std::ostream& out, std::ostream& err,
              std::istream& in) {
  sqlhost::LiquidationOptions run{
      .db = options.db,
      .period = options.period,
      .threads =
          options.threads > 0 ? options.threads : std::max(1U, std::thread::hardware_concurrency()),
      .dry_run = options.dry_run,
      .keep_trace = !options.trace.empty(),
      .on_ledger_error = options.on_ledger_error,
      .ask = nullptr};
  if (options.can_ask) {
    run.ask = [&](const host::MspRecord& loan, const sqlhost::LedgerStop& stop) {
      return ask_user(loan, stop, err, in);
    };
  }
  std::optional<TraceFile> trace;
  if (!options.trace.empty()) {
    trace.emplace(options.trace);
    if (!trace->ok()) {
      fmt::print(err, "{}\n", trace->warning());
      run.keep_trace = false;
    }
  }
  std::optional<OutputFile> file;
  if (!options.out.empty()) {
    file.emplace(options.out);
    if (!file->stream()) {
      fmt::print(err, "tavek liquidate: cannot write {}\n", options.out);
      return 1;
    }
  }
  std::ostream& entry_stream = file ? file->stream() : out;
  EntryWriter entries{entry_stream, options.format};
  RunObserver observer{entries, trace && trace->ok() ? &*trace : nullptr, err, options.progress};
  sqlhost::LiquidationSummary summary;
  try {
    summary = sqlhost::liquidate(run, observer);
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    observer.clear_progress();
    report_unknown_outcome(err, "liquidate", e, fmt::format("period {}", options.period),
                           "or run the period again, which replaces its entries");
    return kExitOutcomeUnknown;
  } catch (const std::exception& e) {
    observer.clear_progress();
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", e.what(),
               options.period);
    return 1;
  }
  observer.clear_progress();
  if (trace && trace->ok()) {
    trace->close();
    if (!trace->ok()) fmt::print(err, "{}\n", trace->warning());
  }
  // The period is in the database by now; only the report of it can fail.
  std::string output_failure;
  entries.finish();
  if (!entry_stream)
    output_failure = fmt::format("cannot write the entries to {}",
                                 file ? options.out : std::string{"standard output"});
  try {
    if (file && output_failure.empty()) file->keep();
  } catch (const std::exception& e) {
    output_failure = e.what();
  }
  print_summary(summary, options, observer.elapsed(), err);
  if (trace && !trace->ok())
    fmt::print(err, "the trace in {} is incomplete or missing; the entries are not affected\n",
               trace->path());
  if (!output_failure.empty()) {
    fmt::print(err, "tavek liquidate: {}\n", output_failure);
    if (!options.dry_run)
      fmt::print(err, "period {} was written to the database all the same (table liquidacion)\n",
                 summary.period);
    return 1;
  }
  return 0;
}

namespace {

class Registered final : public DbCommands {
 public:
  explicit Registered(CLI::App& app) {
    init_ = app.add_subcommand("init", "Create (or upgrade) the payroll schema of a database");
    init_->add_option("--db", init_options_.db, "SQLite file or PostgreSQL URI")->required();
    init_->add_flag("--demo", init_options_.demo, "Fill the new database with a demo payroll");

    import_ = app.add_subcommand("import", "Load the rows of a CSV file into a table");
    import_->add_option("--db", import_options_.db, "SQLite file or PostgreSQL URI")->required();
    import_->add_option("TABLE", import_options_.table, "table to load")->required();
    import_->add_option("FILE", import_options_.file, "CSV file with a header row")->required();

    liquidate_ = app.add_subcommand("liquidate", "Liquidate the loans of a payroll period");
    auto& o = liquidate_options_;
    liquidate_->add_option("--db", o.db, "SQLite file or PostgreSQL URI")->required();
    liquidate_->add_option("--period", o.period, "the period (CPR) to liquidate")->required();
    liquidate_->add_option("--threads", o.threads, "threads (default: one per core)")
        ->check(CLI::PositiveNumber);
    liquidate_->add_option("--trace", o.trace,
                           "trace file, one record a line, trailing blanks "
                           "removed");
    liquidate_->add_option("--format", o.format, "entries as table, csv or json")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, EntryFormat>{{"table", EntryFormat::kTable},
                                               {"csv", EntryFormat::kCsv},
                                               {"json", EntryFormat::kJson}},
            CLI::ignore_case));
    liquidate_->add_option("--out", o.out, "file for the entries (default: standard output)");
    liquidate_->add_flag("--dry-run", o.dry_run, "compute and show the entries, write nothing");
    liquidate_
        ->add_option("--on-ledger-error", o.on_ledger_error,
                     "at a failed ledger statement: stop, continue or ask (ask stops when no "
                     "one can answer)")
        ->transform(CLI::CheckedTransformer(
            std::map<std::string, sqlhost::LedgerErrorPolicy>{
                {"stop", sqlhost::LedgerErrorPolicy::kStop},
                {"continue", sqlhost::LedgerErrorPolicy::kContinue},
                {"ask", sqlhost::LedgerErrorPolicy::kAsk}},
            CLI::ignore_case));
  }

  std::optional<int> run() override {
    if (*init_) return init_database(init_options_, std::cout, std::cerr);
    if (*import_) return import_table(import_options_, std::cout, std::cerr);
    if (*liquidate_) {
      liquidate_options_.progress = ::isatty(STDERR_FILENO) != 0;
      liquidate_options_.can_ask = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
      return liquidate(liquidate_options_, std::cout, std::cerr, std::cin);
    }
    return std::nullopt;
  }

 private:
  CLI::App* init_;
  CLI::App* import_;
  CLI::App* liquidate_;
  InitOptions init_options_;
  ImportOptions import_options_;
  LiquidateOptions liquidate_options_;
};

}  // namespace

std::unique_ptr<DbCommands> add_db_commands(CLI::App& app) {
  return std::make_unique<Registered>(app);
}

}  // namespace cli
