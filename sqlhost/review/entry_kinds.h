// SPDX-License-Identifier: Apache-2.0
// Which kind a stored entry of a loan is, told by its entry code (the
// first four characters of its concept): the statement and the report of
// what is owed split a period's entries so.
#pragma once

#include <string>
#include <string_view>

#include "host/text.h"
#include "sqlhost/schema.h"

namespace sqlhost {

// Two concepts of a class may share an entry code, and then their entries
// cannot be told apart. The capital is the close's own figure; the
// surcharge and the interest are what their own codes booked, where no
// other concept of the class shares them; what else was booked beyond the
// capital counts as interest, so that the three always make the period's
// entries. Where the codes are the class's own, that rest is the capital
// entry less itself: 0, and the interest the sum of its own entries.
class EntryKinds {
 public:
  EntryKinds(std::string_view cpto_k, std::string_view cpto_i, std::string_view cpto_adic) {
    const auto k = entry_code(cpto_k), i = entry_code(cpto_i), adic = entry_code(cpto_adic);
    if (!adic.empty() && adic != k && adic != i) surcharge_code_ = adic;
    if (!i.empty() && i != k && i != adic) interest_code_ = i;
  }

  // The amounts of one period's entries, added one by one in their order.
  struct Sums {
    double entries = 0;
    double interest = 0;   // under the interest's own code
    double surcharge = 0;  // under the surcharge's own code
    double other = 0;      // the rest: the capital, and codes shared or unknown
    // The interest of a period that posted `capital`.
    double interest_with(double capital) const { return interest + (other - capital); }
  };
  void add(Sums& sums, std::string_view code, double value) const {
    sums.entries += value;
    const auto trimmed = host::trim_right(code);
    if (!surcharge_code_.empty() && trimmed == surcharge_code_)
      sums.surcharge += value;
    else if (!interest_code_.empty() && trimmed == interest_code_)
      sums.interest += value;
    else
      sums.other += value;
  }

 private:
  std::string surcharge_code_;
  std::string interest_code_;
};

}  // namespace sqlhost
