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

// A stored amount as the page's data holds it: a JSON number, or null for
// what is not a finite number (no stored amount is; JSON has no NaN).
nlohmann::json amount_json(double amount) {
  return std::isfinite(amount) ? nlohmann::json(amount == 0 ? 0.0 : amount) : nlohmann::json();
}

// A loan as the page's script reads it (page_assets.cpp), its texts made
// UTF-8; what it lacks is left out.
nlohmann::json loan_json(const Loan& loan) {
  double total = 0;
  auto entries = nlohmann::json::array();
  for (const auto& entry : loan.entries) {
    total += entry.amount;
    entries.push_back({host::valid_utf8(entry.concept_code), amount_json(entry.amount)});
  }
  nlohmann::json row = {{"employee", host::valid_utf8(loan.employee)},
                        {"loan", host::valid_utf8(loan.loan)},
                        {"class", host::valid_utf8(loan.loan_class)},
                        {"total", std::isfinite(total) ? total : 0.0},
                        {"entries", std::move(entries)}};
  if (loan.entries.empty() && loan.reason != Reason::kDeducted)
    row["reason"] = reason_key(loan.reason);
  if (loan.reason == Reason::kSkipped && !loan.skip_reason.empty())
    row["why"] = host::valid_utf8(loan.skip_reason);
  if (loan.balance_after) row["balance"] = amount_json(*loan.balance_after);
  if (loan.installment > 0 || loan.installments > 0) {
    row["n"] = loan.installment;
    row["of"] = loan.installments;
  }
  if (loan.explanation) row["explanation"] = host::valid_utf8(*loan.explanation);
  if (loan.chart_svg) row["chart"] = host::valid_utf8(*loan.chart_svg);
  return row;
}

}  // namespace

LoanRow::LoanRow(const Loan& loan)
    : text_{script_safe(
          loan_json(loan).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace))} {}

