// SPDX-License-Identifier: Apache-2.0
#include "report_html.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "cli/exit_status.h"
#include "explain_command.h"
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
std::string explanation_of(sqlhost::StoredLoanReader& reader, const std::string& period,
                           const std::string& loan, bool& spoiled) {
  try {
    const auto taken = reader.in_period(period, loan);
    const auto account = explain_loan(taken);
    if (!account.failure.empty())
      return fmt::format("No explanation: the call failed: {}", account.failure);
    return explain::render_text(account);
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

// The rows of `page`'s loans, the first `limit` with their details, made
// by `threads` threads that take the next loan as they finish one, and
// handed to the page in its order as it writes each loan. The threads run
// at most `per_thread` loans each ahead of the page, so that what waits to
// be written stays a few hundred rows, not the whole page's.
class RowsAhead {
 public:
  RowsAhead(const report_page::Page& page, std::size_t limit, unsigned threads,
            std::size_t per_thread, const LoanDetails& details)
      : page_{page},
        loans_{std::min(limit, page.loans.size())},
        details_{details},
        ahead_{std::max<std::size_t>(1, per_thread) * std::max(1U, threads)} {
    if (threads > 1)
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
    if (index >= loans_) return report_page::LoanRow{page_.loans[index]};
    if (workers_.empty()) return row_of(index);
    std::unique_lock lock{mutex_};
    made_.wait(lock, [&] { return ready_.contains(index); });
    auto row = std::move(ready_.extract(index).mapped());
    written_ = index + 1;
    lock.unlock();
    taken_.notify_all();
    return row;
  }

 private:
  report_page::LoanRow row_of(std::size_t index) const {
    report_page::Loan loan = page_.loans[index];
    details_(loan);
    return report_page::LoanRow{loan};
  }

  void work(const std::stop_token& stop) {
    for (;;) {
      std::size_t index = 0;
      {
        std::unique_lock lock{mutex_};
        taken_.wait(lock, [&] {
          return stop.stop_requested() || next_ >= loans_ || next_ < written_ + ahead_;
        });
        if (stop.stop_requested() || next_ >= loans_) return;
        index = next_++;
      }
      auto row = row_of(index);
      {
        const std::scoped_lock lock{mutex_};
        ready_.emplace(index, std::move(row));
      }
      made_.notify_all();
    }
  }

  const report_page::Page& page_;
  const std::size_t loans_;
  const LoanDetails& details_;
  const std::size_t ahead_;  // the loans a thread may take past the last the page took
  std::mutex mutex_;
  std::condition_variable made_, taken_;
  std::size_t next_ = 0;                               // the next loan a thread takes
  std::size_t written_ = 0;                            // the loans the page has taken the rows of
  std::map<std::size_t, report_page::LoanRow> ready_;  // made, not yet taken
  std::vector<std::jthread> workers_;                  // last: stopped and joined first
};

}  // namespace

report_page::Page read_stored_page(sqlhost::Connection& db, const std::string& period) {
  report_page::Page page{.period = period};
  std::set<std::string> classes;
  sqlhost::for_each_stored_entry(db, period, [&](const sqlhost::StoredEntry& entry) {
    if (page.loans.empty() || page.loans.back().loan != entry.n_prestamo) {
      page.loans.push_back(
          {.employee = entry.empleado, .loan = entry.n_prestamo, .loan_class = entry.clase});
      classes.insert(entry.clase);
    }
    page.loans.back().entries.push_back({.concept_code = entry.concepto, .amount = entry.valor});
  });
  // The period is there: the entries' reader has found it.
  if (page.loans.empty()) sqlhost::require_liquidated(db, period);
  if (auto heading = sqlhost::period_heading(db, period)) {
    page.payroll_type = std::move(heading->payroll_type);
    page.from = std::move(heading->from);
    page.to = std::move(heading->to);
  }
  for (auto& loan_class : sqlhost::class_names(db))
    if (classes.contains(loan_class.code))
      page.classes.push_back(
          {.code = std::move(loan_class.code), .name = std::move(loan_class.name)});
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

  std::unique_ptr<sqlhost::StoredLoanReader> take() {
    {
      const std::scoped_lock lock{mutex_};
      if (!idle_.empty()) {
        auto reader = std::move(idle_.back());
        idle_.pop_back();
        return reader;
      }
    }
    return std::make_unique<sqlhost::StoredLoanReader>(db_);
  }
  void give_back(std::unique_ptr<sqlhost::StoredLoanReader> reader) {
    const std::scoped_lock lock{mutex_};
    idle_.push_back(std::move(reader));
  }

 private:
  const std::string db_;
  std::mutex mutex_;
  std::vector<std::unique_ptr<sqlhost::StoredLoanReader>> idle_;
};

}  // namespace

LoanDetails stored_loan_details(std::string db, std::string period) {
  auto readers = std::make_shared<Readers>(std::move(db));
  return [readers, period = std::move(period)](report_page::Loan& loan) {
    std::unique_ptr<sqlhost::StoredLoanReader> reader;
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
    loan.chart_svg = chart_of(*reader, period, loan.loan, why_not, spoiled);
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

  report_page::Page page;
  try {
    const auto db = sqlhost::open_database(options.db);
    page = read_stored_page(*db, options.period);
  } catch (const sqlhost::UnknownPeriod& e) {
    return fail(e.what(), exit_status::kInputRefused);
  } catch (const sqlhost::PeriodNotLiquidated& e) {
    return fail(e.what(), exit_status::kPeriodState);
  } catch (const std::exception& e) {
    return fail(e.what(), exit_status::kNothingWritten);
  }
  // The page is written as it is made, each loan's details made as it
  // comes to the loan and dropped once written.
  const auto write = [&](std::ostream& stream) {
    if (!details) return report_page::write_html(page, stream);
    RowsAhead rows{page, options.details_limit, options.detail_threads, options.rows_ahead,
                   details};
    report_page::write_html(page, stream, std::ref(rows));
  };
  try {
    // The page names employees and what they owe: for its owner's eyes.
    OutputFile file{options.html, out, 0600};
    write(file.stream());
    file.finish();
  } catch (const OutputError& e) {
    return fail(e.what(), exit_status::kNothingWritten);
  }
  const auto all = report_page::grand_total(page);
  fmt::print(err, "period {}: {} loans, {} entries, {} in all; the page is in {}\n", page.period,
             all.loans, all.entries, report_page::format_sum(all.amount),
             options.html == "-" ? "standard output" : options.html);
  return exit_status::kOk;
}

}  // namespace cli
