// SPDX-License-Identifier: Apache-2.0
#include "report_page/page.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>

#include "host/text.h"
#include "report_page/sample.h"

namespace report_page {
namespace {

std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The page's JSON block of loans, parsed.
nlohmann::json loan_data(const std::string& html) {
  const std::string_view open = "<script type=\"application/json\" id=\"loan-data\">";
  const auto begin = html.find(open);
  EXPECT_NE(begin, std::string::npos);
  const auto start = begin + open.size();
  return nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start));
}

// The cells of the row of `table` whose first cell is `key`, joined by '|'.
std::string totals_row(const std::string& html, std::string_view table, std::string_view key) {
  const auto at = html.find(fmt::format("id=\"{}\"", table));
  EXPECT_NE(at, std::string::npos);
  const std::string rest = html.substr(at, html.find("</table>", at) - at);
  const std::regex row{fmt::format("<tr[^>]*><t[dh][^>]*>{}</t[dh]>(.*?)</tr>", key)};
  std::smatch found;
  if (!std::regex_search(rest, found, row)) return fmt::format("no row {}", key);
  const std::regex cell{"<t[dh][^>]*>(.*?)</t[dh]>"};
  std::string cells;
  const std::string inner = found[1];
  for (std::sregex_iterator it{inner.begin(), inner.end(), cell}, end; it != end; ++it) {
    if (it->position() != 0) cells += '|';
    cells += (*it)[1].str();
  }
  return cells;
}

Page three_loans() {
  return Page{
      .period = "2024-02-MEN",
      .payroll_type = "MEN",
      .from = "2024-02-01",
      .to = "2024-02-29",
      .classes = {{"VIV", "Housing"}, {"EDU", "Studies"}},
      .loans = {
          {.employee = "E1",
           .loan = "P-1",
           .loan_class = "VIV",
           .entries = {{"I001", 8000}, {"K001", 62363}, {"A001", 112.5}}},
          {.employee = "E2",
           .loan = "P-2",
           .loan_class = "VIV",
           .entries = {{"I001", 0.1}, {"K001", 1000}, {"I001", 0.2}}},
          {.employee = "E2", .loan = "P-3", .loan_class = "EDU", .entries = {{"I002", 1500}}},
          {.employee = "E3", .loan = "P-4", .loan_class = "EDU", .entries = {}},
      }};
}

TEST(Amounts, AreWrittenAsStoredWithTheirDigitsGrouped) {
  struct Case {
    double amount;
    const char* stored;  // format_amount
    const char* sum;     // format_sum
  };
  const Case cases[] = {
      {8000, "8\u00a0000", "8\u00a0000"},
      {112.5, "112.5", "112.5"},
      {1234567.125, "1\u00a0234\u00a0567.125", "1\u00a0234\u00a0567.125"},
      {-62363, "-62\u00a0363", "-62\u00a0363"},
      {999, "999", "999"},
      {0, "0", "0"},
      {-0.0, "0", "0"},
      {0.1 + 0.2, "0.30000000000000004", "0.3"},  // a sum is cut to what a double holds
      {std::numeric_limits<double>::quiet_NaN(), "-", "-"},
      {std::numeric_limits<double>::infinity(), "-", "-"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_amount(c.amount), c.stored) << c.amount;
    EXPECT_EQ(format_sum(c.amount), c.sum) << c.amount;
  }
}

