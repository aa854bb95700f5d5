// SPDX-License-Identifier: Apache-2.0
// Any bytes as the texts of a period's page: its period and payroll type, a
// class's code and name, and a loan's employee, number, concept code,
// explanation and chart, separated by the byte 0x1F; the first eight bytes,
// when there are more than eight, are the entry's amount (any double, NaN
// and infinities included).
//
// However hostile the texts, the page holds exactly the markup of the same
// page with plain texts (as many of them not UTF-8, for the note that names
// what was mended): no text adds a '<' or a '>' anywhere, so none can
// open, close or end an element (a </script> of any case included); the
// loans' JSON block parses and gives every text back as it was (bytes that
// are not UTF-8 as U+FFFD), as does the block of the names; and no amount
// shows as NaN or infinity.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "report_page/page.h"

namespace {

[[noreturn]] void fault(std::string_view what) {
  std::fprintf(stderr, "page text fault: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

enum Field : std::size_t {
  kPeriod,
  kPayrollType,
  kClassCode,
  kClassName,
  kEmployee,
  kLoan,
  kConcept,
  kExplanation,
  kChart,
  kFields
};

report_page::Page page_of(const std::array<std::string, kFields>& text, double amount) {
  return report_page::Page{
      .period = text[kPeriod],
      .payroll_type = text[kPayrollType],
      .from = "2024-02-01",
      .to = "2024-02-29",
      .classes = {{.code = text[kClassCode], .name = text[kClassName]}},
      .concepts = {{.code = text[kConcept], .name = text[kClassName]}},
      .loans = {{.employee = text[kEmployee],
                 .loan = text[kLoan],
                 .loan_class = text[kClassCode],
                 .entries = {{.concept_code = text[kConcept], .amount = amount}},
                 .explanation = text[kExplanation],
                 .chart_svg = text[kChart]}}};
}

// What the JSON block must give back for `text`.
std::string as_read_back(const std::string& text) {
  return nlohmann::json::parse(
             nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))
      .get<std::string>();
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  double amount = 8000;
  std::string_view bytes{reinterpret_cast<const char*>(data), size};
  if (bytes.size() > sizeof amount) {
    std::memcpy(&amount, bytes.data(), sizeof amount);
    bytes.remove_prefix(sizeof amount);
  }
  std::array<std::string, kFields> text;
  for (std::size_t field = 0; field < kFields && !bytes.empty(); ++field) {
    const auto end = std::min(bytes.find('\x1f'), bytes.size());
    text[field] = std::string{bytes.substr(0, end)};
    bytes.remove_prefix(std::min(end + 1, bytes.size()));
  }

  const std::string html = report_page::render_html(page_of(text, amount));
  // The same page with plain texts, each one not UTF-8 where its own text
  // is not, so that both pages carry the same note of the mended texts.
  std::array<std::string, kFields> plain;
  for (std::size_t field = 0; field < kFields; ++field)
    plain[field] = as_read_back(text[field]) == text[field] ? "x" : "\xff";
  const std::string plain_html = report_page::render_html(page_of(plain, 8000));
  for (const char c : {'<', '>'})
    if (std::count(html.begin(), html.end(), c) !=
        std::count(plain_html.begin(), plain_html.end(), c))
      fault(std::string{"a text adds a "} + c);
  const std::string folded = lower(html);
  for (const char* element : {"<script", "</script"}) {
    std::size_t n = 0;
    for (auto at = folded.find(element); at != std::string::npos; at = folded.find(element, at + 1))
      ++n;
    if (n != 3) fault(std::string{"not three "} + element);  // the names, the loans, the script
  }

  const auto block = [&](std::string_view open) {
    const auto at = html.find(open);
    if (at == std::string::npos) fault(std::string{"no "} + std::string{open});
    const auto start = at + open.size();
    return nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
  };
  const auto loans =
      block("<script type=\"application/json\" class=\"loan-data\" id=\"loan-data\">");
  const auto& loan = loans.at(0);
  const std::pair<const char*, Field> read_back[] = {{"employee", kEmployee},
                                                     {"loan", kLoan},
                                                     {"class", kClassCode},
                                                     {"explanation", kExplanation},
                                                     {"chart", kChart}};
  for (const auto& [key, field] : read_back)
    if (loan.at(key).get<std::string>() != as_read_back(text[field]))
      fault(std::string{"the JSON block changed "} + key);
  if (loan.at("entries").at(0).at(0).get<std::string>() != as_read_back(text[kConcept]))
    fault("the JSON block changed the concept code");
  const auto names = block("<script type=\"application/json\" id=\"page-names\">");
  if (names.at("concepts").at(as_read_back(text[kConcept])).get<std::string>() !=
      as_read_back(text[kClassName]))
    fault("the names' block changed a concept's name");
  // An amount is a number or, for what is not a finite number, null; the
  // head's tables show such an amount as "-".
  const auto& stored = loan.at("entries").at(0).at(1);
  if (!(stored.is_null() || (stored.is_number() && std::isfinite(stored.get<double>()))) ||
      !std::isfinite(loan.at("total").get<double>()))
    fault("an amount is NaN or infinity in the JSON block");
  // The amounts of the head's tables: their hover and their text.
  const std::string_view cell = "<td class=\"num amount\" title=\"";
  for (auto at = html.find(cell); at != std::string::npos; at = html.find(cell, at + 1)) {
    const auto end = html.find("</td>", at);
    const auto shown = lower(html.substr(at + cell.size(), end - at - cell.size()));
    for (const char* number : {"nan", "inf"})
      if (shown.find(number) != std::string::npos) fault("an amount shows as NaN or infinity");
  }
  return 0;
}
