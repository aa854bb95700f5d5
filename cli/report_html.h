// SPDX-License-Identifier: Apache-2.0
// `tavek report --db D --period P --html FILE`: the page of a liquidated
// period, from the entries it stored, to look at in a browser
// (report_page/page.h), with the first loans' explanations and schedule
// charts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "report_page/page.h"
#include "sqlhost/database.h"
#include "sqlhost/stored_entries.h"

namespace cli {

struct PageOptions {
  std::string db;
  std::string period;
  std::string html;  // the page's file; `-`: standard output
  // The loans, first in loan order, that get their details: a chart is a
  // few kilobytes, and a page of ten thousand charts would be too heavy to
  // open. The others show their entries alone.
  std::size_t details_limit = kDetailsLimit;
  // The threads that make the details, each loan on one of them: a loan's
  // details are read on a connection of their own, and the time goes on
  // reaching the database, not on the cores.
  unsigned detail_threads = 1;
  // The loans, for each detail thread, whose rows the threads may make
  // ahead of the page as it is written: enough that a thread slow on one
  // loan does not hold the others up, few enough that what waits to be
  // written stays small (a row with its chart is about 14 KB).
  std::size_t rows_ahead = kRowsAhead;

  static constexpr std::size_t kDetailsLimit = 1000;
  static constexpr unsigned kDetailThreads = 8;
  static constexpr std::size_t kRowsAhead = 32;
};

// The periods a loan's chart on the page is projected over, from the
// page's period on: until the loan is paid, at most two years of a monthly
// payroll. The chart is a glance at where the loan is heading; `tavek
// schedule` gives the whole of it.
inline constexpr int kChartPeriods = 24;

// The loans of a liquidated period as its page lists them, one at a time
// in loan order (byte order): every loan the period's run ran, from the
// run's record of each (contabilizacion), with the entries it stored (as
// sqlhost::for_each_stored_entry gives them), its class, its balance once
// the period is posted and its installment n of N; a loan that got no
// entry carries the reason, told from that record. Read a few thousand at
// a time, so memory stays flat whatever the period's size (inside a
// transaction on PostgreSQL: outside one its rows come whole). A closed
// period reads the same: its record stays as the run wrote it.
class PeriodLoans {
 public:
  PeriodLoans(sqlhost::Connection& db, std::string period);
  ~PeriodLoans();
  PeriodLoans(const PeriodLoans&) = delete;
  PeriodLoans& operator=(const PeriodLoans&) = delete;

  // The next loan; nullopt after the last. Throws DbError.
  std::optional<report_page::Loan> next();

 private:
  struct Posting;
  struct Ended;
  void read_skips_and_ended();
  bool read_postings();
  bool read_entries();
  std::string class_of(const std::string& loan);
  report_page::Reason reason_without_entries(const report_page::Loan& loan,
                                             const std::optional<Posting>& posting) const;

  static constexpr std::int64_t kPage = 4096;
  sqlhost::Connection& db_;
  const std::string period_;
  std::deque<Posting> postings_;
  std::deque<sqlhost::StoredEntry> entries_;
  std::unique_ptr<sqlhost::Rows> posting_rows_, entry_rows_;  // open while there are more
  bool more_postings_ = true, more_entries_ = true;
  bool read_skips_ = false;
  // The loans skipped in the period, with the clerk's reasons.
  std::map<std::string, std::string, std::less<>> skipped_;
  // The loans ended by the period's end that its run did not take, in order.
  std::deque<Ended> ended_;
};

// The page of `period` from what its run stored, with every loan of
// PeriodLoans and the names of their classes and of their entries'
// concepts, all held at once. Throws sqlhost::UnknownPeriod, or DbError.
report_page::Page read_stored_page(sqlhost::Connection& db, const std::string& period);

// Gives the page's loans in order; nullopt after the last.
using LoanSource = std::function<std::optional<report_page::Loan>()>;

// Gives a loan of the page its explanation and its chart, where they can be
// made; leaves the loan as it is otherwise.
using LoanDetails = std::function<void(report_page::Loan& loan)>;

// The details of a loan of `period` in database `db`: its explanation, the
// loan run as the period's run runs it (sqlhost::read_loan_in_period, so
// its amounts are the run's), and the chart of its schedule from `period`
// on over kChartPeriods (sqlhost::read_loan_ahead). Nothing is written. A
// loan whose explanation or schedule cannot be made (a refusal, a call that
// fails, no balance to project) gets a short note in its explanation
// instead, and the page is written all the same. Safe to call from several
// threads at once for different loans.
LoanDetails stored_loan_details(std::string db, std::string period);

// Writes the page of `options.period` to `options.html`, reading its loans
// twice in one snapshot (once for the totals at its head, once for its
// rows), so that it holds a few loans at a time, with `details`
// (when set) asked about the first `options.details_limit` loans, from
// `options.detail_threads` threads at once (so `details` must be safe to
// call at once for different loans when there are more than one); a fault
// goes to `err` and leaves the file that was there. A one-line summary goes
// to `err` too. Returns the exit status.
int run_page(const PageOptions& options, std::ostream& out, std::ostream& err,
             const LoanDetails& details = {});

}  // namespace cli
