// SPDX-License-Identifier: Apache-2.0
#include "report_html.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "cli/exit_status.h"
#include "explain_command.h"
#include "host/day_serial.h"
#include "host/text.h"
#include "output_files.h"
#include "schedule/chart.h"
#include "schedule_command.h"
#include "sqlhost/stored_entries.h"
#include "sqlhost/stored_loan.h"

namespace cli {

namespace {

// Why the page may not go to `options.html`: it would replace the database
// or one of its files, or it is a directory; empty when it may.
std::string refused_page_file(const PageOptions& options) {
  if (options.html == "-") return {};
  if (std::filesystem::is_directory(options.html))
    return fmt::format("--html {} is a directory", options.html);
  if (sqlhost::is_postgres_uri(options.db)) return {};
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (same_file(options.html, options.db + suffix))
      return fmt::format("--html {} is {}, a file of the database", options.html,
                         options.db + suffix);
  return {};
}

// The loan's explanation as text, or why there is none.
// A database error leaves `reader` spoiled: `spoiled` is set.
std::string explanation_of(LoanExplainer& reader, const std::string& period,
                           const std::string& loan, bool& spoiled) {
  try {
    const auto explained = reader.explain(period, loan);
    const auto& account = explained.account;
    if (!account.failure.empty())
      return fmt::format("No explanation: the call failed: {}", account.failure);
    std::string text = explain::render_text(account);
    for (const auto& note : explained.notes) text += fmt::format("Note: {}\n", note);
    return text;
  } catch (const sqlhost::DbError& e) {
    spoiled = true;
    return fmt::format("No explanation: {}", e.what());
  } catch (const std::exception& e) {
    return fmt::format("No explanation: {}", e.what());
  }
}

// The chart of the loan's schedule from `period` on; nullopt and why not
// when it cannot be drawn.
std::optional<std::string> chart_of(sqlhost::StoredLoanReader& reader, const std::string& period,
                                    const std::string& loan, std::string& why_not, bool& spoiled) {
  try {
    const auto ahead = reader.ahead(loan, period);
    // As `tavek schedule`: a balance that is not stored reads as 0, and a
    // chart of zeros would say the loan is paid off.
    const auto capital_concept = host::trim_right(ahead.loan.loan_class.Cpto_K);
    if (!capital_concept.empty() && !ahead.loan.capital_balance()) {
      why_not = fmt::format("No schedule: the loan has no balance on its capital concept {}",
                            capital_concept);
      return std::nullopt;
    }
    return schedule::schedule_chart_svg(
        project_stored_loan(ahead, {.periods = kChartPeriods, .until_paid = true}));
  } catch (const sqlhost::DbError& e) {
    spoiled = true;
    why_not = fmt::format("No schedule: {}", e.what());
    return std::nullopt;
  } catch (const std::exception& e) {
    why_not = fmt::format("No schedule: {}", e.what());
    return std::nullopt;
  }
}

// The rows of the page's `total` loans, taken from `next` in the page's
// order, the first `limit` with their details, made by `threads` threads that take
// the next loan as they finish one, and handed to the page in its order as
// it writes each loan. The loans are read from `next` on the thread that
// writes the page, at most `per_thread` loans a thread ahead of it, so
// that what waits to be written stays a few hundred rows, not the whole
// page's.
class RowsAhead {
 public:
  RowsAhead(LoanSource next, std::size_t total, std::size_t limit, unsigned threads,
            std::size_t per_thread, const LoanDetails& details)
      : next_{std::move(next)},
        loans_{details ? std::min(limit, total) : 0},
        details_{details},
        ahead_{std::max<std::size_t>(1, per_thread) * std::max(1U, threads)} {
    if (threads > 1 && details)
      for (unsigned t = 0; t < threads && t < loans_; ++t)
        workers_.emplace_back([this](const std::stop_token& stop) { work(stop); });
  }
  RowsAhead(const RowsAhead&) = delete;
  RowsAhead& operator=(const RowsAhead&) = delete;
  // A page that stops early (its stream failed or threw) stops the threads: each
  // finishes the loan it is on.
  ~RowsAhead() {
    for (auto& worker : workers_) worker.request_stop();
    {
      const std::scoped_lock lock{mutex_};  // no thread between its test and its wait
    }
    taken_.notify_all();
    workers_.clear();
  }

