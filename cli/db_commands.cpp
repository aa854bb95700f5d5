#include "cli/db_commands.h"

#include <fcntl.h>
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

#include "cli/exit_status.h"
#include "cli/output_files.h"
#include "sqlhost/demo.h"
#include "sqlhost/import.h"
#include "sqlhost/schema.h"

namespace cli {

namespace {

using Clock = std::chrono::steady_clock;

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

// Where the entries go. An --out file is staged beside its name and put in
// place once the period is committed. Standard output, a device or a pipe
// cannot be staged: the entries wait in a spool and go out after the
// commit, so that nothing is shown of a run that then fails, and a reader
// that goes away (`| head`) costs the entries, never the period.
class EntriesOutput {
 public:
  // `path` empty: standard output, `out`.
  EntriesOutput(std::string path, std::ostream& out) : path_{std::move(path)}, out_{out} {}

  // Once the run has begun. Throws OutputError.
  std::ostream& open() {
    if (!path_.empty() && !written_through(path_)) {
      // An existing file keeps its permissions; a new one is its owner's
      // alone, since the entries name employees and their deductions.
      file_.emplace(path_, regular_file_mode(path_).value_or(0600));
      return file_->stream();
    }
    spool_.emplace();
    return spool_->stream();
  }

  // Puts the entries where they belong; empty, or why they are not there.
  std::string deliver() {
    if (file_) {
      try {
        file_->keep();
      } catch (const OutputError& e) {
        return e.what();
      }
      return {};
    }
    if (!spool_) return {};
    if (path_.empty()) return spool_->copy_to(out_, "standard output");
    // A FIFO waits here for a reader; an interrupt ends the wait (EINTR).
    const UniqueFd device{interrupt_held() ? -1
                                           : ::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
    if (device.get() < 0)
      return fmt::format("cannot write the entries to {}: {}", path_,
                         std::strerror(interrupt_held() ? EINTR : errno));
    FdStream stream{device.get()};
    return spool_->copy_to(stream, path_);
  }

 private:
  std::string path_;
  std::ostream& out_;
  std::optional<StagedFile> file_;
  std::optional<Spool> spool_;
};

// The trace file. The trace tells how the procedure reached the entries; it
// is not the books. A trace that cannot be written (a directory that is not
// there, a full disk) is given up with a warning, and the run goes on to the
// same entries as a run without a trace. A file is staged beside its name,
// readable by its owner alone (it names employees and their amounts), and
// put in place once the run has committed; a device is written through.
class TraceFile {
 public:
  explicit TraceFile(std::string path) : path_{std::move(path)} {}

  // Once the run has begun.
  void open() {
    if (std::filesystem::is_directory(path_)) return fail(EISDIR);
    try {
      if (written_through(path_)) {
        device_ = UniqueFd{::open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC)};
        if (device_.get() < 0) return fail(errno);
        device_stream_ = std::make_unique<FdStream>(device_.get());
        stream_ = device_stream_.get();
      } else {
        file_.emplace(path_, 0600);
        stream_ = &file_->stream();
      }
    } catch (const OutputError& e) {
      fail(e.error());
    }
  }

  // Appends the lines; they are lost once the file has failed.
  void write(const std::vector<std::string>& lines) {
    for (const auto& line : lines) {
      if (!ok()) return;
      *stream_ << line << '\n';
      if (!*stream_) fail(stream_->error());
    }
  }

  // Writes out what is still buffered and puts the file in place.
  void close() {
    if (!ok()) return;
    if (file_) {
      try {
        file_->keep();
      } catch (const OutputError& e) {
        fail(e.error());
      }
    } else if (!device_stream_->drain()) {
      fail(device_stream_->error());
    }
  }

  bool ok() const { return failure_.empty(); }
  // Why the trace could not be written; shown once, as it happens.
  std::string warning() const {
    return fmt::format("warning: cannot write the trace file {}: {}; the run goes on without it",
                       path_, failure_);
  }
  const std::string& path() const { return path_; }

 private:
  void fail(int error) {
    failure_ = std::strerror(error != 0 ? error : EIO);
    stream_ = nullptr;
    file_.reset();
  }

