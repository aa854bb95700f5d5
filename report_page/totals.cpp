// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "host/text.h"
#include "report_page/page.h"

namespace report_page {

namespace {

// The note at the head of the page names this many loans whose texts were
// mended; the reader finds the others by searching.
constexpr std::size_t kMendedNamed = 20;

bool mended(std::string_view text) {
  bool replaced = false;
  host::valid_utf8(text, &replaced);
  return replaced;
}

// `digits` as written by fmt (a sign, digits, maybe a point and decimals),
// its whole part in groups of three digits joined by a no-break space. A
// number fmt wrote with an exponent is left as it is.
std::string grouped(std::string digits) {
  if (digits.find_first_of("eE") != std::string::npos) return digits;
  const std::size_t first = (!digits.empty() && digits[0] == '-') ? 1 : 0;
  const std::size_t point = std::min(digits.find('.'), digits.size());
  constexpr std::string_view kNoBreakSpace = "\u00a0";
  for (std::size_t at = point; at > first + 3; at -= 3) digits.insert(at - 3, kNoBreakSpace);
  return digits;
}

}  // namespace

std::string_view reason_key(Reason reason) {
  switch (reason) {
    case Reason::kDeducted:
      return "deducted";
    case Reason::kNotDue:
      return "not-due";
    case Reason::kNoBalanceRow:
      return "no-balance-row";
    case Reason::kPaidOff:
      return "paid-off";
    case Reason::kNothingToDeduct:
      return "nothing-to-deduct";
    case Reason::kSkipped:
      return "skipped";
    case Reason::kEnded:
      return "ended";
  }
  return "deducted";
}

std::string_view reason_text(Reason reason) {
  switch (reason) {
    case Reason::kDeducted:
      return "";
    case Reason::kNotDue:
      return "not due";
    case Reason::kNoBalanceRow:
      return "no balance row";
    case Reason::kPaidOff:
      return "paid off, no balance";
    case Reason::kNothingToDeduct:
      return "due, nothing to deduct";
    case Reason::kSkipped:
      return "skipped";
    case Reason::kEnded:
      return "ended: paid off, settled or written off";
  }
  return "";
}

void Summary::add(const Loan& loan) {
  ++loans_;
  ++by_reason_[static_cast<std::size_t>(loan.entries.empty() ? loan.reason : Reason::kDeducted)];
  bool any_mended = mended(loan.employee) || mended(loan.loan) || mended(loan.loan_class);
  std::set<std::string_view> concepts;  // the concepts this loan is already counted in
  for (const auto& entry : loan.entries) {
    any_mended = any_mended || mended(entry.concept_code);
    auto& concept_total = by_concept_[entry.concept_code];
    concept_total.entries += 1;
    concept_total.amount += entry.amount;
    if (concepts.insert(entry.concept_code).second) concept_total.loans += 1;
    auto& class_total = by_class_[loan.loan_class];
    class_total.entries += 1;
    class_total.amount += entry.amount;
    grand_.entries += 1;
    grand_.amount += entry.amount;
  }
  if (!loan.entries.empty()) {
    by_class_[loan.loan_class].loans += 1;
    grand_.loans += 1;
  }
  if (!any_mended) return;
  if (mended_.size() < kMendedNamed) {
    mended_.push_back(loan.loan);
  } else {
    ++more_mended_;
  }
}

std::vector<Total> Summary::rows(const std::map<std::string, Total>& totals) {
  std::vector<Total> all;
  all.reserve(totals.size());
  for (const auto& [key, total] : totals) {
    all.push_back(total);
    all.back().key = key;
  }
  return all;
}

Summary summary_of(const Page& page) {
  Summary summary;
  for (const auto& loan : page.loans) summary.add(loan);
  return summary;
}

std::vector<Total> totals_by_concept(const Page& page) { return summary_of(page).by_concept(); }

std::vector<Total> totals_by_class(const Page& page) { return summary_of(page).by_class(); }

Total grand_total(const Page& page) { return summary_of(page).grand(); }

std::string format_amount(double amount) {
  if (!std::isfinite(amount)) return "-";
  // 0 and -0 are stored alike; a page should not show "-0".
  return grouped(fmt::format("{}", amount == 0 ? 0.0 : amount));
}

std::string format_sum(double amount) {
  if (!std::isfinite(amount)) return "-";
  return grouped(fmt::format("{:.15g}", amount == 0 ? 0.0 : amount));
}

std::string format_money(double amount) {
  if (!std::isfinite(amount)) return "-";
  // Rounded in cents first, halves away from zero, as the run rounds its
  // amounts: fmt alone would round the binary value (0.125 to 0.12). A
  // cent of -0 shows as 0.00.
  const double cents = std::round(amount * 100);
  if (!std::isfinite(cents) || std::fabs(cents) >= 1e17)
    return grouped(fmt::format("{:.2f}", amount));
  const double rounded = cents == 0 ? 0.0 : cents / 100;
  return grouped(fmt::format("{:.2f}", rounded));
}

}  // namespace report_page