  // The row of the page's loan at `index`: made by a thread, or, with one
  // thread, made now; past the loans that get details, the loan as it is.
  report_page::LoanRow operator()(std::size_t index) {
    if (index >= loans_) return report_page::LoanRow{take()};
    if (workers_.empty()) {
      auto loan = take();
      details_(loan);
      return report_page::LoanRow{loan};
    }
    // The loans the threads may take, read here, outside the lock.
    std::vector<std::pair<std::size_t, report_page::Loan>> read;
    for (; read_ < loans_ && read_ <= index + ahead_; ++read_) read.emplace_back(read_, take());
    std::unique_lock lock{mutex_};
    for (auto& [at, loan] : read) waiting_.emplace(at, std::move(loan));
    taken_.notify_all();
    made_.wait(lock, [&] { return ready_.contains(index); });
    return std::move(ready_.extract(index).mapped());
  }

 private:
  // The next loan of the page. The page asks for as many rows as the
  // summary counted loans, read in the same snapshot: one missing is a
  // fault, not a shorter page.
  report_page::Loan take() {
    auto loan = next_();
    if (!loan) throw std::runtime_error("the period's loans ended before the page did");
    return std::move(*loan);
  }

  void work(const std::stop_token& stop) {
    for (;;) {
      std::pair<std::size_t, report_page::Loan> job;
      {
        std::unique_lock lock{mutex_};
        taken_.wait(lock, [&] { return stop.stop_requested() || !waiting_.empty(); });
        if (stop.stop_requested()) return;
        auto first = waiting_.extract(waiting_.begin());
        job = {first.key(), std::move(first.mapped())};
      }
      details_(job.second);
      report_page::LoanRow row{job.second};
      {
        const std::scoped_lock lock{mutex_};
        ready_.emplace(job.first, std::move(row));
      }
      made_.notify_all();
    }
  }

