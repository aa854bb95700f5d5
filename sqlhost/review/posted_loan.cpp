// SPDX-License-Identifier: Apache-2.0
// A posted period's loan from its posting row, its entries and the run's
// digests: what a reopen would put back, checked against what stands now.
#include "sqlhost/posted_loan.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>
#include <ranges>

#include "host/text.h"
#include "period/period.h"
#include "period/period_rules.h"
#include "period/run_digest.h"
#include "rows/record_io.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// The digests every loan of the period reads: a change to one of them
// changes what any of its loans would get.
bool read_by_every_loan(std::string_view column) {
  return column == "huella_parametro" || column == "huella_tnm" || column == "huella_cpr";
}

// The digests taken over the payroll's loans: the ledger of them all and
// their classes, a pass over the payroll to take again.
bool read_over_the_payroll(std::string_view column) {
  return column == "huella_lib" || column == "huella_cmp";
}

// Up to this many loans a pass over the payroll costs a few milliseconds,
// and a change to another loan's ledger or class is named even where the
// account still gives the run's entries; past it, one loan's account
// reads only what that loan reads, and the pass is made when its entries
// are not the run's, to say why.
constexpr std::int64_t kPayrollCheckedWhole = 10'000;

}  // namespace

void PostedLoan::put_back(LoanInPeriod& taken) const {
  taken.period = period;
  taken.loan.payroll_type_record = payroll_type_record;
  auto& record = taken.loan.record;
  record.F_Ult_Dscto = F_Ult_Dscto;
  record.F_Ult_Int = F_Ult_Int;
  record.Per_I = Per_I;
  record.Cuota = Cuota;
  if (capital_concept.empty()) return;
  // A balance the run found missing reads as 0; kept missing, so that the
  // account notes it as the run's would have.
  if (balance_row)
    taken.loan.balances[capital_concept] = balance;
  else
    taken.loan.balances.erase(capital_concept);
}

// A read-only transaction on the database as it stands, rolled back when
// the reader goes.
PostedLoanReader::PostedLoanReader(const std::string& db)
    : PostedLoanReader{open_database(db, OpenMode::kExisting)} {}

PostedLoanReader::PostedLoanReader(std::unique_ptr<Connection> connection)
    : connection_{std::move(connection)} {
  require_schema(*connection_);
  connection_->begin_snapshot("");
  transaction_ = std::make_unique<Transaction>(*connection_);
}

PostedLoanReader::~PostedLoanReader() { transaction_.reset(); }

