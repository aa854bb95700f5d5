// SPDX-License-Identifier: Apache-2.0
#include "review/settings.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "deduction/trace_switch.h"
#include "host/records.h"
#include "host/text.h"

namespace sqlhost::review {

namespace {

// The letter settings are tested and put in words through this same form, so a value's check and
// its description start from the same text.
std::string upper(std::string_view kept) { return host::upper_trimmed(kept); }

// Only `kept` is normalised; the listed values are compared as written, so they must already be in
// the form upper() gives.
bool is_one_of(std::string_view kept, std::initializer_list<std::string_view> values) {
  const auto value = upper(kept);
  return std::ranges::find(values, value) != values.end();
}

// MSP:TpCalcInt: "N" is the normal mode; anything else the day mode.
bool knows_mode(std::string_view kept) { return is_one_of(kept, {"N", "D"}); }
std::string mode(std::string_view kept) {
  return upper(kept) == "N" ? "the normal mode: interest for the days of the period"
                            : "the day mode: interest for the days since msp.f_ult_int";
}

// MSP:TipInt: "A" compound, "E" a rate per period, anything else simple.
bool knows_rate_type(std::string_view kept) { return is_one_of(kept, {"A", "E"}); }
// A missing row's default "No" is kept as one character, "N", which knows_rate_type() does not
// list, so it ends at the simple rate.
std::string rate_type(std::string_view kept) {
  const auto value = upper(kept);
  if (value == "A") return "rate type A: msp.i compounded over MSP:NPer periods";
  if (value == "E") return "rate type E: msp.i_r as the rate of the period";
  return "the simple rate: msp.i / 100 / the days of the year × the days of interest";
}

// MSP:NPer: a digit from 1 to 9; a value that is not greater than 0 counts
// as 2, a "0" as well as a letter, so the rate type splits in two where a
// count of 0 may have been meant as none.
bool knows_sub_periods(std::string_view kept) {
  // The size test comes first because front() on an empty view is undefined; it also turns away
  // "12".
  return kept.size() == 1 && kept.front() >= '1' && kept.front() <= '9';
}
std::string sub_periods(std::string_view kept) {
  // The default "No", kept as "N", is no digit from 1 to 9 and so is told as 2 sub-periods.
  const bool counts = knows_sub_periods(kept);
  if (counts && kept.front() == '1') return "1 sub-period: the whole rate of msp.i every period";
  return fmt::format("{} sub-periods under rate type A", counts ? kept : std::string_view{"2"});
}

// MSP:TAVEK: a whole number whose lowest 8 bits switch the trace on.
bool is_whole_number(std::string_view text) {
  // For an empty or all-blank text find_first_not_of() gives npos; the min() turns that into the
  // size, since substr() past the end would throw.
  text = host::trim_right(text.substr(std::min(text.size(), text.find_first_not_of(' '))));
  // One sign at most is dropped, so "-5" passes while "+-5" and a lone "-" do not.
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  // all_of() is true of an empty range, hence the separate test for emptiness.
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}
bool knows_trace(std::string_view kept) {
  // This has to come before the zero test below, which an empty or blank value would pass.
  if (!is_whole_number(kept)) return false;
  // A multiple of 256 other than 0 reads as off, however on it looks.
  const bool zero = std::ranges::all_of(
      kept, [](char c) { return c == '0' || c == ' ' || c == '+' || c == '-'; });
  // With the lowest 8 bits deciding, 256 leaves 0 and is not known, while 257 leaves 1 and is.
  return zero || deduction::trace_switch(kept) != 0;
}
std::string trace(std::string_view kept) {
  return deduction::trace_switch(kept) != 0 ? "tracing on" : "tracing off";
}

// Msp:VerificaPag and Msp:CuotasAtrasadas: "S" switches them on.
bool knows_switch(std::string_view kept) { return is_one_of(kept, {"S", "N"}); }
// The default "No" is neither "S" nor "N": knows_switch() is false for it, yet it still reads as
// off here.
std::string due_check(std::string_view kept) {
  return upper(kept) == "S"
             ? "the due check on: the loan is deducted only when an installment falls due"
             : "the due check off: the loan is deducted in every period";
}
std::string overdue_count(std::string_view kept) {
  return upper(kept) == "S" ? "overdue installments counted (in the trace)"
                            : "overdue installments not counted";
}

// The rows stand in the order settings() promises. Keep the array size equal to their number: a
// row left out would be value-initialised, with null function pointers for callers to run into.
constexpr std::array<Setting, 6> kSettings{{
    {"MSP:TpCalcInt", ReadUnder::kPayrollType, 4, "N", "N or D", knows_mode, mode},
    {"MSP:TipInt", ReadUnder::kInterestConcept, 1, "No", "A or E", knows_rate_type, rate_type},
    {"MSP:NPer", ReadUnder::kInterestConcept, 1, "No", "a digit from 1 to 9", knows_sub_periods,
     sub_periods},
    {"MSP:TAVEK", ReadUnder::kInterestConcept, 0, "No", "a whole number, 0 or 1", knows_trace,
     trace},
    {"Msp:VerificaPag", ReadUnder::kCapitalConcept, 4, "No", "S or N", knows_switch, due_check},
    {"Msp:CuotasAtrasadas", ReadUnder::kCapitalConcept, 4, "No", "S or N", knows_switch,
     overdue_count},
}};

}  // namespace

std::span<const Setting> settings() { return kSettings; }

// The match is exact, letter case included: "MSP:VerificaPag" does not find "Msp:VerificaPag". The
// pointer is into the constant table, so callers never free it.
const Setting* find_setting(std::string_view name) {
  const auto found = std::ranges::find(kSettings, name, &Setting::name);
  return found == kSettings.end() ? nullptr : &*found;
}

const Setting* misspelt_setting(std::string_view name) {
  if (find_setting(name) != nullptr) return nullptr;
  const auto found = std::ranges::find_if(kSettings, [&](const Setting& s) {
    // Only trailing blanks are forgiven; a name with a leading blank gives nullptr.
    return host::equal_ignoring_ascii_case(host::trim_right(name), s.name);
  });
  return found == kSettings.end() ? nullptr : &*found;
}

std::string kept(const Setting& setting, std::string_view value) {
  switch (setting.chars) {
    case 0:
      return std::string{value};
    case 1:
      // The copy into a string lets the result outlive the temporary OneChar.
      return std::string{host::OneChar{value}.view()};
    default:
      return std::string{value.substr(0, std::min(value.size(), setting.chars))};
  }
}

std::string_view where(ReadUnder under) {
  switch (under) {
    case ReadUnder::kPayrollType:
      return "a run parameter of the payroll type (table parametro)";
    case ReadUnder::kInterestConcept:
      return "a variable of the interest concept (cmp.cpto_i)";
    case ReadUnder::kCapitalConcept:
      return "a variable of the capital concept (cmp.cpto_k)";
  }
  // Reached only by a value outside the three enumerators, which gets an empty text.
  return {};
}

}  // namespace sqlhost::review