  std::string path_;
  std::optional<StagedFile> file_;
  UniqueFd device_;
  std::unique_ptr<FdStream> device_stream_;
  FdStream* stream_ = nullptr;
  std::string failure_;
};

#if TAVEK_TEST_HOOKS
// A test hook of the fault tests, set in the environment, in test builds
// only (CMake option TAVEK_TEST_HOOKS): the run signals itself once N loans
// are done, their results written into the run's transaction and not yet
// committed. TAVEK_TEST_KILL_AFTER=N sends SIGKILL (N equal to the
// payroll's loan count: just before the commit); TAVEK_TEST_STOP_AFTER=N
// sends SIGSTOP, and the run goes on at SIGCONT. TAVEK_TEST_STOP_AT_COMMIT
// (any value) sends SIGSTOP with every loan written and interrupts held,
// just before the commit.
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
#endif

class RunObserver final : public sqlhost::LiquidationObserver {
 public:
  RunObserver(EntriesOutput& entries, EntryFormat format, TraceFile* trace,
              std::optional<HeldInterrupts>& held, std::ostream& err, bool progress)
      : output_{entries},
        format_{format},
        trace_{trace},
        held_{held},
        err_{err},
        progress_{progress} {}

  // The outputs are made only now that the run has begun: a run refused
  // before (a period that does not exist) leaves the files as they were.
  void started(std::size_t loans) override {
    total_ = loans;
    start_ = Clock::now();
    entries_.emplace(output_.open(), format_);
    entries_->begin();
    if (trace_ != nullptr) {
      trace_->open();
      if (!trace_->ok()) warn(trace_->warning());
    }
  }

  // From here to the end of the command, an interrupt waits: the period
  // committed, its outputs are put in place and the summary shown.
  void committing() override {
    held_.emplace();
#if TAVEK_TEST_HOOKS
    if (std::getenv("TAVEK_TEST_STOP_AT_COMMIT") != nullptr) std::raise(SIGSTOP);
#endif
  }

  void loan_done(const sqlhost::LoanResult& result) override {
    for (const auto& entry : result.entries) entries_->write(result.loan, entry);
    if (trace_ != nullptr && trace_->ok()) {
      trace_->write(result.call.trace);
      if (!trace_->ok()) warn(trace_->warning());
    }
    for (const auto& stop : result.call.ledger_stops) {
      if (!stop.went_on) continue;
      warn(fmt::format("warning: loan {}/{}: {}\n  statement: {}", trimmed(result.loan.Empleado),
                       trimmed(result.loan.N_Prestamo), stop.message, stop.statement));
    }
#if TAVEK_TEST_HOOKS
    if (signal_ && ++done_ == signal_->after_loans) std::raise(signal_->signal);
#endif
  }

