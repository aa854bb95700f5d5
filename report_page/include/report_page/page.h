// SPDX-License-Identifier: Apache-2.0
// The HTML page of a liquidated period: what it deducted, by concept and by
// loan class, and every loan with its entries, to look at in a browser.
//
// Every loan the period's run ran is on it, those that got no entry marked
// with the reason, so that a clerk sees the loans to chase as well as
// those deducted.
//
// The page is one self-contained file: its style and its script are inline,
// and it names nothing outside itself (no font, image, style sheet or
// script from elsewhere), so it opens the same from a disk, a mail or an
// archive, with no network. Every text that comes from the payroll (codes,
// names, explanations, charts) is escaped for where it goes: it shows as
// text and never becomes markup or script.
//
// The totals of the whole period are written into the page; the loans
// travel as JSON blocks of kLoansPerBlock loans that the page's script reads
// one after another, listing the first at once and the rest as they are
// read, a few hundred rows at a time as the reader scrolls, sorted and
// filtered as the reader asks, so that a period of a million loans shows
// its totals and its first loans as quickly as a small one. A loan's
// explanation and chart are shown when the reader opens the loan.
//
// The page is written to a stream as it is made, and the loans' rows can be
// made as it comes to each loan (RowOf), so that a page of every loan's
// chart, or of a million loans, holds a few loans at a time, not all of
// them: the head's totals then come from a Summary gathered beforehand.
//
//   report_page::Page page{.period = "2024-02-MEN", ...};
//   std::ofstream file{"period.html"};
//   report_page::write_html(page, file);
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace report_page {

// An entry as the period stored it: its concept code and its amount.
struct Entry {
  std::string concept_code = {};
  double amount = 0;
};

// Why a loan of the period got no entry. kSkipped is for a loan the clerk
// skipped in the period (the run books it nothing); kEnded for one that had
// ended by the period's end (paid off, settled or written off), which the
// run takes no more.
enum class Reason {
  kDeducted,
  kNotDue,
  kNoBalanceRow,
  kPaidOff,
  kNothingToDeduct,
  kSkipped,
  kEnded
};
inline constexpr int kReasons = 7;

// The reason as the page's data, filter and CSV name it ("not-due"), and as
// the page says it ("not due"); "" and "deducted" for kDeducted.
std::string_view reason_key(Reason reason);
std::string_view reason_text(Reason reason);

struct Loan {
  std::string employee = {};
  std::string loan = {};        // the loan's number
  std::string loan_class = {};  // its class's code
  std::vector<Entry> entries = {};
  // Why it got no entry; kDeducted for a loan with entries.
  Reason reason = Reason::kDeducted;
  // What the clerk gave as the reason of a skip, for kSkipped; else "".
  std::string skip_reason = {};
  // Its balance on the capital concept once the period is posted; none
  // where it has no balance row or the run kept no record of it.
  std::optional<double> balance_after = {};
  // The installment the period deducted (or the last one deducted, for a
  // loan not deducted), counted from the loan's date, of the installments
  // its term holds; 0 where not known.
  int installment = 0;
  int installments = 0;
  // Why the loan got its amounts, as plain text of a few lines; none when
  // it was not asked for.
  std::optional<std::string> explanation = {};
  // The loan's schedule drawn as a complete SVG document; none when it was
  // not asked for.
  std::optional<std::string> chart_svg = {};
};

struct LoanClass {
  std::string code = {};
  std::string name = {};
};

// A concept code as entries carry it, and what it is ("capital of
// Housing").
struct ConceptName {
  std::string code = {};
  std::string name = {};
};

struct Page {
  std::string period = {};                 // the period's code
  std::string payroll_type = {};           // its payroll type's code
  std::string from = {}, to = {};          // its first and last days, as the database gives them
  std::vector<LoanClass> classes = {};     // the names of the loans' classes, where known
  std::vector<ConceptName> concepts = {};  // the names of the entries' concepts, where known
  std::vector<Loan> loans = {};            // in the order the page lists them first
};

// The loans a JSON block of the page holds: its script reads one block,
// shows what it has and reads the next, so that no one piece of work keeps
// the browser busy for long.
inline constexpr std::size_t kLoansPerBlock = 2000;

// What a group of entries adds up to.
struct Total {
  std::string key = {};  // the concept code, or the class's code
  std::size_t loans = 0;
  std::size_t entries = 0;
  double amount = 0;
};

// What the head of the page says about its loans, gathered loan by loan:
// the totals of their entries by concept code, in code order, and by loan
// class, in class order (a loan counts once in each group it has an entry
// in; the sums are of the amounts as stored), every entry (the total row),
// the loans by reason, and the loans whose texts were not UTF-8.
class Summary {
 public:
  void add(const Loan& loan);

  std::vector<Total> by_concept() const { return rows(by_concept_); }
  std::vector<Total> by_class() const { return rows(by_class_); }
  const Total& grand() const { return grand_; }
  std::size_t loans() const { return loans_; }  // every loan, with entries or not
  std::size_t loans_with(Reason reason) const {
    return by_reason_[static_cast<std::size_t>(reason)];
  }
  // The first loans whose texts were mended, and how many more there were.
  const std::vector<std::string>& mended_loans() const { return mended_; }
  std::size_t more_mended() const { return more_mended_; }

 private:
  static std::vector<Total> rows(const std::map<std::string, Total>& totals);
  std::map<std::string, Total> by_concept_, by_class_;
  Total grand_{.key = "Total"};
  std::size_t loans_ = 0;
  std::array<std::size_t, kReasons> by_reason_{};
  std::vector<std::string> mended_;
  std::size_t more_mended_ = 0;
};

Summary summary_of(const Page& page);
std::vector<Total> totals_by_concept(const Page& page);
std::vector<Total> totals_by_class(const Page& page);
// Every entry of the page: the total row of either table.
Total grand_total(const Page& page);

// How the page writes an amount: as stored, with no rounding (the shortest
// text that reads back as the same double), its whole part in groups of
// three digits joined by no-break spaces ("1 234 567.5"). A sum is written
// with at most 15 significant digits, which is all a double carries
// exactly, so that a total of 0.1 and 0.2 shows as 0.3, not as the
// 0.30000000000000004 the addition leaves. A value that is not a finite
// number, which no stored amount is, shows as "-".
std::string format_amount(double amount);
std::string format_sum(double amount);
// How the page shows an amount to read: rounded to two decimals, halves
// away from zero, grouped the same way ("1 234 567.50"); the page's script
// writes the loans' amounts alike. "-" for what is not a finite number.
std::string format_money(double amount);

// A loan as the page's block of loans holds it, made from the loan with
// its details (script-safe JSON, UTF-8). It is made apart from the page so
// that the threads that make the loans' details make their rows too, and
// the page only writes them out.
class LoanRow {
 public:
  explicit LoanRow(const Loan& loan);
  std::string_view text() const { return text_; }

 private:
  std::string text_;
};

// Gives the row of the page's loan at `index`, made from that loan with its
// details: called once for each loan, in the page's order, on the thread
// that writes the page. The page writes the row and lets it go before it
// asks for the next one.
using RowOf = std::function<LoanRow(std::size_t index)>;

// The whole page, one HTML document, written to `html` as it is made, the
// loans' rows from `rows` when set (else each loan as the page holds it).
// Every text is written as UTF-8: a byte of the payroll's texts that is not
// shows as U+FFFD, and a note on the page names the loans and classes whose
// texts were so mended. Once `html` fails no more rows are asked for; the
// failure is left on its state for the caller to see.
void write_html(const Page& page, std::ostream& html, const RowOf& rows = {});
// The page of `summary.loans()` loans whose rows `rows` gives, with the
// head that `summary` says; `page.loans` is not read. So the loans need
// not all be held at once: a first pass over them gathers the summary.
void write_html(const Page& page, const Summary& summary, std::ostream& html, const RowOf& rows);
// The whole page as one text.
std::string render_html(const Page& page);

}  // namespace report_page
