// SPDX-License-Identifier: Apache-2.0
#include "case/simulate_result.h"

#include <ostream>
#include <string>

#include "host/record_fields.h"
#include "host/text.h"

namespace cases {

namespace {

using Json = nlohmann::ordered_json;

// Turns what a simulated run left behind into JSON and prints it. FieldWriter is the visitor that
// msp_json hands to visit_fields: its overloads pick the JSON form by field type and write through
// a reference into the caller's object. simulation_result applies msp_json to the stored records
// and to the thread's MSP, adds entries, trace and messages, and write_result prints the whole.
struct FieldWriter {
  Json& out;

  template <std::size_t N>
  void operator()(std::string_view name, const host::FixedText<N>& field) {
    // The view is copied into a string of its own, so the JSON does not depend on the record
    // afterwards.
    out[name] = std::string{field.view()};
  }
  void operator()(std::string_view name, const host::OneChar& field) {
    out[name] = std::string{field.view()};
  }
  // Stored as a double, so a whole amount still shows its point (8000.0).
  void operator()(std::string_view name, const host::Real& field) { out[name] = field; }
  void operator()(std::string_view name, const host::Long& field) { out[name] = field; }
  void operator()(std::string_view name, host::DateField<const host::DaySerial> field) {
    // A serial that holds no date becomes null, so the key is still present.
    if (host::holds_date(field.serial))
      out[name] = host::format_iso_date(field.serial);
    else
      out[name] = nullptr;
  }
};

Json texts(const std::vector<std::string>& lines) {
  Json list = Json::array();
  for (const auto& line : lines) list.push_back(line);
  return list;
}

}  // namespace

Json msp_json(const host::MspRecord& record) {
  Json out = Json::object();
  // The temporary writer refers to `out`, so what it writes is there once the visit ends.
  visit_fields(record, FieldWriter{out});
  return out;
}

Json simulation_result(const std::vector<host::TabNEntry>& entries, const host::MemoryHost& memory,
                       const host::ThreadHost& thread) {
  Json listed = Json::array();
  // A list of objects, not one object keyed by concept, so two entries of the same concept both
  // stay.
  for (const auto& entry : entries)
    listed.push_back({{"Concepto", std::string{entry.concept_code()}}, {"Valor", entry.value()}});
  Json stores = Json::array();
  for (const auto& record : memory.stores) stores.push_back(msp_json(record));
  Json trace = Json::array();
  for (const auto& line : memory.trace) trace.push_back(std::string{host::trim_right(line)});
  return {{"entries", std::move(listed)},        {"stores", std::move(stores)},
          {"MSP", msp_json(thread.MSP)},         {"trace", std::move(trace)},
          {"sql", texts(memory.statements)},     {"stop_messages", texts(memory.stop_messages)},
          {"clipboard", texts(memory.clipboard)}};
}

void write_result(std::ostream& out, const Json& result) {
  // A trace line cut at its width can split a character in two; such bytes
  // are shown as U+FFFD rather than failing the whole result.
  out << result.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

}  // namespace cases
