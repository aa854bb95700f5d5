// The payroll helper library: run parameters, concept variables, loan
// balances, the commercial calendar and SQL literals. A host implements it;
// the procedure calls it on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/records.h"

namespace host {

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
  virtual Real O_SLDMSP(std::string_view loan, std::string_view concept_code, std::uint8_t option1,
                        std::uint8_t option2, std::uint8_t option3) = 0;

  // The date that lies `days` days after `date` in the 30/360 commercial
  // calendar (operation "+").
  virtual DaySerial O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) = 0;

  // A text value as a complete SQL string literal that cannot change the
  // statement it is joined into.
  virtual std::string FNSQLFMT(std::string_view value) = 0;
};

}  // namespace host