  // Ends the entries and puts them where they belong; empty, or why they
  // are not there.
  std::string deliver_entries() {
    if (!entries_) return {};
    entries_->finish();
    return output_.deliver();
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
  EntriesOutput& output_;
  EntryFormat format_;
  std::optional<EntryWriter> entries_;
  TraceFile* trace_;
  std::optional<HeldInterrupts>& held_;
  std::ostream& err_;
  bool progress_;
#if TAVEK_TEST_HOOKS
  std::optional<TestSignal> signal_ = test_signal();
  std::size_t done_ = 0;
#endif
  std::size_t total_ = 0;
  Clock::time_point start_ = Clock::now();
  Clock::time_point shown_{};
  bool line_shown_ = false;
};

// Why the run may not write its outputs where the options say, or empty: an
// output that is the database or one of its files would destroy it; an --out
// that is a directory would be found out only after the commit; an entries
// file that is also the trace would lose one of the two.
std::string refused_outputs(const LiquidateOptions& options) {
  const std::pair<const char*, const std::string&> outputs[] = {{"--out", options.out},
                                                                {"--trace", options.trace}};
  for (const auto& [option, path] : outputs) {
    if (path.empty() || sqlhost::is_postgres_uri(options.db)) continue;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const auto file = options.db + suffix;
      if (!same_file(path, file)) continue;
      if (*suffix == '\0') return fmt::format("{} {} is the database {}", option, path, file);
      return fmt::format("{} {} is {}, a file of the database", option, path, file);
    }
  }
  if (!options.out.empty() && std::filesystem::is_directory(options.out))
    return fmt::format("--out {} is a directory", options.out);
  // Devices are shared: --out /dev/null --trace /dev/null drops both.
  if (!options.out.empty() && !options.trace.empty() && !written_through(options.out) &&
      same_file(options.out, options.trace))
    return fmt::format("--out {} and --trace {} are the same file", options.out, options.trace);
  return {};
}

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
    return exit_status::kOutcomeUnknown;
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
    return exit_status::kOutcomeUnknown;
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
  if (const auto refusal = refused_outputs(options); !refusal.empty()) {
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", refusal,
               options.period);
    return exit_status::kNothingWritten;
  }
  // The workers liquidate on the cores; threads beyond them would only wait,
  // each on a connection of its own.
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  if (options.threads > cores)
    fmt::print(err, "note: --threads {}: this machine runs {} at once; the run uses {}\n",
               options.threads, cores, cores);
  sqlhost::LiquidationOptions run{
      .db = options.db,
      .period = options.period,
      .threads = options.threads > 0 ? std::min(options.threads, cores) : cores,
      .dry_run = options.dry_run,
      .keep_trace = !options.trace.empty(),
      .on_ledger_error = options.on_ledger_error,
      .ask = nullptr};
  if (options.can_ask) {
    run.ask = [&](const host::MspRecord& loan, const sqlhost::LedgerStop& stop) {
      return ask_user(loan, stop, err, in);
    };
  }
  remove_staging_files_on_interrupt();
  // Let go last: an interrupt held over the commit ends the program once the
  // outputs are in place and the summary is shown.
  std::optional<HeldInterrupts> held;
  std::optional<TraceFile> trace;
  if (!options.trace.empty()) trace.emplace(options.trace);
  EntriesOutput entries{options.out, out};
  RunObserver observer{entries, options.format,  trace ? &*trace : nullptr, held,
                       err,     options.progress};
  sqlhost::LiquidationSummary summary;
  try {
    summary = sqlhost::liquidate(run, observer);
  } catch (const sqlhost::CommitOutcomeUnknown& e) {
    observer.clear_progress();
    report_unknown_outcome(err, "liquidate", e, fmt::format("period {}", options.period),
                           "or run the period again, which replaces its entries");
    return exit_status::kOutcomeUnknown;
  } catch (const std::exception& e) {
    observer.clear_progress();
    fmt::print(err, "tavek liquidate: {}\nnothing of period {} was written\n", e.what(),
               options.period);
    return exit_status::kNothingWritten;
  }
  observer.clear_progress();
  if (trace && trace->ok()) {
    trace->close();
    if (!trace->ok()) fmt::print(err, "{}\n", trace->warning());
  }
  // The period is in the database by now; only the report of it can fail.
  const auto output_failure = observer.deliver_entries();
  print_summary(summary, options, observer.elapsed(), err);
  if (trace && !trace->ok())
    fmt::print(err, "the trace in {} is incomplete or missing; the entries are not affected\n",
               trace->path());
  if (!output_failure.empty()) {
    fmt::print(err, "tavek liquidate: {}\n", output_failure);
    if (options.dry_run) return exit_status::kNothingWritten;
    fmt::print(err, "period {} was written to the database all the same (table liquidacion)\n",
               summary.period);
    return exit_status::kOutputFailed;
  }
  return exit_status::kOk;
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
    liquidate_->add_option("--threads", o.threads, "threads (default and most: one per core)")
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
    liquidate_->footer(
        "The entries go out once the period is committed: a run that fails shows none. An --out "
        "or --trace file is written beside its name and takes it only then; a new one, and the "
        "trace always, is readable by its owner alone, and an existing --out keeps its "
        "permissions. Neither may be the database or one of its files.\n"
        "Exit status: 0 done; 1 nothing of the period was written; 3 the period was written, "
        "but its entries could not be shown or kept (they are in table liquidacion).\n");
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
