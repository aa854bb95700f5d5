// SPDX-License-Identifier: Apache-2.0
#include "report_page/sample.h"

#include <fmt/format.h>

#include <array>

namespace report_page {

namespace {

// Builds a made-up page from nothing but the options, so the same loan count and chart flag give
// the same page again. A table of four classes drives it: the page's classes and concepts are
// filled from it first, then each loan takes its class by index modulo four and books entries
// under that class's concept codes, so an entry's code is also listed among the page's concepts.
// Amounts, reasons and explanations follow from remainders of the loan's index, not from a random
// source.
struct SampleClass {
  const char* code;
  const char* interest;
  const char* capital;
  const char* surcharge;  // "" for none
};

constexpr std::array<SampleClass, 4> kClasses{{
    {"VIV", "I001", "K001", "A001"},
    {"EDU", "I002", "K002", ""},
    {"CAL", "I003", "K003", "A003"},
    {"VEH", "I004", "K004", ""},
}};

// A chart of a few bars, as small as a chart can be and still show.
std::string small_chart(std::size_t loan) {
  return fmt::format(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"240\" height=\"80\" "
      "viewBox=\"0 0 240 80\"><title>Loan {0}</title>"
      "<rect class=\"capital\" x=\"10\" y=\"20\" width=\"30\" height=\"50\" fill=\"#4a7\"/>"
      "<rect class=\"capital\" x=\"50\" y=\"30\" width=\"30\" height=\"40\" fill=\"#4a7\"/>"
      "<text x=\"100\" y=\"40\">L-{0}</text></svg>",
      loan);
}

}  // namespace

Page sample_page(const SampleOptions& options) {
  Page page{
      .period = "2024-02-MEN", .payroll_type = "MEN", .from = "2024-02-01", .to = "2024-02-29"};
  for (const auto& c : kClasses) page.classes.push_back({c.code, fmt::format("Class {}", c.code)});
  // Only the name changes; the code stays "VIV", so loans of this class still match it.
  page.classes.front().name = kHostileClassName;
  for (const auto& c : kClasses) {
    page.concepts.push_back({c.interest, fmt::format("interest, Class {}", c.code)});
    page.concepts.push_back({c.capital, fmt::format("capital, Class {}", c.code)});
    if (*c.surcharge != '\0')
      page.concepts.push_back({c.surcharge, fmt::format("surcharge, Class {}", c.code)});
  }
  page.loans.reserve(options.loans);
  for (std::size_t i = 0; i < options.loans; ++i) {
    const auto& c = kClasses[i % kClasses.size()];
    // From the third loan on, two neighbours share an employee: i = 2 and 3 give E00002, i = 4 and
    // 5 give E00003.
    Loan loan{.employee = i == 0   ? kHostileEmployee
                          : i == 1 ? kFormulaEmployee
                                   : fmt::format("E{:05}", i / 2 + 1),
              .loan = fmt::format("L-{}", i + 1),
              .loan_class = c.code,
              .balance_after = static_cast<double>(100000 + (i * 104729) % 900000),
              .installment = static_cast<int>(1 + i % 12),
              .installments = 12};
    constexpr std::array<Reason, 3> kReasonsBy{Reason::kNotDue, Reason::kPaidOff,
                                               Reason::kNoBalanceRow};
    // Every fifth loan deducts nothing, and its reason cycles: i = 4 is not due, 9 is paid off, 14
    // has no balance row, 19 is not due again. The balance is then made to agree with the reason.
    if (i % 5 == 4) {
      loan.reason = kReasonsBy[(i / 5) % kReasonsBy.size()];
      if (loan.reason == Reason::kPaidOff) loan.balance_after = 0;
      if (loan.reason == Reason::kNoBalanceRow) loan.balance_after.reset();
    } else {
      const double interest = static_cast<double>(1000 + (i * 37) % 9000);
      loan.entries.push_back({c.interest, interest});
      loan.entries.push_back({c.capital, static_cast<double>(20000 + (i * 7919) % 80000)});
      if (*c.surcharge != '\0') loan.entries.push_back({c.surcharge, interest / 8});
    }
    // Loan i = 14 is explained but has no entries, hence the check before entries[0], which is
    // otherwise the interest because that is pushed first.
    if (i % 7 == 0) {
      loan.explanation = fmt::format(
          "Loan {} of employee {}, period 01.02.2024 to 29.02.2024\nInterest: {} as stored.",
          loan.loan, loan.employee, loan.entries.empty() ? 0.0 : loan.entries[0].amount);
      if (options.charts) loan.chart_svg = small_chart(i + 1);
      // An SVG without its namespace is no image: the page must say so.
      if (options.charts && i == 7) loan.chart_svg = "<svg><rect width=\"9\" height=\"9\"/></svg>";
    }
    page.loans.push_back(std::move(loan));
  }
  return page;
}

}  // namespace report_page
