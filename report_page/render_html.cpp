/*
 * Turns a Page into one complete HTML document, appended to a string from top to bottom. Data from
 * the page takes one of two routes: through escaped into the heading and the totals tables, or
 * through loans_json and script_safe into a JSON data element. The grand total is computed once
 * and handed to both tables, so their foot rows agree with the summary line. One nonce per call
 * links the policy in the head to the script at the end.
 */
#include <fmt/format.h>

#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string_view>

#include "report_page/page.h"
#include "report_page/page_assets.h"

namespace report_page {

namespace {

// `text` escaped for an HTML text or a quoted attribute value.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The JSON text as it can stand inside a <script> element: no '<', so no
// "</script>" or "<!--" can end or change the element, and no '>' or '&'
// either. Those characters only occur in JSON strings, where \u escapes
// mean the same character to the parser.
std::string script_safe(std::string json) {
  std::string out;
  out.reserve(json.size());
  for (const char c : json) {
    switch (c) {
      case '<':
        out += "\\u003c";
        break;
      case '>':
        out += "\\u003e";
        break;
      case '&':
        out += "\\u0026";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The loans as the page's script reads them (page_assets.cpp).
nlohmann::json loans_json(const Page& page) {
  auto loans = nlohmann::json::array();
  for (const auto& loan : page.loans) {
    double total = 0;
    auto entries = nlohmann::json::array();
    for (const auto& entry : loan.entries) {
      total += entry.amount;
      // Because entries starts as an array, the braces add one nested pair of code and amount
      // text; on a JSON object the same call would set a member named by the code.
      entries.push_back({entry.concept_code, format_amount(entry.amount)});
    }
    // JSON cannot write NaN or infinity, so a sum that is not finite goes in as the number 0,
    // while total_text, made from the unchanged sum, shows "-".
    nlohmann::json row = {
        {"employee", loan.employee},       {"loan", loan.loan},
        {"class", loan.loan_class},        {"total", std::isfinite(total) ? total : 0.0},
        {"total_text", format_sum(total)}, {"entries", std::move(entries)}};
    if (loan.explanation) row["explanation"] = *loan.explanation;
    if (loan.chart_svg) row["chart"] = *loan.chart_svg;
    loans.push_back(std::move(row));
  }
  return loans;
}

// A fresh value for the page's Content-Security-Policy, which lets run only
// the scripts that carry it: the page's own.
std::string script_nonce() {
  std::random_device random;
  std::array<unsigned, 4> words{};
  for (auto& word : words) word = random();
  return fmt::format("{:08x}{:08x}{:08x}{:08x}", words[0], words[1], words[2], words[3]);
}

// Appends one boxed table. The caption, id and key heading go into the markup unescaped, so they
// must be fixed text; keys and names are escaped. The foot row comes from grand and not from
// adding the rows, because a loan counts once under each key it has entries for: a single loan
// with interest and capital gives two concept rows of 1 loan each, but a foot of 1.
void append_totals_table(std::string& html, std::string_view id, std::string_view caption,
                         std::string_view key_heading, const std::vector<Total>& totals,
                         const Total& grand, const std::map<std::string, std::string>* names) {
  const bool named = names != nullptr;
  html += fmt::format(
      "<div class=\"totals-box\"><h2>{}</h2>\n<table id=\"{}\" class=\"totals\">\n<thead><tr>"
      "<th>{}</th>{}<th class=\"num\">Loans</th><th class=\"num\">Entries</th>"
      "<th class=\"num\">Amount</th></tr></thead>\n<tbody>\n",
      caption, id, key_heading, named ? "<th>Name</th>" : "");
  for (const auto& total : totals) {
    std::string name_cell;
    if (named) {
      const auto found = names->find(total.key);
      name_cell = fmt::format("<td>{}</td>", escaped(found == names->end() ? "" : found->second));
    }
    html += fmt::format(
        "<tr><td class=\"key\">{}</td>{}<td class=\"num\">{}</td><td class=\"num\">{}</td>"
        "<td class=\"num amount\">{}</td></tr>\n",
        escaped(total.key), name_cell, total.loans, total.entries, format_sum(total.amount));
  }
  html += fmt::format(
      "</tbody>\n<tfoot><tr class=\"total\"><th>Total</th>{}<td class=\"num\">{}</td>"
      "<td class=\"num\">{}</td><td class=\"num amount\">{}</td></tr></tfoot>\n</table></div>\n",
      named ? "<td></td>" : "", grand.loans, grand.entries, format_sum(grand.amount));
}

}  // namespace

std::string render_html(const Page& page) {
  const std::string nonce = script_nonce();
  const std::string period = escaped(page.period);
  const Total grand = grand_total(page);
  std::map<std::string, std::string> class_names;
  // If a class code is listed twice, the later name wins.
  for (const auto& loan_class : page.classes) class_names[loan_class.code] = loan_class.name;

  std::string html;
  // No source outside the page: images only from data: addresses (the
  // charts), style and script only inline, and only the page's own script.
  html += fmt::format(
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "img-src data:; style-src 'unsafe-inline'; script-src 'nonce-{}'\">\n"
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>Loan deductions of period {}</title>\n<style>{}</style>\n</head>\n<body>\n",
      nonce, period, kPageStyle);
  html += fmt::format(
      "<header>\n<h1>Loan deductions of period <span id=\"period\">{}</span></h1>\n", period);
  // The joints depend on what came before: with a type and dates the text runs "Payroll type MEN,
  // from 2024-02-01 to 2024-02-29. 36 loans with entries", without a type it opens with "From",
  // and with neither it opens with the counts.
  std::string about;
  if (!page.payroll_type.empty())
    about += fmt::format("Payroll type {}", escaped(page.payroll_type));
  if (!page.from.empty() || !page.to.empty())
    about += fmt::format("{}{} to {}", about.empty() ? "From " : ", from ", escaped(page.from),
                         escaped(page.to));
  about += fmt::format("{}{} loans with entries, {} entries, {} in all", about.empty() ? "" : ". ",
                       grand.loans, grand.entries, format_sum(grand.amount));
  html += fmt::format("<p id=\"about\">{}.</p>\n", about);
  // The test is on entries and not on page.loans, because a loan can be present without entries;
  // the tables below still appear, with zeros in the foot.
  if (grand.entries == 0)
    html +=
        "<p id=\"no-entries\" class=\"note\">No entries are stored for this period: it has not "
        "been liquidated, or none of its loans was due.</p>\n";
  html += "</header>\n";

  html += "<section id=\"totals\">\n";
  append_totals_table(html, "by-concept", "By concept", "Concept", totals_by_concept(page), grand,
                      nullptr);
  append_totals_table(html, "by-class", "By loan class", "Class", totals_by_class(page), grand,
                      &class_names);
  html += "</section>\n";

  // The table markup goes in as an argument, like the style and the script, so braces inside it
  // are copied and not read as format fields.
  html += fmt::format(
      "<section id=\"loans-section\">\n<h2>Loans</h2>\n<div class=\"controls\">"
      "<input type=\"search\" id=\"search\" placeholder=\"Search an employee, loan, class or "
      "concept\" aria-label=\"Search the loans\" autocomplete=\"off\"> "
      "<span id=\"shown\" aria-live=\"polite\"></span></div>\n"
      "<noscript><p>The list of loans needs the page's script, which this browser does not "
      "run.</p></noscript>\n{}\n"
      "<p><button type=\"button\" id=\"more\" hidden>Show more</button></p>\n</section>\n",
      kLoansTable);

  // Escaping runs on the finished JSON text, since a backslash added to a string earlier would
  // itself be escaped by dump. The replace handler puts U+FFFD in place of invalid UTF-8, where
  // the default would throw and lose the whole page. The element precedes the script, which a
  // browser runs as soon as it has parsed it.
  html += fmt::format(
      "<script type=\"application/json\" id=\"loan-data\">{}</script>\n",
      script_safe(loans_json(page).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
  html += fmt::format("<script nonce=\"{}\">{}</script>\n</body>\n</html>\n", nonce, kPageScript);
  return html;
}

}  // namespace report_page
