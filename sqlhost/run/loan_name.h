// SPDX-License-Identifier: Apache-2.0
// How messages name a loan: "employee/loan", trailing blanks removed.
#pragma once

#include <fmt/format.h>

#include <string>

#include "host/records.h"
#include "host/text.h"

namespace sqlhost {

inline std::string loan_name(const host::MspRecord& loan) {
  return fmt::format("{}/{}", host::trim_right(loan.Empleado), host::trim_right(loan.N_Prestamo));
}

// The first and the last loan of rows gathered over several blocks, as
// messages name them: the last is named once its block is done with.
class GatheredLoans {
 public:
  // A loan whose rows were gathered; `first`: the first since the rows
  // were last sent.
  void add(const host::MspRecord& loan, bool first) {
    if (first) first_ = loan_name(loan);
    last_ = &loan;
  }
  // Before the block of the loans added goes.
  void settle() {
    if (last_ == nullptr) return;
    last_name_ = loan_name(*last_);
    last_ = nullptr;
  }
  const std::string& first() const { return first_; }
  std::string last() const { return last_ ? loan_name(*last_) : last_name_; }

 private:
  std::string first_, last_name_;
  const host::MspRecord* last_ = nullptr;
};

}  // namespace sqlhost
