// SPDX-License-Identifier: Apache-2.0
// The payroll helper library: run parameters, concept variables, loan
// balances, the commercial calendar and SQL literals. A host implements it;
// the procedure calls it on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/records.h"

namespace host {

// The option bytes of a balance question. The procedure asks with all three
// 0; what they select is the host's own, so a library that hands the question
// on hands them on as given.
struct BalanceOptions {
  std::uint8_t first = 0;
  std::uint8_t second = 0;
  std::uint8_t third = 0;

  friend bool operator==(const BalanceOptions&, const BalanceOptions&) = default;
};

class HelperLibrary {
 public:
  virtual ~HelperLibrary() = default;

  // The current value of a run parameter, or `default_value` when it has none.
  virtual std::string LEERVSV(std::string_view name, std::uint8_t option,
                              std::string_view description, std::string_view value_type,
                              std::string_view default_value) = 0;

  // The value of a variable attached to a payroll concept_code.
  virtual std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                                std::string_view ask, std::string_view variable,
                                std::uint8_t option) = 0;

  // Outstanding balance of a loan on a concept_code.
  virtual Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                        BalanceOptions options) = 0;

  // The date that lies `days` days after `date` in the 30/360 commercial
  // calendar (operation "+").
  virtual DaySerial O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) = 0;

  // A text value as a complete SQL string literal that cannot change the
  // statement it is joined into.
  virtual std::string FNSQLFMT(std::string_view value) = 0;
};

// A helper library that hands every question to another, unchanged: a
// library that changes or notes a few answers overrides only those.
class ForwardingHelpers : public HelperLibrary {
 public:
  explicit ForwardingHelpers(HelperLibrary& inner) : inner_{inner} {}

  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override {
    return inner_.LEERVSV(name, option, description, value_type, default_value);
  }
  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override {
    return inner_.VARCPTGEN(concept_code, create, ask, variable, option);
  }
  Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                BalanceOptions options) override {
    return inner_.O_SLDMSP(loan, concept_code, options);
  }
  DaySerial O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) override {
    return inner_.O_FCHCOMERCIAL(date, days, operation);
  }
  std::string FNSQLFMT(std::string_view value) override { return inner_.FNSQLFMT(value); }

 private:
  HelperLibrary& inner_;
};

}  // namespace host