std::optional<PostedLoan> PostedLoanReader::read(const std::string& period,
                                                 const std::string& n_prestamo) {
  Connection& db = *connection_;
  if (still_to_post_.contains(period)) return std::nullopt;
  // The period's row and its payroll type's, by key: what a run's
  // read_period() adds (its skips, settlements, loans ended) is the
  // payroll's, and the account of one loan needs none of it.
  Period found;
  found.id = period;
  {
    const std::array<Value, 1> params{period};
    auto rows = db.query(
        "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, tnm.mult_adic, tnm.dias_p "
        "FROM cpr JOIN tnm ON tnm.tipo_nomina = cpr.tipo_nomina WHERE cpr.periodo = $1",
        params);
    if (!rows->next()) throw LoanReadError(fmt::format("the period {:?} does not exist", period));
    const ColumnIndex at{*rows};
    found.payroll_type = rows->text(at["tipo_nomina"]);
    found.cpr = read_cpr(*rows, at);
    found.tnm = read_tnm(*rows, at);
  }
  // Posted: closed, or ending on or before the last closed period of its
  // type, as periods_to_post() has it; asked of the last close alone, which
  // counts none of the payroll's loans.
  const auto closed = last_closed(db, found.payroll_type);
  if (!closed || found.cpr.F_Fin > closed->dates.F_Fin) {
    still_to_post_.insert(period);
    return std::nullopt;
  }

  // The run's record; a posted period never liquidated has none, and
  // cannot be told as its run saw it (the caller refuses it as posted).
  {
    std::vector<std::string_view> columns{"prestamos"};
    for (const auto column : run_digest_columns()) columns.push_back(column);
    const std::array<Value, 1> params{period};
    auto rows = db.query(fmt::format("SELECT {} FROM liquidacion_corrida WHERE periodo = $1",
                                     fmt::join(columns, ", ")),
                         params);
    if (!rows->next()) return std::nullopt;
    if (!runs_.contains(period)) {
      Run run;
      run.payroll_type = found.payroll_type;
      run.whole = rows->is_null(0) || rows->integer(0) <= kPayrollCheckedWhole;
      for (int c = 1; c < static_cast<int>(columns.size()); ++c) run.kept.push_back(rows->text(c));
      runs_.emplace(period, std::move(run));
    }
  }

  PostedLoan kept;
  kept.period = {.code = found.id, .payroll_type = found.payroll_type, .record = found.cpr};
  kept.payroll_type_record = found.tnm;
  std::string entries_digest;
  {
    const auto digested = digested_loan_columns();
    const auto* msp = find_table("msp");
    std::vector<std::string> selected;
    for (const auto column : digested) selected.push_back(fmt::format("m.{}", column));
    const std::array<Value, 2> params{period, n_prestamo};
    auto rows = db.query(
        fmt::format("SELECT p.huella, p.concepto, p.con_saldo, p.saldo_antes, p.f_ult_dscto, "
                    "p.f_ult_int, p.per_i, p.cuota, p.huella_asientos, m.n_prestamo, {} "
                    "FROM contabilizacion p LEFT JOIN msp m ON m.n_prestamo = p.n_prestamo "
                    "WHERE p.periodo = $1 AND p.n_prestamo = $2",
                    fmt::join(selected, ", ")),
        params);
    if (!rows->next()) {
      throw LoanReadError(fmt::format(
          "loan {:?} was not liquidated in period {:?}: the period is posted, and its "
          "liquidation did not take the loan (it was added to the payroll since, or is on "
          "another payroll type)",
          n_prestamo, period));
    }
    if (rows->is_null(9))
      throw LoanChangedError(fmt::format(
          "loan {:?} is no longer in the database; period {:?} liquidated it", n_prestamo, period));
    constexpr int kFirstDigested = 10;
    RowDigest digest;
    for (std::size_t c = 0; c < digested.size(); ++c)
      digest.add(*rows, static_cast<int>(c) + kFirstDigested, msp->find(digested[c])->kind);
    if (digest.hex() != rows->text_view(0))
      throw LoanChangedError(fmt::format(
          "loan {:?}: its row in msp was edited since period {:?} was liquidated (beyond the "
          "last deduction and interest dates, the interest period and the installment, which "
          "the period's posting keeps); its account would not be the run's",
          n_prestamo, period));
    kept.capital_concept = rows->is_null(1) ? std::string{} : rows->text(1);
    kept.balance_row = rows->integer(2) != 0;
    kept.balance = rows->real(3);
    kept.F_Ult_Dscto = read_date(*rows, 4);
    kept.F_Ult_Int = read_date(*rows, 5);
    kept.Per_I = static_cast<host::Long>(rows->integer(6));
    kept.Cuota = rows->real(7);
    entries_digest = rows->is_null(8) ? std::string{} : rows->text(8);
  }

  // The entries, in the run's order, against the digest it kept of them.
  {
    std::vector<std::string_view> columns;
    for (const auto& c : entry_digest_columns()) columns.push_back(c.name);
    const std::array<Value, 2> params{period, n_prestamo};
    auto rows = db.query(fmt::format("SELECT {} FROM liquidacion WHERE periodo = $1 AND "
                                     "n_prestamo = $2 ORDER BY orden",
                                     fmt::join(columns, ", ")),
                         params);
    const ColumnIndex at{*rows};
    const int code = at["concepto"], amount = at["valor"];
    std::uint64_t sum = 0;
    while (rows->next()) {
      sum += entry_hash(*rows);
      kept.entries.push_back({.concept_code = rows->text(code), .amount = rows->real(amount)});
    }
    // A period liquidated before the postings kept a digest of the entries
    // has none to check them by.
    if (!entries_digest.empty() && entries_digest != digest_hex(sum))
      throw LoanChangedError(
          fmt::format("loan {:?}: its entries of period {:?} changed since the liquidation",
                      n_prestamo, period));
  }

  // What the whole payroll read, once per period: what every loan reads
  // always, what is read over the payroll's loans on a small payroll.
  Run& run = runs_.at(period);
  if (!run.checked) {
    if (run.whole) {
      check(run, run_digests(db, period, run.payroll_type));
    } else {
      // Taken as if the run had read no ledger and no class: those two are
      // not compared.
      const RunReads none{.ledger = SetDigest{}, .classes = std::set<std::string, std::less<>>{}};
      check(run, run_digests(db, period, run.payroll_type, none));
    }
    run.checked = true;
  }
  if (!run.for_every_loan.empty())
    throw LoanChangedError(fmt::format(
        "period {:?}: {} changed since its liquidation; its accounts would not be the run's",
        period, fmt::join(run.for_every_loan, ", ")));
  kept.payroll_changes = run.for_some;
  kept.payroll_checked = run.whole;
  return kept;
}

std::vector<std::string> PostedLoanReader::payroll_changes(const std::string& period) {
  Run& run = runs_.at(period);
  if (!run.whole) {
    run.whole = true;
    run.for_some.clear();
    check(run, run_digests(*connection_, period, run.payroll_type));
  }
  return run.for_some;
}

StoredLoan PostedLoanReader::loan(const std::string& n_prestamo) {
  return read_stored_loan(*connection_, n_prestamo);
}

void PostedLoanReader::check(Run& run, const std::vector<RunDigest>& now) {
  for (std::size_t d = 0; d < now.size() && d < run.kept.size(); ++d) {
    if (!run.whole && read_over_the_payroll(now[d].column)) continue;
    if (now[d].value == run.kept[d]) continue;
    auto& into = read_by_every_loan(now[d].column) ? run.for_every_loan : run.for_some;
    if (std::ranges::find(into, now[d].what) == into.end()) into.emplace_back(now[d].what);
  }
}

}  // namespace sqlhost
