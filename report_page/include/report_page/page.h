// SPDX-License-Identifier: Apache-2.0
// The HTML page of a liquidated period: what it deducted, by concept and by
// loan class, and every loan with its entries, to look at in a browser.
//
// The page is one self-contained file: its style and its script are inline,
// and it names nothing outside itself (no font, image, style sheet or
// script from elsewhere), so it opens the same from a disk, a mail or an
// archive, with no network. Every text that comes from the payroll (codes,
// names, explanations, charts) is escaped for where it goes: it shows as
// text and never becomes markup or script.
//
// The totals are written into the page; the loans travel as one JSON block
// that the page's script lists, a few hundred rows at a time, sorted and
// filtered as the reader asks, so that a period of ten thousand loans opens
// as quickly as one of ten. A loan's explanation and chart are shown when
// the reader opens the loan.
//
// The page is written to a stream as it is made, and the loans' details can
// be made as it comes to each loan (RowOf), so that a page of every loan's
// chart holds a few loans' at a time, not all of them.
//
//   report_page::Page page{.period = "2024-02-MEN", ...};
//   std::ofstream file{"period.html"};
//   report_page::write_html(page, file);
//
// Thread-safety: plain values and pure functions.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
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

struct Loan {
  std::string employee = {};
  std::string loan = {};        // the loan's number
  std::string loan_class = {};  // its class's code
  std::vector<Entry> entries = {};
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

struct Page {
  std::string period = {};              // the period's code
  std::string payroll_type = {};        // its payroll type's code
  std::string from = {}, to = {};       // its first and last days, as the database gives them
  std::vector<LoanClass> classes = {};  // the names of the loans' classes, where known
  std::vector<Loan> loans = {};         // in the order the page lists them first
};

// What a group of entries adds up to.
struct Total {
  std::string key = {};  // the concept code, or the class's code
  std::size_t loans = 0;
  std::size_t entries = 0;
  double amount = 0;
};

// The totals of the page's entries by concept code, in code order, and by
// loan class, in class order; a loan counts once in each group it has an
// entry in. The sums are of the amounts as stored.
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
// The whole page as one text.
std::string render_html(const Page& page);

}  // namespace report_page