TEST(Totals, AddUpTheEntriesByConceptAndByClass) {
  const Page page = three_loans();
  const auto concepts = totals_by_concept(page);
  ASSERT_EQ(concepts.size(), 4U);
  EXPECT_EQ(concepts[0].key, "A001");
  // P-2 has two I001 entries: two entries, one loan.
  EXPECT_EQ(concepts[1].key, "I001");
  EXPECT_EQ(concepts[1].loans, 2U);
  EXPECT_EQ(concepts[1].entries, 3U);
  EXPECT_DOUBLE_EQ(concepts[1].amount, 8000.3);
  EXPECT_EQ(concepts[2].key, "I002");
  EXPECT_EQ(concepts[3].key, "K001");
  EXPECT_DOUBLE_EQ(concepts[3].amount, 63363);

  const auto classes = totals_by_class(page);
  ASSERT_EQ(classes.size(), 2U);  // P-4 has no entry: no row, no loan counted
  EXPECT_EQ(classes[0].key, "EDU");
  EXPECT_EQ(classes[0].loans, 1U);
  EXPECT_EQ(classes[1].key, "VIV");
  EXPECT_EQ(classes[1].loans, 2U);
  EXPECT_EQ(classes[1].entries, 6U);

  const Total all = grand_total(page);
  EXPECT_EQ(all.loans, 3U);
  EXPECT_EQ(all.entries, 7U);
  EXPECT_DOUBLE_EQ(all.amount, 8000 + 62363 + 112.5 + 0.1 + 1000 + 0.2 + 1500);
}

TEST(Page, ShowsTheTotalsWithATotalRow) {
  const std::string html = render_html(three_loans());
  EXPECT_EQ(totals_row(html, "by-concept", "I001"), "2|3|8\u00a0000.3");
  EXPECT_EQ(totals_row(html, "by-concept", "A001"), "1|1|112.5");
  EXPECT_EQ(totals_row(html, "by-concept", "Total"), "3|7|72\u00a0975.8");
  EXPECT_EQ(totals_row(html, "by-class", "VIV"), "Housing|2|6|71\u00a0475.8");
  EXPECT_EQ(totals_row(html, "by-class", "EDU"), "Studies|1|1|1\u00a0500");
  EXPECT_EQ(totals_row(html, "by-class", "Total"), "|3|7|72\u00a0975.8");
  EXPECT_NE(html.find("<title>Loan deductions of period 2024-02-MEN</title>"), std::string::npos);
  EXPECT_NE(html.find("Payroll type MEN, from 2024-02-01 to 2024-02-29. 3 loans with entries, "
                      "7 entries, 72\u00a0975.8 in all."),
            std::string::npos);
}

TEST(Page, CarriesEveryLoanWithItsEntriesAndWhatItWasGiven) {
  Page page = three_loans();
  page.loans[0].explanation = "Interest: 800 000 x 1 % = 8 000.";
  page.loans[0].chart_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
  const auto loans = loan_data(render_html(page));
  ASSERT_EQ(loans.size(), 4U);
  EXPECT_EQ(loans[0]["loan"], "P-1");
  EXPECT_EQ(loans[0]["employee"], "E1");
  EXPECT_EQ(loans[0]["class"], "VIV");
  EXPECT_EQ(loans[0]["entries"], nlohmann::json::parse(R"([["I001", "8\u00a0000"],
      ["K001", "62\u00a0363"], ["A001", "112.5"]])"));
  EXPECT_DOUBLE_EQ(loans[0]["total"].get<double>(), 70475.5);
  EXPECT_EQ(loans[0]["total_text"], "70\u00a0475.5");
  EXPECT_EQ(loans[0]["explanation"], *page.loans[0].explanation);
  EXPECT_EQ(loans[0]["chart"], *page.loans[0].chart_svg);
  EXPECT_EQ(loans[1]["total_text"], "1\u00a0000.3");
  EXPECT_FALSE(loans[1].contains("explanation"));
  EXPECT_FALSE(loans[1].contains("chart"));
  EXPECT_EQ(loans[3]["entries"], nlohmann::json::array());
  EXPECT_EQ(loans[3]["total_text"], "0");
}

