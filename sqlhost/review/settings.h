// SPDX-License-Identifier: Apache-2.0
// The settings the procedure reads at the start of every call, and how it
// reads each: the run parameter of the payroll type and the five variables
// of the loan's concepts, how many characters of a value it keeps, the
// values it knows, and what it makes of any value. The checks compare the
// payroll's rows with this; docs/settings.md tells the same in words.
//
// Thread-safety: constant data and pure functions.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace sqlhost::review {

// Where a setting is read: the run parameters of the period's payroll type
// (table parametro), or a variable of the loan class's interest or capital
// concept (table variable_concepto).
enum class ReadUnder { kPayrollType, kInterestConcept, kCapitalConcept };

struct Setting {
  std::string_view name;  // exactly as the procedure asks for it
  ReadUnder under;
  // The characters of the value the call keeps; 0 for a value read whole,
  // as a number.
  std::size_t chars;
  // The value the call passes as its default: what a missing row reads as.
  std::string_view default_value;
  std::string_view known;  // the values the procedure knows, in words
  // Whether the kept value is one of those.
  bool (*knows)(std::string_view kept);
  // What the call makes of the kept value, in words.
  std::string (*reads_as)(std::string_view kept);
};

// The six settings, in the order a call reads them.
std::span<const Setting> settings();

// The setting of exactly that name, or nullptr.
const Setting* find_setting(std::string_view name);

// The setting whose name `name` is but for letter case or trailing blanks,
// when it is not exactly that name; nullptr otherwise. Such a row is never
// read: the names are matched exactly.
const Setting* misspelt_setting(std::string_view name);

// What the call keeps of `value`: its first `chars` characters (a
// one-character setting keeps a blank of an empty value), or all of it.
std::string kept(const Setting& setting, std::string_view value);

// Where a setting is read, in words: "a run parameter (table parametro)",
// "a variable of the interest concept (cmp.cpto_i)", ...
std::string_view where(ReadUnder under);

}  // namespace sqlhost::review
