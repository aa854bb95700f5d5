// SPDX-License-Identifier: Apache-2.0
#include <fmt/format.h>
#include <fmt/ostream.h>

#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <ostream>
#include <random>
#include <sstream>
#include <string_view>

#include "host/text.h"
#include "report_page/page.h"
#include "report_page/page_assets.h"

namespace report_page {

namespace {

// The JSON text as it can stand inside a <script> element: no '<', so no
// "</script>" or "<!--" can end or change the element, and no '>' or '&'
// either. Those characters only occur in JSON strings, where \u escapes
// mean the same character to the parser.
std::string script_safe(std::string_view json) {
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  for (auto at = json.find_first_of("<>&"); at != std::string_view::npos;
       at = json.find_first_of("<>&")) {
    out += json.substr(0, at);
    out += json[at] == '<' ? "\\u003c" : json[at] == '>' ? "\\u003e" : "\\u0026";
    json.remove_prefix(at + 1);
  }
  out += json;
  return out;
}

// A loan as the page's script reads it (page_assets.cpp), its texts made
// UTF-8.
nlohmann::json loan_json(const Loan& loan) {
  double total = 0;
  auto entries = nlohmann::json::array();
  for (const auto& entry : loan.entries) {
    total += entry.amount;
    entries.push_back({host::valid_utf8(entry.concept_code), format_amount(entry.amount)});
  }
  nlohmann::json row = {{"employee", host::valid_utf8(loan.employee)},
                        {"loan", host::valid_utf8(loan.loan)},
                        {"class", host::valid_utf8(loan.loan_class)},
                        {"total", std::isfinite(total) ? total : 0.0},
                        {"total_text", format_sum(total)},
                        {"entries", std::move(entries)}};
  if (loan.explanation) row["explanation"] = host::valid_utf8(*loan.explanation);
  if (loan.chart_svg) row["chart"] = host::valid_utf8(*loan.chart_svg);
  return row;
}

}  // namespace

LoanRow::LoanRow(const Loan& loan)
    : text_{script_safe(
          loan_json(loan).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))} {}

namespace {

// The page's JSON block of loans, written loan by loan: a loan's row is
// made just before it is written and dropped once it is, so that the page
// holds one loan's details at a time however many get them. A stream that
// has failed takes nothing more, so no more rows are asked for.
void write_loans_json(const Page& page, std::ostream& out, const RowOf& rows) {
  out << '[';
  for (std::size_t i = 0; i < page.loans.size() && out; ++i) {
    if (i > 0) out << ',';
    out << (rows ? rows(i) : LoanRow{page.loans[i]}).text();
  }
  out << ']';
}

// Where a text of the page was not UTF-8 as stored: the loans whose own
// texts (employee, number, class, concept codes) were, and the classes
// whose names were. A byte that cannot be read shows as U+FFFD, and the
// note says where, so that a reader does not take a mended text for the
// stored one.
std::string mended_note(const Page& page) {
  const auto mended = [](std::string_view text) {
    bool replaced = false;
    host::valid_utf8(text, &replaced);
    return replaced;
  };
  // The note names the first few; the reader finds the others by searching.
  constexpr std::size_t kNamed = 20;
  std::vector<std::string_view> loans;
  std::size_t more = 0;
  for (const auto& loan : page.loans) {
    bool any = mended(loan.employee) || mended(loan.loan) || mended(loan.loan_class);
    for (const auto& entry : loan.entries) any = any || mended(entry.concept_code);
    if (!any) continue;
    if (loans.size() < kNamed) {
      loans.push_back(loan.loan);
    } else {
      ++more;
    }
  }
  std::vector<std::string_view> classes;
  for (const auto& loan_class : page.classes)
    if (mended(loan_class.name)) classes.push_back(loan_class.code);
  if (loans.empty() && classes.empty()) return {};

  std::string note =
      "<p id=\"mended\" class=\"note\">Some texts are stored in a form that is not UTF-8 and "
      "show \ufffd where a byte could not be read:";
  const auto list = [&](std::string_view what, const std::vector<std::string_view>& keys) {
    note += fmt::format(" {} ", what);
    for (std::size_t n = 0; n < keys.size(); ++n)
      note += fmt::format("{}<span class=\"key\">{}</span>", n > 0 ? ", " : "",
                          host::markup_escaped(keys[n]));
  };
  if (!loans.empty()) list(loans.size() + more == 1 ? "loan" : "loans", loans);
  if (more > 0) note += fmt::format(" and {} more", more);
  if (!loans.empty() && !classes.empty()) note += ";";
  if (!classes.empty())
    list(classes.size() == 1 ? "the name of class" : "the names of classes", classes);
  note += ".</p>\n";
  return note;
}

// A fresh value for the page's Content-Security-Policy, which lets run only
// the scripts that carry it: the page's own.
std::string script_nonce() {
  std::random_device random;
  std::array<unsigned, 4> words{};
  for (auto& word : words) word = random();
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", words[0], words[1], words[2], words[3]);
}

void write_totals_table(std::ostream& html, std::string_view id, std::string_view caption,
                        std::string_view key_heading, const std::vector<Total>& totals,
                        const Total& grand, const std::map<std::string, std::string>* names) {
  const bool named = names != nullptr;
  fmt::print(
      html,
      "<div class=\"totals-box\"><h2>{}</h2>\n<table id=\"{}\" class=\"totals\">\n<thead><tr>"
      "<th>{}</th>{}<th class=\"num\">Loans</th><th class=\"num\">Entries</th>"
      "<th class=\"num\">Amount</th></tr></thead>\n<tbody>\n",
      caption, id, key_heading, named ? "<th>Name</th>" : "");
  for (const auto& total : totals) {
    std::string name_cell;
    if (named) {
      const auto found = names->find(total.key);
      name_cell = fmt::format("<td>{}</td>",
                              host::markup_escaped(found == names->end() ? "" : found->second));
    }
    fmt::print(html,
               "<tr><td class=\"key\">{}</td>{}<td class=\"num\">{}</td><td class=\"num\">{}</td>"
               "<td class=\"num amount\">{}</td></tr>\n",
               host::markup_escaped(total.key), name_cell, total.loans, total.entries,
               format_sum(total.amount));
  }
  fmt::print(
      html,
      "</tbody>\n<tfoot><tr class=\"total\"><th>Total</th>{}<td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td><td class=\"num amount\">{}</td></tr></tfoot>\n</table></div>\n",
      named ? "<td></td>" : "", grand.loans, grand.entries, format_sum(grand.amount));
}

}  // namespace