TEST(Page, NeverLetsThePayrollsTextBecomeMarkupOrScript) {
  Page page = three_loans();
  page.period = "<i>P&\"'</i>";
  page.payroll_type = "<u>M</u>";
  page.classes[0].name = "</script><script>alert(1)</script>";
  page.loans[0].employee = "<b>E&\"1'</b>";
  page.loans[0].loan_class = "<!--";
  page.loans[0].entries[0].concept_code = "<&>";
  page.loans[0].explanation = "</script><script>alert(2)</script>";
  page.loans[0].chart_svg = "<svg><script>alert(3)</script></svg>";
  page.loans[1].loan = "\xff\xfe not UTF-8";
  const std::string html = render_html(page);

  // The page's own elements only: the data block and the script.
  EXPECT_EQ(count(html, "<script"), 2U);
  EXPECT_EQ(count(html, "</script"), 2U);
  EXPECT_EQ(count(html, "<!--"), 0U);
  for (const char* markup : {"<b>", "<i>", "<u>", "alert(1)</"})
    EXPECT_EQ(count(html, markup), 0U) << markup;
  EXPECT_NE(html.find("period <span id=\"period\">&lt;i&gt;P&amp;&quot;&#39;&lt;/i&gt;</span>"),
            std::string::npos);
  EXPECT_NE(html.find("<td>&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<td class=\"key\">&lt;&amp;&gt;</td>"), std::string::npos);

  // The script reads back exactly the texts it was given; a byte that is
  // not UTF-8 is replaced, not a reason to fail the page.
  const auto loans = loan_data(html);
  EXPECT_EQ(loans[0]["employee"], "<b>E&\"1'</b>");
  EXPECT_EQ(loans[0]["class"], "<!--");
  EXPECT_EQ(loans[0]["entries"][0][0], "<&>");
  EXPECT_EQ(loans[0]["explanation"], *page.loans[0].explanation);
  EXPECT_EQ(loans[0]["chart"], *page.loans[0].chart_svg);
  EXPECT_EQ(loans[1]["loan"], "\ufffd\ufffd not UTF-8");
}

TEST(Page, ShowsTextThatIsNotUtf8AsReplacementsAndNamesTheLoansItMended) {
  Page page = three_loans();
  page.loans[0].employee = "Mu\xF1oz";              // Latin-1
  page.loans[1].entries[1].concept_code = "K\xC3";  // a character cut short
  page.loans[2].loan_class = "ED\xFF";              // a stray byte
  page.classes[0].name = "Vivienda \xE1gil";        // the name of class VIV
  page.loans[3].explanation = "Why \xFF";           // a detail, mended but not a listed text
  page.period = "2024-02\x80";
  const std::string html = render_html(page);

  EXPECT_EQ(host::valid_utf8(html), html) << "the page is not UTF-8";
  EXPECT_NE(html.find("<p id=\"mended\" class=\"note\">"), std::string::npos);
  const auto note = html.substr(html.find("<p id=\"mended\""));
  EXPECT_EQ(note.substr(0, note.find("</p>")),
            "<p id=\"mended\" class=\"note\">Some texts are stored in a form that is not UTF-8 "
            "and show \uFFFD where a byte could not be read: loans <span class=\"key\">P-1</span>, "
            "<span class=\"key\">P-2</span>, <span class=\"key\">P-3</span>; the name of class "
            "<span class=\"key\">VIV</span>.");
  EXPECT_EQ(totals_row(html, "by-concept", "K\uFFFD"), "1|1|1\u00a0000");
  EXPECT_EQ(totals_row(html, "by-class", "VIV"), "Vivienda \uFFFDgil|2|6|71\u00a0475.8");
  EXPECT_NE(html.find("<span id=\"period\">2024-02\uFFFD</span>"), std::string::npos);
  const auto loans = loan_data(html);
  EXPECT_EQ(loans[0]["employee"], "Mu\uFFFDoz");
  EXPECT_EQ(loans[2]["class"], "ED\uFFFD");
  EXPECT_EQ(loans[3]["explanation"], "Why \uFFFD");

  // Many such loans: the note names the first twenty and counts the others.
  Page many = sample_page({.loans = 25});
  for (auto& loan : many.loans) loan.employee += "\xFF";
  const std::string crowded = render_html(many);
  EXPECT_NE(crowded.find(
                fmt::format("<span class=\"key\">{}</span> and 5 more.</p>", many.loans[19].loan)),
            std::string::npos);
  EXPECT_EQ(render_html(three_loans()).find("id=\"mended\""), std::string::npos);
}