  LoanSource next_;
  const std::size_t loans_;  // the loans that get details
  const LoanDetails& details_;
  const std::size_t ahead_;  // the loans read past the one the page asks for
  std::size_t read_ = 0;     // the loans read for the threads, on the page's thread
  std::mutex mutex_;
  std::condition_variable made_, taken_;
  std::map<std::size_t, report_page::Loan> waiting_;   // read, not yet taken by a thread
  std::map<std::size_t, report_page::LoanRow> ready_;  // made, not yet taken
  std::vector<std::jthread> workers_;                  // last: stopped and joined first
};

// The days from `from` to `to` as the loan's calendar counts them: actual
// days under "J", else 30/360 (a 31st counts as the 30th).
long days_between(host::DaySerial from, host::DaySerial to, std::string_view calendar) {
  if (host::upper_trimmed(calendar) == "J") return static_cast<long>(to) - from;
  const auto a = host::civil(from), b = host::civil(to);
  return (long{b.year} - a.year) * 360 + (long{b.month} - a.month) * 30 +
         (std::min(int{b.day}, 30) - std::min(int{a.day}, 30));
}

std::optional<host::DaySerial> date_of(const sqlhost::Rows& rows, int column) {
  if (rows.is_null(column)) return std::nullopt;
  return host::parse_iso_date(rows.text_view(column));
}

}  // namespace

// A loan as the run's record of the period keeps it (contabilizacion),
// with what msp holds of it now.
struct PeriodLoans::Posting {
  std::string loan, employee, loan_class, capital_concept;
  bool balance_row = false;
  double balance_before = 0, balance_after = 0;
  bool date_moved = false;  // the close moves its last deduction's date on
  int installment = 0, installments = 0;
};

// A loan that had ended by the period's end (prestamo_estado), which the
// period's run did not take.
struct PeriodLoans::Ended {
  std::string loan, employee, loan_class;
};

PeriodLoans::PeriodLoans(sqlhost::Connection& db, std::string period)
    : db_{db}, period_{std::move(period)} {}
PeriodLoans::~PeriodLoans() = default;

// The run's record of each loan, in the entries' order (byte order on both
// engines), read as one ordered scan (a cursor on PostgreSQL) a batch at a
// time: pages bounded by the key of the last row read would be sorted anew
// each time on a period whose tables have no statistics yet, so that the
// period would be read once a page. The record
// tells a missing balance row only of a loan that booked capital (the
// close must make the row; one that booked capital with con_saldo 1 had
// its row); of the others, the balance table tells, as it stands: the
// close makes no row for them, and a reopen removes none.
bool PeriodLoans::read_postings() {
  constexpr std::string_view kSql =
      "SELECT p.n_prestamo, m.empleado, m.clase, p.concepto, "
      "CASE WHEN p.con_saldo = 0 THEN 0 WHEN p.capital > 0 THEN 1 WHEN EXISTS (SELECT 1 FROM "
      "saldo s WHERE s.n_prestamo = p.n_prestamo AND RTRIM(s.concepto) = p.concepto) THEN 1 "
      "ELSE 0 END, p.saldo_antes, "
      "p.saldo_despues, p.f_ult_dscto, p.f_ult_dscto_despues, m.f_prestamo, m.plazo, "
      "m.per_gr_k, m.amortizacion, m.calendar "
      "FROM contabilizacion p LEFT JOIN msp m ON m.n_prestamo = p.n_prestamo "
      "WHERE p.periodo = $1 ORDER BY p.n_prestamo";
  if (!posting_rows_) {
    const std::array<sqlhost::Value, 1> params{period_};
    posting_rows_ = db_.scan(kSql, params);
  }
  auto& rows = posting_rows_;
  std::int64_t read = 0;
  while (read < kPage && rows->next()) {
    ++read;
    Posting p{.loan = rows->text(0),
              .employee = rows->is_null(1) ? std::string{} : rows->text(1),
              .loan_class = rows->is_null(2) ? std::string{} : rows->text(2),
              .capital_concept = rows->is_null(3)
                                     ? std::string{}
                                     : std::string{host::trim_right(rows->text_view(3))},
              .balance_row = !rows->is_null(4) && rows->integer(4) != 0,
              .balance_before = rows->is_null(5) ? 0.0 : rows->real(5),
              .balance_after = rows->is_null(6) ? 0.0 : rows->real(6)};
    const auto last = date_of(*rows, 7), last_after = date_of(*rows, 8);
    p.date_moved = last_after.value_or(0) != last.value_or(0);
    // Installment n of N: the installments from the loan's date to its
    // last deduction once posted, at its days between installments, of
    // those its term less its grace holds.
    if (!rows->is_null(12) && rows->integer(12) > 0) {
      const auto every = rows->integer(12);
      const auto payable =
          (rows->is_null(10) ? 0 : rows->integer(10)) - (rows->is_null(11) ? 0 : rows->integer(11));
      p.installments = payable > 0 ? static_cast<int>((payable + every - 1) / every) : 0;
      const auto lent = date_of(*rows, 9);
      const auto to = last_after ? last_after : lent;
      if (lent && to && *to >= *lent) {
        const auto calendar = rows->is_null(13) ? std::string_view{} : rows->text_view(13);
        const double days = static_cast<double>(days_between(*lent, *to, calendar));
        p.installment = static_cast<int>(std::lround(days / static_cast<double>(every)));
      }
    }
    postings_.push_back(std::move(p));
  }
  if (read == kPage) return true;
  posting_rows_.reset();
  return false;
}

// The period's skips, and the loans of its payroll type lent by its last
// day that have ended (paid off, settled, written off) and that its run did
// not take: they are on the page as ended, so that its counts hold every
// loan the run left out as the run's summary counts them. A loan that was
// run in the period is on the page as run, however it ended later. Read
// once, whole: a period skips few loans, and the ended ones are a row each.
void PeriodLoans::read_skips_and_ended() {
  read_skips_ = true;
  const std::array<sqlhost::Value, 1> params{period_};
  auto skips =
      db_.query("SELECT n_prestamo, motivo FROM prestamo_salto WHERE periodo = $1", params);
  while (skips->next())
    skipped_.emplace(skips->text(0), skips->is_null(1) ? std::string{} : skips->text(1));
  skips.reset();
  auto ended = db_.query(
      "SELECT m.n_prestamo, m.empleado, m.clase FROM msp m JOIN prestamo_estado e ON "
      "e.n_prestamo = m.n_prestamo JOIN cpr ON cpr.periodo = $1 WHERE m.tipo_nomina = "
      "cpr.tipo_nomina AND e.estado <> 'activo' AND (m.f_prestamo IS NULL OR m.f_prestamo <= "
      "cpr.f_fin) "
      "AND NOT EXISTS (SELECT 1 FROM contabilizacion p WHERE p.periodo = $1 AND p.n_prestamo = "
      "m.n_prestamo) AND NOT EXISTS (SELECT 1 FROM liquidacion l WHERE l.periodo = $1 AND "
      "l.n_prestamo = m.n_prestamo) ORDER BY m.n_prestamo",
      params);
  while (ended->next())
    ended_.push_back({.loan = ended->text(0),
                      .employee = ended->is_null(1) ? std::string{} : ended->text(1),
                      .loan_class = ended->is_null(2) ? std::string{} : ended->text(2)});
}

// The period's entries, in the order sqlhost::for_each_stored_entry reads
// them, as one ordered scan likewise.
bool PeriodLoans::read_entries() {
  constexpr std::string_view kSql =
      "SELECT l.n_prestamo, l.empleado, l.orden, l.concepto, l.valor FROM liquidacion l "
      "WHERE l.periodo = $1 ORDER BY l.n_prestamo, l.orden";
  if (!entry_rows_) {
    const std::array<sqlhost::Value, 1> params{period_};
    entry_rows_ = db_.scan(kSql, params);
  }
  auto& rows = entry_rows_;
  std::int64_t read = 0;
  while (read < kPage && rows->next()) {
    ++read;
    entries_.push_back({.n_prestamo = rows->text(0),
                        .empleado = rows->text(1),
                        .clase = {},  // the loan's, from the run's record
                        .orden = rows->integer(2),
                        .concepto = rows->text(3),
                        .valor = rows->real(4)});
  }
  if (read == kPage) return true;
  entry_rows_.reset();
  return false;
}

std::optional<report_page::Loan> PeriodLoans::next() {
  if (!read_skips_) read_skips_and_ended();
  if (postings_.empty() && more_postings_) more_postings_ = read_postings();
  if (entries_.empty() && more_entries_) more_entries_ = read_entries();
  if (postings_.empty() && entries_.empty() && ended_.empty()) return std::nullopt;
  // The next loan in byte order: that of the next posting, of the next
  // entry or of the next ended loan, whichever comes first (a period
  // liquidated before the run kept its postings has entries alone).
  std::optional<std::string> next_key;
  const auto consider = [&next_key](const std::string& loan) {
    if (!next_key || loan < *next_key) next_key = loan;
  };
  if (!postings_.empty()) consider(postings_.front().loan);
  if (!entries_.empty()) consider(entries_.front().n_prestamo);
  if (!ended_.empty()) consider(ended_.front().loan);
  const std::string key = std::move(*next_key);
  report_page::Loan loan{.loan = key};
  if (!ended_.empty() && ended_.front().loan == key) {
    loan.employee = std::move(ended_.front().employee);
    loan.loan_class = std::move(ended_.front().loan_class);
    loan.reason = report_page::Reason::kEnded;
    ended_.pop_front();
    return loan;
  }
  std::optional<Posting> posting;
  if (!postings_.empty() && postings_.front().loan == key) {
    posting = std::move(postings_.front());
    postings_.pop_front();
    loan.employee = posting->employee;
    loan.loan_class = posting->loan_class;
    loan.installment = posting->installment;
    loan.installments = posting->installments;
    if (!posting->capital_concept.empty() && posting->balance_row)
      loan.balance_after = posting->balance_after;
  }
  for (bool first = true; !entries_.empty() && entries_.front().n_prestamo == key;) {
    auto& entry = entries_.front();
    if (first) {
      // As the entries hold them: the employee the run wrote.
      loan.employee = entry.empleado;
      // The class as msp holds it now: with the run's record, or else
      // (a period liquidated before the run kept one) looked up.
      if (!posting) loan.loan_class = class_of(key);
      first = false;
    }
    loan.entries.push_back({.concept_code = std::move(entry.concepto), .amount = entry.valor});
    entries_.pop_front();
    if (entries_.empty() && more_entries_) more_entries_ = read_entries();
  }
  if (loan.entries.empty()) loan.reason = reason_without_entries(loan, posting);
  if (loan.reason == report_page::Reason::kSkipped) {
    const auto skip = skipped_.find(loan.loan);
    loan.skip_reason = skip->second;
  }
  return loan;
}

std::string PeriodLoans::class_of(const std::string& loan) {
  const std::array<sqlhost::Value, 1> params{loan};
  auto rows = db_.query("SELECT clase FROM msp WHERE n_prestamo = $1", params);
  return rows->next() && !rows->is_null(0) ? rows->text(0) : std::string{};
}

// Why a loan the run ran got no entry, from what the run recorded of it:
// a skip the clerk recorded first (the run books a skipped loan nothing,
// whatever it owes), then a balance missing or spent (those a clerk mends
// or closes), then an installment not due (the close keeps its date), and
// else a loan that was due but came to nothing (the ledger already covered
// it, say).
report_page::Reason PeriodLoans::reason_without_entries(
    const report_page::Loan& loan, const std::optional<Posting>& posting) const {
  using report_page::Reason;
  if (skipped_.contains(loan.loan)) return Reason::kSkipped;
  if (!posting) return Reason::kNothingToDeduct;
  if (!posting->capital_concept.empty() && !posting->balance_row) return Reason::kNoBalanceRow;
  if (!posting->capital_concept.empty() && posting->balance_before <= 0) return Reason::kPaidOff;
  if (!posting->date_moved) return Reason::kNotDue;
  return Reason::kNothingToDeduct;
}

namespace {

// What an entry's concept is, from the classes whose concept it is:
// "capital, Housing" for one class, "interest, 3 classes" for several.
std::vector<report_page::ConceptName> concept_names(sqlhost::Connection& db,
                                                    const std::set<std::string>& classes) {
  std::map<std::string, std::map<std::string, std::set<std::string>>> uses;  // code, kind, classes
  auto rows = db.query("SELECT clase, nombre, cpto_i, cpto_k, cpto_adic FROM cmp ORDER BY clase");
  while (rows->next()) {
    if (!classes.contains(rows->text(0))) continue;
    const std::string name =
        rows->is_null(1) || rows->text(1).empty() ? rows->text(0) : rows->text(1);
    const std::array<std::pair<int, const char*>, 3> kinds{
        {{2, "interest"}, {3, "capital"}, {4, "surcharge"}}};
    for (const auto& [column, kind] : kinds) {
      if (rows->is_null(column)) continue;
      // An entry carries the first 4 characters of the concept's code.
      const std::string code{host::trim_right(rows->text_view(column)).substr(0, 4)};
      if (!code.empty()) uses[code][kind].insert(name);
    }
  }
  std::vector<report_page::ConceptName> names;
  for (const auto& [code, kinds] : uses) {
    std::string name;
    for (const auto& [kind, of] : kinds)
      name += fmt::format("{}{}, {}", name.empty() ? "" : "; ", kind,
                          of.size() == 1 ? *of.begin() : fmt::format("{} classes", of.size()));
    names.push_back({.code = code, .name = std::move(name)});
  }
  return names;
}

// The head of the page of `period`: its heading and the names of the
// classes of `classes` and of their concepts. Throws sqlhost::UnknownPeriod.
report_page::Page page_head(sqlhost::Connection& db, const std::string& period,
                            const std::set<std::string>& classes) {
  report_page::Page page{.period = period};
  auto heading = sqlhost::period_heading(db, period);
  if (!heading) throw sqlhost::UnknownPeriod(fmt::format("the period {:?} does not exist", period));
  page.payroll_type = std::move(heading->payroll_type);
  page.from = std::move(heading->from);
  page.to = std::move(heading->to);
  for (auto& loan_class : sqlhost::class_names(db))
    if (classes.contains(loan_class.code))
      page.classes.push_back(
          {.code = std::move(loan_class.code), .name = std::move(loan_class.name)});
  page.concepts = concept_names(db, classes);
  return page;
}

}  // namespace

report_page::Page read_stored_page(sqlhost::Connection& db, const std::string& period) {
  if (!sqlhost::period_heading(db, period))
    throw sqlhost::UnknownPeriod(fmt::format("the period {:?} does not exist", period));
  std::vector<report_page::Loan> loans;
  std::set<std::string> classes;
  PeriodLoans source{db, period};
  while (auto loan = source.next()) {
    classes.insert(loan->loan_class);
    loans.push_back(std::move(*loan));
  }
  if (loans.empty()) sqlhost::require_liquidated(db, period);
  auto page = page_head(db, period, classes);
  page.loans = std::move(loans);
  return page;
}

namespace {

// The loan readers of the detail threads: each keeps its connection and
// snapshot from loan to loan, since setting up a connection costs far more
// than reading one loan (on PostgreSQL, most of the page's time). A reader
// that met a database error is dropped, not handed on.
class Readers {
 public:
  explicit Readers(std::string db) : db_{std::move(db)} {}

