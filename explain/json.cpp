// SPDX-License-Identifier: Apache-2.0
// The account as JSON: the same steps as the text, as data.
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "explain/explain.h"

namespace explain {

namespace {

// The return type is json, not a string, so that a serial without a date can come back as null.
nlohmann::json iso_date(host::DaySerial serial) {
  if (!host::holds_date(serial)) return nullptr;
  const auto c = host::civil(serial);
  // %04d sets only a minimum width: three 32-bit numbers of up to 11 characters, two dashes and
  // the NUL take 36 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d", c.year, c.month, c.day);
  return text;
}

nlohmann::json figure(const Figure& f) {
  nlohmann::json value;
  // Tested before the unit, so that the cast to a day serial below never meets a NaN or an
  // infinity.
  if (!std::isfinite(f.value))
    value = nullptr;
  else if (f.unit == Unit::date)
    value = iso_date(static_cast<host::DaySerial>(f.value));
  else
    value = f.value;
  return {{"label", f.label}, {"unit", name(f.unit)}, {"value", value}};
}

}  // namespace

std::string render_json(const Account& account) {
  // Made an array explicitly: a default json is null, so an account without steps would print null
  // instead of [].
  nlohmann::json steps = nlohmann::json::array();
  for (const auto& step : account.steps) {
    nlohmann::json inputs = nlohmann::json::array();
    for (const auto& input : step.inputs) inputs.push_back(figure(input));
    // Both arms of the result's conditional must be json, hence the wrapped nullptr.
    steps.push_back({{"step", name(step.kind)},
                     {"text", step.text},
                     {"rule", step.rule},
                     {"inputs", inputs},
                     {"result", step.result ? figure(*step.result) : nlohmann::json(nullptr)},
                     {"details", step.details}});
  }
  nlohmann::json entries = nlohmann::json::array();
  for (const auto& entry : account.entries)
    entries.push_back({{"concept", entry.concept_code}, {"amount", entry.amount}});
  nlohmann::json ledger = nlohmann::json::array();
  const auto number = [](double value) {
    return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr);
  };
  for (const auto& movement : account.ledger)
    ledger.push_back({{"date", iso_date(movement.date)},
                      {"code", movement.code},
                      {"reference", movement.reference},
                      {"amount", number(movement.amount)},
                      {"less", number(movement.less)},
                      {"counted", movement.counted}});
  // nlohmann::json sorts an object's keys, so the text begins with "employee", "entries",
  // "failure" whatever the order here.
  const nlohmann::json document = {
      {"employee", account.employee},
      {"loan", account.loan},
      {"period", {{"from", iso_date(account.period_from)}, {"to", iso_date(account.period_to)}}},
      {"steps", steps},
      {"entries", entries},
      {"ledger", ledger},
      {"finished", account.call.finished},
      {"failure", account.failure}};
  // dump throws on a string that is not valid UTF-8, so every text in the account must be UTF-8 by
  // now.
  return document.dump(2) + "\n";
}

}  // namespace explain