void write_html(const Page& page, std::ostream& html, const RowOf& rows) {
  const std::string nonce = script_nonce();
  const std::string period = host::markup_escaped(page.period);
  const Total grand = grand_total(page);
  std::map<std::string, std::string> class_names;
  for (const auto& loan_class : page.classes) class_names[loan_class.code] = loan_class.name;

  // No source outside the page: images only from data: addresses (the
  // charts), style and script only inline, and only the page's own script.
  fmt::print(html,
             "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
             "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
             "img-src data:; style-src 'unsafe-inline'; script-src 'nonce-{}'\">\n"
             "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
             "<title>Loan deductions of period {}</title>\n<style>{}</style>\n</head>\n<body>\n",
             nonce, period, kPageStyle);
  fmt::print(html, "<header>\n<h1>Loan deductions of period <span id=\"period\">{}</span></h1>\n",
             period);
  std::string about;
  if (!page.payroll_type.empty())
    about += fmt::format("Payroll type {}", host::markup_escaped(page.payroll_type));
  if (!page.from.empty() || !page.to.empty())
    about += fmt::format("{}{} to {}", about.empty() ? "From " : ", from ",
                         host::markup_escaped(page.from), host::markup_escaped(page.to));
  about += fmt::format("{}{} loans with entries, {} entries, {} in all", about.empty() ? "" : ". ",
                       grand.loans, grand.entries, format_sum(grand.amount));
  fmt::print(html, "<p id=\"about\">{}.</p>\n", about);
  if (grand.entries == 0)
    html << "<p id=\"no-entries\" class=\"note\">No entries are stored for this period: it has not "
            "been liquidated, or none of its loans was due.</p>\n";
  html << mended_note(page);
  html << "</header>\n";

  html << "<section id=\"totals\">\n";
  write_totals_table(html, "by-concept", "By concept", "Concept", totals_by_concept(page), grand,
                     nullptr);
  write_totals_table(html, "by-class", "By loan class", "Class", totals_by_class(page), grand,
                     &class_names);
  html << "</section>\n";

  fmt::print(
      html,
      "<section id=\"loans-section\">\n<h2>Loans</h2>\n<div class=\"controls\">"
      "<input type=\"search\" id=\"search\" placeholder=\"Search an employee, loan, class or "
      "concept\" aria-label=\"Search the loans\" autocomplete=\"off\"> "
      "<span id=\"shown\" aria-live=\"polite\"></span></div>\n"
      "<noscript><p>The list of loans needs the page's script, which this browser does not "
      "run.</p></noscript>\n{}\n"
      "<p><button type=\"button\" id=\"more\" hidden>Show more</button></p>\n</section>\n",
      kLoansTable);

  html << "<script type=\"application/json\" id=\"loan-data\">";
  write_loans_json(page, html, rows);
  html << "</script>\n";
  fmt::print(html, "<script nonce=\"{}\">{}</script>\n</body>\n</html>\n", nonce, kPageScript);
}

std::string render_html(const Page& page) {
  std::ostringstream html;
  write_html(page, html);
  return std::move(html).str();
}

}  // namespace report_page