  std::unique_ptr<LoanExplainer> take() {
    {
      const std::scoped_lock lock{mutex_};
      if (!idle_.empty()) {
        auto reader = std::move(idle_.back());
        idle_.pop_back();
        return reader;
      }
    }
    return std::make_unique<LoanExplainer>(db_);
  }
  void give_back(std::unique_ptr<LoanExplainer> reader) {
    const std::scoped_lock lock{mutex_};
    idle_.push_back(std::move(reader));
  }

 private:
  const std::string db_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<LoanExplainer>> idle_;
};

}  // namespace

LoanDetails stored_loan_details(std::string db, std::string period) {
  auto readers = std::make_shared<Readers>(std::move(db));
  return [readers, period = std::move(period)](report_page::Loan& loan) {
    std::unique_ptr<LoanExplainer> reader;
    try {
      reader = readers->take();
    } catch (const std::exception& e) {
      loan.explanation = fmt::format("No explanation: {}\n", e.what());
      return;
    }
    bool spoiled = false;
    loan.explanation = explanation_of(*reader, period, loan.loan, spoiled);
    std::string why_not;
    if (spoiled) reader = readers->take();
    loan.chart_svg = chart_of(reader->stored(), period, loan.loan, why_not, spoiled);
    if (!loan.chart_svg) *loan.explanation += fmt::format("\n{}\n", why_not);
    if (!spoiled) readers->give_back(std::move(reader));
  };
}

int run_page(const PageOptions& options, std::ostream& out, std::ostream& err,
             const LoanDetails& details) {
  const auto fail = [&](std::string_view message, int status) {
    fmt::print(err, "tavek report: {}\nno page of period {} was written\n", message,
               options.period);
    return status;
  };
  if (const auto refusal = refused_page_file(options); !refusal.empty())
    return fail(refusal, exit_status::kInputRefused);

  // Two passes over the period's loans in one snapshot: the first for the
  // totals at the head of the page, the second for its rows, so that the
  // page never holds the period's loans, only a few rows ahead.
  std::unique_ptr<sqlhost::Connection> db;
  std::optional<sqlhost::Transaction> snapshot;
  report_page::Page page;
  report_page::Summary summary;
  try {
    db = sqlhost::open_database(options.db);
    if (!sqlhost::period_heading(*db, options.period))
      throw sqlhost::UnknownPeriod(fmt::format("the period {:?} does not exist", options.period));
    db->begin_snapshot("");
    snapshot.emplace(*db);
    std::set<std::string> classes;
    PeriodLoans loans{*db, options.period};
    while (auto loan = loans.next()) {
      classes.insert(loan->loan_class);
      summary.add(*loan);
    }
    if (summary.loans() == 0) sqlhost::require_liquidated(*db, options.period);
    page = page_head(*db, options.period, classes);
  } catch (const sqlhost::UnknownPeriod& e) {
    return fail(e.what(), exit_status::kInputRefused);
  } catch (const sqlhost::PeriodNotLiquidated& e) {
    return fail(e.what(), exit_status::kPeriodState);
  } catch (const std::exception& e) {
    return fail(e.what(), exit_status::kNothingWritten);
  }
  // The page is written as it is made, each loan's details made as it
  // comes to the loan and dropped once written.
  try {
    PeriodLoans loans{*db, options.period};
    RowsAhead rows{[&] { return loans.next(); }, summary.loans(),    options.details_limit,
                   options.detail_threads,       options.rows_ahead, details};
    // The page names employees and what they owe: for its owner's eyes.
    OutputFile file{options.html, out, 0600};
    report_page::write_html(page, summary, file.stream(), std::ref(rows));
    file.finish();
  } catch (const std::exception& e) {
    return fail(e.what(), exit_status::kNothingWritten);
  }
  const auto& all = summary.grand();
  fmt::print(err, "period {}: {} loans, {} deducted, {} entries, {} in all; the page is in {}\n",
             page.period, summary.loans(), all.loans, all.entries,
             report_page::format_money(all.amount),
             options.html == "-" ? "standard output" : options.html);
  return exit_status::kOk;
}

}  // namespace cli
