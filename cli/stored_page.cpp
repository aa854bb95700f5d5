/*
 * Rebuilds a report page from the database in three queries: the period, its entries joined to
 * their loans, and the class names. The classes met among the entries decide which names the last
 * step keeps.
 */
#include "stored_page.h"

#include <fmt/format.h>

#include <array>
#include <set>

namespace cli {

report_page::Page read_stored_page(sqlhost::Connection& db, const std::string& period) {
  const std::array<sqlhost::Value, 1> params{period};
  report_page::Page page{.period = period};
  {
    auto rows = db.query("SELECT tipo_nomina, f_ini, f_fin FROM cpr WHERE periodo = $1", params);
    if (!rows->next()) throw StoredPageError(fmt::format("the period {:?} does not exist", period));
    page.payroll_type = rows->text(0);
    page.from = rows->text(1);
    page.to = rows->text(2);
  }

  std::set<std::string> classes;
  auto rows = db.query(
      "SELECT l.n_prestamo, l.empleado, m.clase, l.concepto, l.valor "
      "FROM liquidacion l JOIN msp m ON m.n_prestamo = l.n_prestamo "
      "WHERE l.periodo = $1 ORDER BY l.n_prestamo, l.orden",
      params);
  while (rows->next()) {
    std::string loan = rows->text(0);
    // The query sorts by loan, so a loan's rows are adjacent and a changed number starts a new
    // group: rows A, A, B give two loans.
    if (page.loans.empty() || page.loans.back().loan != loan) {
      page.loans.push_back(
          {.employee = rows->text(1), .loan = std::move(loan), .loan_class = rows->text(2)});
      classes.insert(page.loans.back().loan_class);
    }
    page.loans.back().entries.push_back({.concept_code = rows->text(3), .amount = rows->real(4)});
  }

  auto names = db.query("SELECT clase, nombre FROM cmp ORDER BY clase");
  // The query's order carries over to the page; a class without a row here gets no name.
  while (names->next())
    if (classes.contains(names->text(0)))
      page.classes.push_back({.code = names->text(0), .name = names->text(1)});
  return page;
}

}  // namespace cli
