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

// Each search restarts one character after the last find, not after its end, so overlapping finds
// count too: "aa" is in "aaa" twice.
std::size_t count(std::string_view text, std::string_view piece) {
  std::size_t n = 0;
  for (auto at = text.find(piece); at != std::string_view::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// The page's JSON blocks of loans, parsed, their loans in one array.
nlohmann::json loan_data(const std::string& html) {
  const std::string_view open = "<script type=\"application/json\" class=\"loan-data\"";
  auto loans = nlohmann::json::array();
  std::size_t blocks = 0;
  for (auto at = html.find(open); at != std::string::npos; at = html.find(open, at + 1)) {
    ++blocks;
    const auto start = html.find('>', at) + 1;
    for (auto& loan :
         nlohmann::json::parse(html.substr(start, html.find("</script>", start) - start)))
      loans.push_back(std::move(loan));
  }
  EXPECT_GT(blocks, 0U);
  return loans;
}

// The cells of the row of `table` whose first cell is `key`, joined by '|'.
std::string totals_row(const std::string& html, std::string_view table, std::string_view key) {
  // The search is cut at the end of this one table because both tables have a row whose first cell
  // is Total.
  const auto at = html.find(fmt::format("id=\"{}\"", table));
  EXPECT_NE(at, std::string::npos);
  const std::string rest = html.substr(at, html.find("</table>", at) - at);
  // The key goes into the pattern as it is, so it must hold no character special to a regular
  // expression; codes such as I001 are fine. The dot does not match a line break, so a row is
  // found only when its cells stand on one line.
  const std::regex row{fmt::format("<tr[^>]*><t[dh][^>]*>{}</t[dh]>(.*?)</tr>", key)};
  std::smatch found;
  // A missing row comes back as text, so the caller's comparison fails and shows which key was not
  // there.
  if (!std::regex_search(rest, found, row)) return fmt::format("no row {}", key);
  const std::regex cell{"<t[dh][^>]*>(.*?)</t[dh]>"};
  std::string cells;
  const std::string inner = found[1];
  for (std::sregex_iterator it{inner.begin(), inner.end(), cell}, end; it != end; ++it) {
    // The bar depends on the cell's position, not on whether cells is still empty, so an empty
    // first cell keeps its place: the class table's total row reads "|3|7|..." and not "3|7|...".
    if (it->position() != 0) cells += '|';
    cells += (*it)[1].str();
  }
  return cells;
}

// The four loans each cover a case: P-1 has three different concepts, P-2 has I001 twice, P-3 is
// of another class and P-4 has no entries. Their sums are 70475.5, 1000.3, 1500 and 0, together
// 72975.8. The classes are given with VIV first, while the totals are expected with EDU first, so
// the order must come from sorting.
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
  // The size is asserted, not just expected, because the lines below index the vector and must not
  // run on a shorter one.
  ASSERT_EQ(concepts.size(), 4U);
  EXPECT_EQ(concepts[0].key, "A001");
  // P-2 has two I001 entries: two entries, one loan.
  EXPECT_EQ(concepts[1].key, "I001");
  EXPECT_EQ(concepts[1].loans, 2U);
  EXPECT_EQ(concepts[1].entries, 3U);
  // 8000 from P-1 plus 0.1 and 0.2 from P-2. The comparison allows for the last bits, which depend
  // on the order of the additions.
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
  // The grand total cannot be had by adding the rows' loan counts: by concept they are 1, 2, 1 and
  // 2, which makes 6, since a loan counts in every concept it has. P-4 is left out here too.
  EXPECT_EQ(all.loans, 3U);
  EXPECT_EQ(all.entries, 7U);
  EXPECT_DOUBLE_EQ(all.amount, 8000 + 62363 + 112.5 + 0.1 + 1000 + 0.2 + 1500);
}

TEST(Amounts, ShowWithTwoDecimalsRoundedAsTheRunRounds) {
  const struct {
    double amount;
    const char* shown;
  } cases[] = {
      {8000, "8\u00a0000.00"},
      {5166.66666666667, "5\u00a0166.67"},
      {11405912.6666667, "11\u00a0405\u00a0912.67"},
      {0.125, "0.13"},  // a half away from zero, though 0.125 * 100 is binary 12.5
      {-0.125, "-0.13"},
      {-62363.4, "-62\u00a0363.40"},
      {-0.001, "0.00"},  // no "-0.00"
      {999.995, "1\u00a0000.00"},
      {std::numeric_limits<double>::quiet_NaN(), "-"},
      {-std::numeric_limits<double>::infinity(), "-"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_money(c.amount), c.shown) << c.amount;
}

TEST(Page, ShowsTheTotalsWithATotalRow) {
  Page page = three_loans();
  page.concepts = {{"I001", "interest, Housing"}, {"K001", "capital, Housing"}};
  const std::string html = render_html(page);
  EXPECT_EQ(totals_row(html, "by-concept", "I001"), "interest, Housing|2|3|8\u00a0000.30");
  EXPECT_EQ(totals_row(html, "by-concept", "A001"), "|1|1|112.50");
  EXPECT_EQ(totals_row(html, "by-concept", "Total"), "|3|7|72\u00a0975.80");
  EXPECT_EQ(totals_row(html, "by-class", "VIV"), "Housing|2|6|71\u00a0475.80");
  EXPECT_EQ(totals_row(html, "by-class", "EDU"), "Studies|1|1|1\u00a0500.00");
  EXPECT_EQ(totals_row(html, "by-class", "Total"), "|3|7|72\u00a0975.80");
  // The sum as stored on hover.
  EXPECT_NE(html.find("<td class=\"num amount\" title=\"8\u00a0000.3\">8\u00a0000.30</td>"),
            std::string::npos);
  EXPECT_NE(html.find("<title>Loan deductions of period 2024-02-MEN</title>"), std::string::npos);
  EXPECT_NE(html.find("Payroll type MEN, from 2024-02-01 to 2024-02-29. 4 loans, 1 not deducted. "
                      "3 loans with entries, 7 entries, <span class=\"num\">72\u00a0975.80</span> "
                      "in all."),
            std::string::npos);
}

// Every loan of the period is on the page: those with no entry counted by
// their reason, and each loan's row says why, what it owes after the
// period and which installment it is at.
TEST(Page, CountsTheLoansNotDeductedByTheirReason) {
  Page page = three_loans();
  page.loans[3].reason = Reason::kNotDue;
  page.loans[3].balance_after = 250000.5;
  page.loans[3].installment = 3;
  page.loans[3].installments = 12;
  page.loans.push_back({.employee = "E4",
                        .loan = "P-5",
                        .loan_class = "EDU",
                        .reason = Reason::kPaidOff,
                        .balance_after = 0});
  page.loans.push_back(
      {.employee = "E4", .loan = "P-6", .loan_class = "EDU", .reason = Reason::kNotDue});
  // A loan with entries was deducted, whatever its reason says.
  page.loans[0].reason = Reason::kNoBalanceRow;
  const std::string html = render_html(page);
  EXPECT_EQ(totals_row(html, "by-reason", "deducted"), "3");
  EXPECT_EQ(totals_row(html, "by-reason", "not due"), "2");
  EXPECT_EQ(totals_row(html, "by-reason", "paid off, no balance"), "1");
  EXPECT_EQ(totals_row(html, "by-reason", "Total"), "6");
  EXPECT_EQ(totals_row(html, "by-reason", "no balance row"), "no row no balance row");
  EXPECT_NE(html.find("6 loans, 3 not deducted. 3 loans with entries"), std::string::npos);
  EXPECT_NE(html.find("<option value=\"not-due\">not due</option>"), std::string::npos);

  const auto loans = loan_data(html);
  ASSERT_EQ(loans.size(), 6U);
  EXPECT_FALSE(loans[0].contains("reason")) << loans[0];
  EXPECT_EQ(loans[3]["reason"], "not-due");
  EXPECT_EQ(loans[3]["balance"], 250000.5);
  EXPECT_EQ(loans[3]["n"], 3);
  EXPECT_EQ(loans[3]["of"], 12);
  EXPECT_EQ(loans[4]["reason"], "paid-off");
  EXPECT_EQ(loans[4]["balance"], 0.0);
  EXPECT_FALSE(loans[5].contains("balance") || loans[5].contains("n")) << loans[5];
}

// A large page comes in blocks the browser reads one at a time; written
// from rows made as it goes, with the head from a summary gathered
// beforehand, it is the page of the loans held at once.
TEST(Page, ComesInBlocksAndIsTheSameWrittenFromASummary) {
  const Page page = sample_page({.loans = 2 * kLoansPerBlock + 1});
  const std::string html = render_html(page);
  EXPECT_EQ(count(html, "class=\"loan-data\""), 3U);
  EXPECT_EQ(count(html, "id=\"loan-data\""), 1U);
  const auto loans = loan_data(html);
  ASSERT_EQ(loans.size(), page.loans.size());
  for (std::size_t i = 0; i < page.loans.size(); ++i)
    ASSERT_EQ(loans[i]["loan"], page.loans[i].loan) << i;
  EXPECT_NE(html.find(fmt::format("data-loans=\"{}\"", page.loans.size())), std::string::npos);

  Summary summary;
  for (const auto& loan : page.loans) summary.add(loan);
  Page head = page;
  head.loans.clear();
  std::ostringstream streamed;
  write_html(head, summary, streamed, [&](std::size_t i) { return LoanRow{page.loans[i]}; });
  // But for the script's nonce, the same page.
  const std::regex nonce{"nonce-?[=\"']*[0-9a-f]{32}"};
  EXPECT_EQ(std::regex_replace(streamed.str(), nonce, ""), std::regex_replace(html, nonce, ""));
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
  // The amounts as stored: the page's script shows them to two decimals.
  EXPECT_EQ(loans[0]["entries"],
            nlohmann::json::parse(R"([["I001", 8000], ["K001", 62363], ["A001", 112.5]])"));
  EXPECT_DOUBLE_EQ(loans[0]["total"].get<double>(), 70475.5);
  EXPECT_EQ(loans[0]["explanation"], *page.loans[0].explanation);
  EXPECT_EQ(loans[0]["chart"], *page.loans[0].chart_svg);
  EXPECT_EQ(loans[1]["entries"][0][1], 0.1);
  EXPECT_DOUBLE_EQ(loans[1]["total"].get<double>(), 1000.3);
  EXPECT_FALSE(loans[1].contains("explanation"));
  EXPECT_FALSE(loans[1].contains("chart"));
  EXPECT_EQ(loans[3]["entries"], nlohmann::json::array());
  EXPECT_EQ(loans[3]["total"], 0.0);
}

TEST(Page, NeverLetsThePayrollsTextBecomeMarkupOrScript) {
  Page page = three_loans();
  page.period = "<i>P&\"'</i>";
  page.payroll_type = "<u>M</u>";
  page.classes[0].name = "</script><script>alert(1)</script>";
  page.loans[0].employee = "<b>E&\"1'</b>";
  page.loans[0].loan_class = "<!--";
  page.loans[0].entries[0].concept_code = "<&>";
  page.concepts = {{"<&>", "</script><script>alert(4)</script>"}};
  page.loans[0].explanation = "</script><script>alert(2)</script>";
  page.loans[0].chart_svg = "<svg><script>alert(3)</script></svg>";
  page.loans[1].loan = "\xff\xfe not UTF-8";
  const std::string html = render_html(page);

  // The page's own elements only: the names, the data block and the script.
  EXPECT_EQ(count(html, "<script"), 3U);
  EXPECT_EQ(count(html, "</script"), 3U);
  EXPECT_EQ(count(html, "<!--"), 0U);
  for (const char* markup : {"<b>", "<i>", "<u>", "alert(1)</", "alert(4)</"})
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
  EXPECT_EQ(totals_row(html, "by-concept", "K\uFFFD"), "|1|1|1\u00a0000.00");
  EXPECT_EQ(totals_row(html, "by-class", "VIV"), "Vivienda \uFFFDgil|2|6|71\u00a0475.80");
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
  // Collects 40 characters from each address that is not the SVG namespace, whose text is the 26
  // characters compared, so that a failure shows what was found.
  std::string others;
  for (std::sregex_iterator it{html.begin(), html.end(), address}, end; it != end; ++it)
    if (html.compare(static_cast<std::size_t>(it->position()), 26, "http://www.w3.org/2000/svg") !=
        0)
      others += html.substr(static_cast<std::size_t>(it->position()), 40) + "\n";
  EXPECT_EQ(others, "");
  // The script's own text is searched as well. It passes because it creates the chart's image with
  // createElement and sets src as a property; writing the same as markup in a string would fail
  // here.
  for (const char* fetch : {"<link", "<iframe", "<object", "<embed", "<img", "@import", "url(",
                            " src=", " href=", "fetch(", "XMLHttpRequest", "import("})
    EXPECT_EQ(count(html, fetch), 0U) << fetch;
  // And the browser is told to fetch nothing either.
  EXPECT_NE(html.find("content=\"default-src 'none'; img-src data:;"), std::string::npos);
}

TEST(Page, OfAnEmptyPeriodStillOpens) {
  const std::string html = render_html(Page{.period = "2024-03-MEN"});
  EXPECT_EQ(totals_row(html, "by-concept", "Total"), "|0|0|0.00");
  EXPECT_EQ(loan_data(html), nlohmann::json::array());
  EXPECT_NE(html.find("No entries are stored for this period"), std::string::npos);
  EXPECT_EQ(render_html(three_loans()).find("No entries are stored"), std::string::npos);
}

}  // namespace
}  // namespace report_page
