// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>

#include <cmath>
#include <map>
#include <set>
#include <string_view>

#include "report_page/page.h"

namespace report_page {

namespace {

// Sums the entries under the key `key_of` gives each; the map keeps the keys
// in order.
template <class KeyOf>
std::vector<Total> totals_by(const Page& page, KeyOf key_of) {
  std::map<std::string, Total> totals;
  for (const auto& loan : page.loans) {
    std::set<std::string> counted;  // the groups this loan is already counted in
    for (const auto& entry : loan.entries) {
      const std::string key = key_of(loan, entry);
      auto& total = totals[key];
      total.key = key;
      total.entries += 1;
      total.amount += entry.amount;
      if (counted.insert(key).second) total.loans += 1;
    }
  }
  std::vector<Total> all;
  all.reserve(totals.size());
  for (auto& [key, total] : totals) all.push_back(std::move(total));
  return all;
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

std::vector<Total> totals_by_concept(const Page& page) {
  return totals_by(page, [](const Loan&, const Entry& entry) { return entry.concept_code; });
}

std::vector<Total> totals_by_class(const Page& page) {
  return totals_by(page, [](const Loan& loan, const Entry&) { return loan.loan_class; });
}

Total grand_total(const Page& page) {
  Total total{.key = "Total"};
  for (const auto& loan : page.loans) {
    if (!loan.entries.empty()) total.loans += 1;
    for (const auto& entry : loan.entries) {
      total.entries += 1;
      total.amount += entry.amount;
    }
  }
  return total;
}

std::string format_amount(double amount) {
  if (!std::isfinite(amount)) return "-";
  // 0 and -0 are stored alike; a page should not show "-0".
  return grouped(fmt::format("{}", amount == 0 ? 0.0 : amount));
}

std::string format_sum(double amount) {
  if (!std::isfinite(amount)) return "-";
  return grouped(fmt::format("{:.15g}", amount == 0 ? 0.0 : amount));
}

}  // namespace report_page