// The rows are asked for loan by loan as the page is written, each after
// the loan before it is on the stream: never all held at once.
TEST(Page, AsksForEachLoansRowOnceThePreviousLoanIsWritten) {
  const Page page = sample_page({.loans = 40});
  const auto detailed = [&](std::size_t index) {
    Loan loan = page.loans[index];
    loan.explanation = fmt::format("Details of {}.", loan.loan);
    loan.chart_svg = "<svg xmlns=\"http://www.w3.org/2000/svg\"/>";
    return loan;
  };
  std::ostringstream html;
  std::vector<std::size_t> asked;
  write_html(page, html, [&](std::size_t index) {
    if (index > 0) {
      EXPECT_NE(html.str().find(fmt::format("Details of {}.", page.loans[index - 1].loan)),
                std::string::npos)
          << index;
    }
    EXPECT_EQ(html.str().find(fmt::format("Details of {}.", page.loans[index].loan)),
              std::string::npos);
    asked.push_back(index);
    return LoanRow{detailed(index)};
  });
  ASSERT_EQ(asked.size(), page.loans.size());
  for (std::size_t i = 0; i < asked.size(); ++i) EXPECT_EQ(asked[i], i);

  // The page is the one its loans would give with those details in them.
  Page given = page;
  for (std::size_t i = 0; i < given.loans.size(); ++i) given.loans[i] = detailed(i);
  EXPECT_EQ(loan_data(html.str()), loan_data(render_html(given)));
}

// A stream that fails (a full disk) ends the asking: the rest of a large
// page's details would be made for nothing.
TEST(Page, AsksForNoMoreRowsOnceTheStreamFails) {
  const Page page = sample_page({.loans = 40});
  std::ostringstream html;
  std::size_t asked = 0;
  write_html(page, html, [&](std::size_t index) {
    if (++asked == 5) html.setstate(std::ios::badbit);
    return LoanRow{page.loans[index]};
  });
  EXPECT_EQ(asked, 5U);
  EXPECT_TRUE(html.bad());
}

TEST(Page, NamesNothingOutsideItself) {
  const std::string html = render_html(sample_page({.loans = 50, .charts = true}));
  // A chart's namespace is a name, never fetched; any other scheme would be.
  const std::regex address{R"(\b(https?|ftp|file|wss?):)", std::regex::icase};
  std::string others;
  for (std::sregex_iterator it{html.begin(), html.end(), address}, end; it != end; ++it)
    if (html.compare(static_cast<std::size_t>(it->position()), 26, "http://www.w3.org/2000/svg") !=
        0)
      others += html.substr(static_cast<std::size_t>(it->position()), 40) + "\n";
  EXPECT_EQ(others, "");
  for (const char* fetch : {"<link", "<iframe", "<object", "<embed", "<img", "@import", "url(",
                            " src=", " href=", "fetch(", "XMLHttpRequest", "import("})
    EXPECT_EQ(count(html, fetch), 0U) << fetch;
  // And the browser is told to fetch nothing either.
  EXPECT_NE(html.find("content=\"default-src 'none'; img-src data:;"), std::string::npos);
}

TEST(Page, OfAnEmptyPeriodStillOpens) {
  const std::string html = render_html(Page{.period = "2024-03-MEN"});
  EXPECT_EQ(totals_row(html, "by-concept", "Total"), "0|0|0");
  EXPECT_EQ(loan_data(html), nlohmann::json::array());
  EXPECT_NE(html.find("No entries are stored for this period"), std::string::npos);
  EXPECT_EQ(render_html(three_loans()).find("No entries are stored"), std::string::npos);
}

}  // namespace
}  // namespace report_page
