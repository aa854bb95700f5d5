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
// surcharge is what its own code booked, where no other concept of the
// class shares it; the interest is the rest, so the three always make the
// period's entries.
class EntryKinds {
 public:
  EntryKinds(std::string_view cpto_k, std::string_view cpto_i, std::string_view cpto_adic) {
    const auto k = entry_code(cpto_k), i = entry_code(cpto_i), adic = entry_code(cpto_adic);
    if (!adic.empty() && adic != k && adic != i) surcharge_code_ = adic;
  }
  bool surcharge(std::string_view code) const {
    return !surcharge_code_.empty() && host::trim_right(code) == surcharge_code_;
  }
  // The interest among `entries` of a period that posted `capital` and
  // booked `surcharge`.
  static double interest(double entries, double capital, double surcharge) {
    return entries - capital - surcharge;
  }

 private:
  std::string surcharge_code_;
};

}  // namespace sqlhost