namespace {

// The page's JSON blocks of loans, written loan by loan, kLoansPerBlock to
// a block: a loan's row is made just before it is written and dropped once
// it is, so that the page holds one loan's details at a time however many
// get them. A stream that has failed takes nothing more, so no more rows
// are asked for.
// `after_first`, the page's script, follows the first block, so that the
// browser lists the first loans while it still reads the others.
void write_loans_json(std::size_t loans, std::ostream& out, const RowOf& rows,
                      std::string_view after_first) {
  out << "<script type=\"application/json\" class=\"loan-data\" id=\"loan-data\">[";
  for (std::size_t i = 0; i < loans && out; ++i) {
    if (i > 0 && i % kLoansPerBlock == 0) {
      out << "]</script>\n";
      if (i == kLoansPerBlock) out << after_first;
      out << "<script type=\"application/json\" class=\"loan-data\">[";
    } else if (i > 0) {
      out << ',';
    }
    out << rows(i).text();
  }
  out << "]</script>\n";
  if (loans <= kLoansPerBlock) out << after_first;
}

// The names the page's script shows beside the codes, where the head's
// tables do not carry them: of every class and concept the page knows.
std::string names_json(const Page& page) {
  nlohmann::json names = {{"classes", nlohmann::json::object()},
                          {"concepts", nlohmann::json::object()}};
  for (const auto& loan_class : page.classes)
    names["classes"][host::valid_utf8(loan_class.code)] = host::valid_utf8(loan_class.name);
  for (const auto& concept_name : page.concepts)
    names["concepts"][host::valid_utf8(concept_name.code)] = host::valid_utf8(concept_name.name);
  return script_safe(names.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// Where a text of the page was not UTF-8 as stored: the loans whose own
// texts (employee, number, class, concept codes) were, and the classes
// whose names were. A byte that cannot be read shows as U+FFFD, and the
// note says where, so that a reader does not take a mended text for the
// stored one.
std::string mended_note(const Page& page, const Summary& summary) {
  std::vector<std::string_view> loans{summary.mended_loans().begin(), summary.mended_loans().end()};
  const std::size_t more = summary.more_mended();
  const auto mended = [](std::string_view text) {
    bool replaced = false;
    host::valid_utf8(text, &replaced);
    return replaced;
  };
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

// An amount of the head's tables: to two decimals, the stored sum on hover.
std::string amount_cell(double amount) {
  return fmt::format("<td class=\"num amount\" title=\"{}\">{}</td>", format_sum(amount),
                     format_money(amount));
}

void write_totals_table(std::ostream& html, std::string_view id, std::string_view caption,
                        std::string_view key_heading, const std::vector<Total>& totals,
                        const Total& grand, const std::map<std::string, std::string>& names) {
  fmt::print(
      html,
      "<div class=\"totals-box\"><h2>{}</h2>\n<table id=\"{}\" class=\"totals\">\n<thead><tr>"
      "<th>{}</th><th>Name</th><th class=\"num\">Loans</th><th class=\"num\">Entries</th>"
      "<th class=\"num\">Amount</th></tr></thead>\n<tbody>\n",
      caption, id, key_heading);
  for (const auto& total : totals) {
    const auto found = names.find(total.key);
    fmt::print(html,
               "<tr><td class=\"key\">{}</td><td>{}</td><td class=\"num\">{}</td>"
               "<td class=\"num\">{}</td>{}</tr>\n",
               host::markup_escaped(total.key),
               host::markup_escaped(found == names.end() ? "" : found->second), total.loans,
               total.entries, amount_cell(total.amount));
  }
  fmt::print(html,
             "</tbody>\n<tfoot><tr class=\"total\"><th>Total</th><td></td><td class=\"num\">{}</td>"
             "<td class=\"num\">{}</td>{}</tr></tfoot>\n</table></div>\n",
             grand.loans, grand.entries, amount_cell(grand.amount));
}

// The loans by what the period did with them: the reader filters the list
// by these.
void write_reasons_table(std::ostream& html, const Summary& summary) {
  html << "<div class=\"totals-box\"><h2>By status</h2>\n<table id=\"by-reason\" class=\"totals\">"
          "\n<thead><tr><th>Status</th><th class=\"num\">Loans</th></tr></thead>\n<tbody>\n";
  for (int r = 0; r < kReasons; ++r) {
    const auto reason = static_cast<Reason>(r);
    const std::size_t loans = summary.loans_with(reason);
    // A reason no loan has is left out, but for the first two.
    if (loans == 0 && r > 1) continue;
    fmt::print(html, "<tr data-reason=\"{}\"><td>{}</td><td class=\"num\">{}</td></tr>\n",
               reason_key(reason), reason == Reason::kDeducted ? "deducted" : reason_text(reason),
               loans);
  }
  fmt::print(html,
             "</tbody>\n<tfoot><tr class=\"total\"><th>Total</th><td class=\"num\">{}</td></tr>"
             "</tfoot>\n</table></div>\n",
             summary.loans());
}

}  // namespace

void write_html(const Page& page, const Summary& summary, std::ostream& html, const RowOf& rows) {
  const std::string nonce = script_nonce();
  const std::string period = host::markup_escaped(page.period);
  const Total& grand = summary.grand();
  std::map<std::string, std::string> class_names, concept_names;
  for (const auto& loan_class : page.classes) class_names[loan_class.code] = loan_class.name;
  for (const auto& concept_name : page.concepts)
    concept_names[concept_name.code] = concept_name.name;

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
  const std::size_t not_deducted = summary.loans() - grand.loans;
  about += fmt::format(
      "{}{} loans, {} not deducted. {} loans with entries, {} entries, <span "
      "class=\"num\">{}</span> in all",
      about.empty() ? "" : ". ", summary.loans(), not_deducted, grand.loans, grand.entries,
      format_money(grand.amount));
  fmt::print(html, "<p id=\"about\" data-loans=\"{}\">{}.</p>\n", summary.loans(), about);
  if (grand.entries == 0)
    html << "<p id=\"no-entries\" class=\"note\">No entries are stored for this period: it has not "
            "been liquidated, or none of its loans was due.</p>\n";
  html << mended_note(page, summary);
  html << "</header>\n";

  html << "<section id=\"totals\">\n";
  write_totals_table(html, "by-concept", "By concept", "Concept", summary.by_concept(), grand,
                     concept_names);
  write_totals_table(html, "by-class", "By loan class", "Class", summary.by_class(), grand,
                     class_names);
  write_reasons_table(html, summary);
  html << "<p id=\"totals-of\" class=\"note\" hidden></p>\n</section>\n";

  std::string reasons;
  for (int r = 0; r < kReasons; ++r) {
    const auto reason = static_cast<Reason>(r);
    if (summary.loans_with(reason) == 0 && r > 1) continue;
    reasons += fmt::format("<option value=\"{}\">{}</option>", reason_key(reason),
                           reason == Reason::kDeducted ? "deducted" : reason_text(reason));
  }
  fmt::print(
      html,
      "<section id=\"loans-section\">\n<h2>Loans</h2>\n<div class=\"controls\">"
      "<input type=\"search\" id=\"search\" placeholder=\"Search an employee, loan, class or "
      "concept\" aria-label=\"Search the loans\" autocomplete=\"off\"> "
      "<label>Status <select id=\"reason\"><option value=\"\">every loan</option>"
      "<option value=\"not-deducted\">not deducted</option>{}</select></label> "
      "<button type=\"button\" id=\"download\">Download CSV</button> "
      "<span id=\"shown\" aria-live=\"polite\"></span> <span id=\"reading\"></span></div>\n"
      "<noscript><p>The list of loans needs the page's script, which this browser does not "
      "run.</p></noscript>\n{}\n"
      "<p><button type=\"button\" id=\"more\" hidden>Show more</button></p>\n"
      "<pre id=\"csv\" hidden></pre>\n</section>\n",
      reasons, kLoansTable);

  fmt::print(html, "<script type=\"application/json\" id=\"page-names\">{}</script>\n",
             names_json(page));
  write_loans_json(summary.loans(), html, rows,
                   fmt::format("<script nonce=\"{}\">{}</script>\n", nonce, kPageScript));
  html << "</body>\n</html>\n";
}

void write_html(const Page& page, std::ostream& html, const RowOf& rows) {
  const Summary summary = summary_of(page);
  if (rows) return write_html(page, summary, html, rows);
  write_html(page, summary, html, [&](std::size_t index) { return LoanRow{page.loans[index]}; });
}

std::string render_html(const Page& page) {
  std::ostringstream html;
  write_html(page, html);
  return std::move(html).str();
}

}  // namespace report_page
