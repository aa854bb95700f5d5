// SPDX-License-Identifier: Apache-2.0
#include "sqlhost/stored_entries.h"

#include <fmt/format.h>

#include <array>

#include "review/entry_pages.h"

namespace sqlhost {

namespace {

// Rows asked for per query. It is both the LIMIT and the mark of a full page, so the two must stay
// equal: 6000 entries are read as 4096 and 1904.
constexpr std::int64_t kPage = 4096;

bool period_exists(Connection& db, std::string_view period) {
  const std::array<Value, 1> params{std::string{period}};
  return db.query("SELECT 1 FROM cpr WHERE periodo = $1", params)->next();
}

}  // namespace

namespace review {

// The extra columns, given without a leading comma, start at column 6 of the row handed to visit.
// Both extras are spliced in as SQL text, not bound. A join must not yield several rows for an
// entry, since a page could end among them and the next would skip the rest. The visitor must not
// advance the rows, or entries would be missed.
void for_each_entry_row(Connection& db, std::string_view period, std::string_view extra_columns,
                        std::string_view extra_joins,
                        const std::function<void(const StoredEntry&, const Rows&)>& visit) {
  // Pages follow the key (periodo, n_prestamo, orden), the order of the
  // run's writing. Each page starts past the last entry of the one before
  // by a row comparison, which both engines take as a bound of their search
  // on the key, so a page reads only its own entries and the period is read
  // once whatever its size. The class is the loan's; an entry always names
  // a loan.
  const auto sql = fmt::format(
      "SELECT l.n_prestamo, l.empleado, msp.clase, l.orden, l.concepto, l.valor{}{} "
      "FROM liquidacion l LEFT JOIN msp ON msp.n_prestamo = l.n_prestamo {} "
      "WHERE l.periodo = $1 AND (l.n_prestamo, l.orden) > ($2, $3) "
      "ORDER BY l.n_prestamo, l.orden LIMIT $4",
      extra_columns.empty() ? "" : ", ", extra_columns, extra_joins);
  std::string after_loan;
  std::int64_t after_orden = 0;
  // The count starts at kPage only to enter the loop; a short page ends it. With exactly 8192
  // entries a third query finds nothing and stops.
  for (std::int64_t read = kPage; read == kPage;) {
    const std::array<Value, 4> params{std::string{period}, after_loan, after_orden, kPage};
    auto rows = db.query(sql, params);
    read = 0;
    while (rows->next()) {
      ++read;
      // An entry whose loan is not in msp is kept, with an empty class, thanks to the left join.
      StoredEntry entry{.n_prestamo = rows->text(0),
                        .empleado = rows->text(1),
                        .clase = rows->is_null(2) ? std::string{} : rows->text(2),
                        .orden = rows->integer(3),
                        .concepto = rows->text(4),
                        .valor = rows->real(5)};
      // Loan and orden are both kept because a loan's entries can run over a page's end: after a
      // page ending at orden 4096, the next begins with that loan's 4097.
      after_loan = entry.n_prestamo;
      after_orden = entry.orden;
      visit(entry, *rows);
    }
  }
}

}  // namespace review

// The check tells an unknown period, which throws, from one without entries, which visits nothing;
// for_each_entry_row alone treats them alike.
void for_each_stored_entry(Connection& db, std::string_view period,
                           const std::function<void(const StoredEntry&)>& visit) {
  if (!period_exists(db, period))
    throw UnknownPeriod(fmt::format("the period {:?} does not exist", period));
  review::for_each_entry_row(db, period, {}, {},
                             [&](const StoredEntry& entry, const Rows&) { visit(entry); });
}

std::vector<StoredEntry> read_stored_entries(Connection& db, std::string_view period) {
  std::vector<StoredEntry> entries;
  for_each_stored_entry(db, period, [&](const StoredEntry& e) { entries.push_back(e); });
  return entries;
}

std::string_view name(TotalsBy by) {
  switch (by) {
    case TotalsBy::kConcept:
      return "concept";
    case TotalsBy::kClass:
      return "class";
    case TotalsBy::kEmployee:
      return "employee";
    case TotalsBy::kLoan:
      return "loan";
  }
  return {};
}

// The entries' query takes clase from msp and the other three from liquidacion, so a query using
// this name must qualify it to match.
std::string_view key_column(TotalsBy by) {
  switch (by) {
    case TotalsBy::kConcept:
      return "concepto";
    case TotalsBy::kClass:
      return "clase";
    case TotalsBy::kEmployee:
      return "empleado";
    case TotalsBy::kLoan:
      return "n_prestamo";
  }
  return {};
}

void TotalsBuilder::add(const StoredEntry& entry) {
  const std::string* key = nullptr;
  switch (by_) {
    case TotalsBy::kConcept:
      key = &entry.concepto;
      break;
    case TotalsBy::kClass:
      key = &entry.clase;
      break;
    case TotalsBy::kEmployee:
      key = &entry.empleado;
      break;
    case TotalsBy::kLoan:
      key = &entry.n_prestamo;
      break;
  }
  auto& row = rows_[*key];
  // A count of zero marks a row just created by the lookup. The employee is filled in only for
  // totals by loan.
  if (row.entries == 0) {
    row.key = *key;
    if (by_ == TotalsBy::kLoan) row.employee = entry.empleado;
  }
  ++row.entries;
  row.total += entry.valor;
  // The grand total is summed entry by entry, not from the rows: floating-point sums depend on
  // order, and this one equals a plain sum in the order read.
  ++all_.entries;
  all_.total += entry.valor;
}

// Copies the rows, so the builder can go on adding afterwards.
Totals TotalsBuilder::totals() const {
  Totals t{.by = by_, .rows = {}, .all = all_};
  for (const auto& [key, row] : rows_) t.rows.push_back(row);
  return t;
}

Totals totals(std::span<const StoredEntry> entries, TotalsBy by) {
  TotalsBuilder builder{by};
  for (const auto& e : entries) builder.add(e);
  return builder.totals();
}

// Looks for the run's row, not for entries, so a run that wrote none passes. A period missing from
// cpr is not told apart here.
void require_liquidated(Connection& db, std::string_view period) {
  const std::array<Value, 1> params{std::string{period}};
  if (!db.query("SELECT 1 FROM liquidacion_corrida WHERE periodo = $1", params)->next())
    throw PeriodNotLiquidated(fmt::format("period {} has not been liquidated", period));
}

// Adds entries as they are read, without holding the period in memory. An unknown period throws
// UnknownPeriod; one not yet run gives zero totals.
Totals period_totals(Connection& db, std::string_view period, TotalsBy by) {
  TotalsBuilder builder{by};
  for_each_stored_entry(db, period, [&](const StoredEntry& e) { builder.add(e); });
  return builder.totals();
}

// An unknown period gives nullopt instead of throwing, and the dates stay text, such as
// 2024-02-29.
std::optional<PeriodHeading> period_heading(Connection& db, std::string_view period) {
  const std::array<Value, 1> params{std::string{period}};
  auto rows = db.query("SELECT tipo_nomina, f_ini, f_fin FROM cpr WHERE periodo = $1", params);
  if (!rows->next()) return std::nullopt;
  return PeriodHeading{.payroll_type = rows->text(0), .from = rows->text(1), .to = rows->text(2)};
}

// Lists classes in code order, including those without loans.
std::vector<ClassName> class_names(Connection& db) {
  std::vector<ClassName> names;
  auto rows = db.query("SELECT clase, nombre FROM cmp ORDER BY clase");
  while (rows->next()) names.push_back({.code = rows->text(0), .name = rows->text(1)});
  return names;
}

}  // namespace sqlhost
