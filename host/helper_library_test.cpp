// SPDX-License-Identifier: Apache-2.0
#include "host/helper_library.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace host {
namespace {

// A library that writes down every question it is asked, with all its
// arguments, and answers each from them.
class Noting final : public HelperLibrary {
 public:
  // One text per call, in call order: the method's name, then its arguments in parameter order,
  // joined by "|". The test reads entries by index, so the order counts.
  std::vector<std::string> asked;

  std::string LEERVSV(std::string_view name, std::uint8_t option, std::string_view description,
                      std::string_view value_type, std::string_view default_value) override {
    // std::to_string takes the option byte as a number, so 2 is noted as "2"; appended directly it
    // would go in as a character.
    return note("LEERVSV|" + std::string{name} + "|" + std::to_string(option) + "|" +
                std::string{description} + "|" + std::string{value_type} + "|" +
                std::string{default_value});
  }
  std::string VARCPTGEN(std::string_view concept_code, std::string_view create,
                        std::string_view ask, std::string_view variable,
                        std::uint8_t option) override {
    return note("VARCPTGEN|" + std::string{concept_code} + "|" + std::string{create} + "|" +
                std::string{ask} + "|" + std::string{variable} + "|" + std::to_string(option));
  }
  Real O_SLDMSP(std::string_view loan, std::string_view concept_code,
                BalanceOptions options) override {
    note("O_SLDMSP|" + std::string{loan} + "|" + std::string{concept_code} + "|" +
         std::to_string(options.first) + "|" + std::to_string(options.second) + "|" +
         std::to_string(options.third));
    // Each option gets its own decimal place, so 1, 2, 3 give 123, while the first two swapped
    // would give 213.
    return 100.0 * options.first + 10.0 * options.second + options.third;
  }
  DaySerial O_FCHCOMERCIAL(DaySerial date, Long days, std::string_view operation) override {
    note("O_FCHCOMERCIAL|" + std::to_string(date) + "|" + std::to_string(days) + "|" +
         std::string{operation});
    // Plain addition, with no 30/360 rule: 738946 + 30 gives 738976.
    return date + days;
  }
  std::string FNSQLFMT(std::string_view value) override {
    return note("FNSQLFMT|" + std::string{value});
  }

 private:
  std::string note(std::string call) {
    // Stores a copy, because the same text is still to be returned as the answer.
    asked.push_back(call);
    return call;
  }
};

TEST(ForwardingHelpers, HandsEveryQuestionOnWithAllItsArguments) {
  Noting inner;
  // Keeps a reference to `inner`, which must therefore outlive it; declaring `inner` first ensures
  // that.
  ForwardingHelpers forwarding{inner};
  EXPECT_EQ(forwarding.LEERVSV("MSP:TpCalcInt", 2, "rate", "A", "N"),
            "LEERVSV|MSP:TpCalcInt|2|rate|A|N");
  EXPECT_EQ(forwarding.VARCPTGEN("I001", "No", "Si", "MSP:NPer", 3),
            "VARCPTGEN|I001|No|Si|MSP:NPer|3");
  // The option bytes of a balance keep their places.
  EXPECT_EQ(forwarding.O_SLDMSP("P-1", "K001", {.first = 1, .second = 2, .third = 3}), 123);
  EXPECT_EQ(forwarding.O_FCHCOMERCIAL(738946, 30, "+"), 738976);
  EXPECT_EQ(forwarding.FNSQLFMT("O'Brien"), "FNSQLFMT|O'Brien");
  // One note for each of the five calls above: a question asked twice or not handed on would
  // change the count.
  EXPECT_EQ(inner.asked.size(), 5U);
  // The numeric answers don't show the loan, the concept code or the operation, so these two calls
  // are checked through their notes.
  EXPECT_EQ(inner.asked[2], "O_SLDMSP|P-1|K001|1|2|3");
  EXPECT_EQ(inner.asked[3], "O_FCHCOMERCIAL|738946|30|+");
}

}  // namespace
}  // namespace host
