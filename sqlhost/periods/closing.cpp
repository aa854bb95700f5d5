// SPDX-License-Identifier: Apache-2.0
// Closing a period posts its last liquidation; reopening the last closed
// period of a payroll type undoes that. Both work from the rows the
// liquidation kept (contabilizacion): every loan in a handful of statements
// over the whole payroll, so that closing a payroll costs no more than
// writing it once, whatever its size, and memory stays flat. A close reads
// what it checks, the postings in one pass, on connections of their own
// while it writes.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "engine/dialect.h"
#include "host/text.h"
#include "period/period.h"
#include "period/period_rules.h"
#include "period/period_tables.h"
#include "period/run_digest.h"
#include "rows/record_io.h"
#include "sqlhost/liquidation.h"
#include "sqlhost/periods.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// Loans named in a refusal: enough to see what happened, not the payroll.
constexpr int kLoansShown = 5;

std::string iso(host::DaySerial serial) { return host::format_iso_date(serial); }

// `a` and `b` differ, a missing value (NULL) being a value of its own:
// true when they differ, and false or NULL (which a WHERE and a CASE take
// as false) when they do not. Written out because the engines spell the
// null-safe comparison differently.
std::string differ(std::string_view a, std::string_view b) {
  return fmt::format(
      "({0} <> {1} OR ({0} IS NULL AND {1} IS NOT NULL) OR "
      "({0} IS NOT NULL AND {1} IS NULL))",
      a, b);
}

// One thing a loan must still hold: `expected` (the value kept in
// contabilizacion p) against `now` (in msp m or saldo s).
struct LoanCheck {
  std::string label;  // what it is, in a message
  std::string expected, now;
  Kind kind;
  std::string differs;  // the condition under which the loan fails it
};

std::string shown(const Rows& rows, int column, Kind kind) {
  if (rows.is_null(column)) return kind == Kind::kDate ? "no date" : "none";
  switch (kind) {
    case Kind::kText:
      return fmt::format("{:?}", rows.text_view(column));
    case Kind::kInteger:
      return fmt::format("{}", rows.integer(column));
    case Kind::kReal:
      return fmt::format("{}", rows.real(column));
    case Kind::kDate:
      return iso(read_date(rows, column));
  }
  return {};
}

const Table& posting_table() { return run_table("contabilizacion"); }

// The loan fields a close writes.
constexpr std::array<std::string_view, 4> kPosted = {"f_ult_dscto", "f_ult_int", "per_i", "cuota"};

Kind kind_of(std::string_view column) { return posting_table().find(column)->kind; }

// What a close needs the database still to hold of each loan, beside its
// row's digest (changed_rows): the fields the close writes, as the
// liquidation left them, and its balance on the capital concept as the
// liquidation read it (a missing balance reads as 0; for a loan that books
// capital, whether the row is there decides between writing it and making
// it).
// Whether closing the period moves a loan's balance: a capital entry
// lowers it, and a period skipped by the clerk adds its interest to it.
constexpr std::string_view kMovesBalance = "(p.capital > 0 OR p.saldo_despues <> p.saldo_antes)";

std::vector<LoanCheck> checks_before_close() {
  std::vector<LoanCheck> checks;
  for (const auto column : kPosted) {
    const auto expected = fmt::format("p.{}", column);
    const auto now = fmt::format("m.{}", column);
    checks.push_back(
        {fmt::format("msp.{}", column), expected, now, kind_of(column), differ(expected, now)});
  }
  checks.push_back({"balance", "p.saldo_antes", "coalesce(s.saldo, 0)", Kind::kReal,
                    differ("p.saldo_antes", "coalesce(s.saldo, 0)")});
  checks.push_back({"balance row", "p.con_saldo", "CASE WHEN s.saldo IS NULL THEN 0 ELSE 1 END",
                    Kind::kInteger,
                    fmt::format("{} AND p.con_saldo <> CASE WHEN s.saldo IS NULL THEN 0 ELSE 1 END",
                                kMovesBalance)});
  return checks;
}

// What a reopen needs the database still to hold: what the close wrote.
// Other columns of a loan may have changed since; a reopen leaves them.
std::vector<LoanCheck> checks_before_reopen() {
  std::vector<LoanCheck> checks;
  for (const auto column : kPosted) {
    const auto expected = fmt::format("p.{}_despues", column);
    const auto now = fmt::format("m.{}", column);
    checks.push_back(
        {fmt::format("msp.{}", column), expected, now, kind_of(column), differ(expected, now)});
  }
  checks.push_back({"balance", "p.saldo_despues", "s.saldo", Kind::kReal,
                    fmt::format("{} AND {}", kMovesBalance, differ("p.saldo_despues", "s.saldo"))});
  return checks;
}

// The period's postings, each with its loan (m) and its balance on its
// capital concept (s), either missing where the database no longer has it.
constexpr std::string_view kPostingsWithLoans =
    "FROM contabilizacion p LEFT JOIN msp m ON m.n_prestamo = p.n_prestamo "
    "LEFT JOIN saldo s ON s.n_prestamo = p.n_prestamo AND s.concepto = p.concepto "
    "WHERE p.periodo = $1";

// The condition under which a loan fails any of `checks`.
std::string fails_any(const std::vector<LoanCheck>& checks) {
  std::vector<std::string> any;
  for (const auto& check : checks) any.push_back(fmt::format("({})", check.differs));
  return fmt::format("({})", fmt::join(any, " OR "));
}

// The loans of the period that fail a check, up to kLoansShown, as lines
// "loan X: balance 800000 at liquidation, 750000 now"; `then` names the
// moment the expected values are from.
std::vector<std::string> failed_checks(Connection& db, const std::string& period,
                                       const std::vector<LoanCheck>& checks,
                                       std::string_view then) {
  std::vector<std::string> selected{"p.n_prestamo", "m.n_prestamo"};
  for (const auto& check : checks) {
    selected.push_back(fmt::format("CASE WHEN {} THEN 1 ELSE 0 END", check.differs));
    selected.push_back(check.expected);
    selected.push_back(check.now);
  }
  const auto sql =
      fmt::format("SELECT {} {} AND {} ORDER BY p.n_prestamo LIMIT {}", fmt::join(selected, ", "),
                  kPostingsWithLoans, fails_any(checks), kLoansShown + 1);
  const std::array<Value, 1> params{period};
  auto rows = db.query(sql, params);
  std::vector<std::string> lines;
  while (rows->next()) {
    if (lines.size() == kLoansShown) {
      lines.emplace_back("and more loans");
      break;
    }
    const auto loan = fmt::format("loan {}", rows->text_view(0));
    if (rows->is_null(1)) {
      lines.push_back(loan + ": no longer in the database");
      continue;
    }
    std::vector<std::string> changes;
    int c = 2;
    for (const auto& check : checks) {
      if (rows->integer(c) != 0) {
        if (check.label == "balance row") {
          changes.push_back(rows->integer(c + 1) != 0
                                ? "its balance row was there at liquidation and is gone now"
                                : "its balance row was made since liquidation");
        } else {
          changes.push_back(fmt::format("{} {} {}, {} now", check.label,
                                        shown(*rows, c + 1, check.kind), then,
                                        shown(*rows, c + 2, check.kind)));
        }
      }
      c += 3;
    }
    lines.push_back(fmt::format("{}: {}", loan, fmt::join(changes, "; ")));
  }
  return lines;
}

// The loans of the payroll type the liquidation did not see.
std::vector<std::string> loans_added(Connection& db, const Period& period) {
  const std::array<Value, 2> params{period.id, period.payroll_type};
  auto rows = db.query(fmt::format("SELECT m.n_prestamo FROM msp m WHERE m.tipo_nomina = $2 AND "
                                   "{} AND NOT EXISTS (SELECT 1 FROM contabilizacion p WHERE "
                                   "p.periodo = $1 AND p.n_prestamo = m.n_prestamo) "
                                   "ORDER BY m.n_prestamo LIMIT {}",
                                   loan_is_active_sql("m"), kLoansShown + 1),
                       params);
  std::vector<std::string> lines;
  while (rows->next()) {
    if (lines.size() == kLoansShown) {
      lines.emplace_back("and more loans added");
      break;
    }
    lines.push_back(
        fmt::format("loan {}: added to the payroll since liquidation", rows->text_view(0)));
  }
  return lines;
}

// What one pass over the period's postings, in loan order, finds of the
// loans they post: all a close needs to know of them, read once.
struct PostingsPass {
  std::size_t loans = 0;           // postings
  std::size_t balances_moved = 0;  // postings that book capital
  std::size_t of_type = 0;         // their loans still of the period's payroll type
  bool checks_failed = false;      // a loan fails one of checks_before_close()
  // The sum of the digests of the loans' entries (run_digest.h), whether
  // one is not a digest at all, and whether one is blank: the period was
  // liquidated before the postings kept them.
  std::uint64_t entries = 0;
  bool entries_unreadable = false;
  bool entries_undigested = false;
  // Loans whose row in msp, but for the fields a close writes, is no longer
  // as the liquidation left it: their digest against the one kept.
  std::vector<std::string> changed;
};

// The planner's figures for the tables a close joins, where it has none:
// for the period's postings, which a run writes into a new partition of
// their own (period/period_tables.h), always; for the loans and balances, in
// a database never sampled since its tables were filled. Without them it
// would take the joins of the postings with the loans and balances to
// touch a few rows, and look each loan up in turn instead of merging the
// tables in the order of their keys. Sampled in transactions of their own,
// so that the close's checks, on connections of their own, plan with what
// was found; nothing but the planner's figures changes. Only the columns
// that the close's statements pick or join rows by are sampled.
void sample_for_the_planner(Connection& db, const std::string& period) {
  if (!db.dialect().partitions_by_period()) return;
  struct Sample {
    std::string table;
    std::string columns;        // the first one tells whether the table has figures
    int statistics_target = 0;  // 0: the server's own
  };
  std::vector<Sample> samples{{"msp", "tipo_nomina, n_prestamo"},
                              {"saldo", "concepto, n_prestamo"}};
  try {
    // Every posting of the partition bears the period's code: a sample of
    // a few hundred rows tells the planner as much as the server's usual
    // 30 000, which on a big period reads as many of its pages (over a
    // second for 600 000 loans).
    samples.push_back({period_partition("contabilizacion", period), "periodo", 1});
  } catch (const DbError&) {
    // No such period: the close refuses it further on.
  }
  for (const auto& sample : samples) {
    const auto first = sample.columns.substr(0, sample.columns.find(','));
    const std::array<Value, 2> params{sample.table, first};
    auto rows = db.query(
        "SELECT to_regclass($1) IS NOT NULL AND NOT EXISTS (SELECT 1 FROM pg_stats WHERE "
        "schemaname = current_schema() AND tablename = $1 AND attname = $2)",
        params);
    if (!rows->next() || rows->text_view(0) != "t") continue;
    // The names are the schema's own, or a period's code in hexadecimal:
    // nothing to quote in them. The target is the transaction's alone.
    db.begin_write();
    Transaction sampling{db};
    if (sample.statistics_target > 0)
      db.execute(fmt::format("SET LOCAL default_statistics_target = {}", sample.statistics_target));
    db.execute(fmt::format("ANALYZE \"{}\" ({})", sample.table, sample.columns));
    sampling.commit();
  }
}

// Reads the period's postings with their loans and balances, in loan order.
PostingsPass read_postings(Connection& db, const Period& period) {
  const auto columns = digested_loan_columns();
  const auto* msp = find_table("msp");
  std::vector<std::string> selected;
  std::vector<Kind> kinds;
  for (const auto column : columns) {
    selected.push_back(fmt::format("m.{}", column));
    kinds.push_back(msp->find(column)->kind);
  }
  // The loan's digested columns follow the posting's five.
  constexpr int kFirstDigested = 5;
  const auto at = [&](std::string_view column) {
    return kFirstDigested + static_cast<int>(std::ranges::find(columns, column) - columns.begin());
  };
  const int loan = at("n_prestamo"), type = at("tipo_nomina");
  const std::array<Value, 1> params{period.id};
  auto rows = db.scan(
      fmt::format("SELECT p.n_prestamo, p.huella, CASE WHEN {} THEN 1 ELSE 0 END, "
                  "CASE WHEN p.capital > 0 THEN 1 ELSE 0 END, p.huella_asientos, {} {} "
                  "ORDER BY p.n_prestamo",
                  fails_any(checks_before_close()), fmt::join(selected, ", "), kPostingsWithLoans),
      params);
  PostingsPass pass;
  while (rows->next()) {
    ++pass.loans;
    if (rows->integer(3) != 0) ++pass.balances_moved;
    if (rows->integer(2) != 0) pass.checks_failed = true;
    if (const auto entries = rows->text_view(4); entries.empty())
      pass.entries_undigested = true;
    else if (const auto bits = digest_bits(entries))
      pass.entries += *bits;
    else
      pass.entries_unreadable = true;
    // A loan no longer in msp fails a check instead.
    if (rows->is_null(loan)) continue;
    if (rows->text_view(type) == period.payroll_type) ++pass.of_type;
    if (pass.changed.size() > kLoansShown) continue;
    RowDigest digest;
    for (std::size_t c = 0; c < kinds.size(); ++c)
      digest.add(*rows, static_cast<int>(c) + kFirstDigested, kinds[c]);
    if (digest.hex() == rows->text_view(1)) continue;
    if (pass.changed.size() == kLoansShown)
      pass.changed.emplace_back("and more loans changed");
    else
      pass.changed.push_back(
          fmt::format("loan {}: its row in msp changed since liquidation", rows->text_view(0)));
  }
  return pass;
}

// The period's entries, each of entry_digest_columns(), then a NULL.
std::string entries_sql() {
  std::vector<std::string_view> columns;
  for (const auto& c : entry_digest_columns()) columns.push_back(c.name);
  return fmt::format("SELECT {}, NULL FROM liquidacion WHERE periodo = $1",
                     fmt::join(columns, ", "));
}

// The sum of the hashes of the period's entries, whatever their order: what
// the digests of its loans' entries add up to while the entries are those
// the liquidation wrote.
std::uint64_t entries_digest(Connection& db, const std::string& period) {
  const std::array<Value, 1> params{period};
  auto rows = db.scan(entries_sql(), params);
  std::uint64_t sum = 0;
  while (rows->next()) sum += entry_hash(*rows);
  return sum;
}

// The loans whose entries are not those the liquidation wrote, up to
// kLoansShown: the period's entries and its postings read together, loan
// by loan, each loan's entries against its posting's digest of them. A
// loan with entries and no posting has entries the run did not write.
std::vector<std::string> changed_entries(Connection& db, const std::string& period) {
  // The postings' rows have NULL for each entry column and their digest
  // last, where an entry has NULL.
  std::vector<std::string_view> nulls(entry_digest_columns().size() - 1, "NULL");
  const auto sql = fmt::format(
      "{} UNION ALL SELECT n_prestamo, {}, huella_asientos FROM contabilizacion WHERE "
      "periodo = $1 ORDER BY 1",
      entries_sql(), fmt::join(nulls, ", "));
  const std::array<Value, 1> params{period};
  auto rows = db.scan(sql, params);
  const int kept_column = static_cast<int>(entry_digest_columns().size());
  const auto none = digest_hex(0);
  std::vector<std::string> lines;
  struct Loan {
    std::string number;
    std::optional<std::string> kept;  // none: the loan has no posting
    std::uint64_t found = 0;
    bool has_entries = false;
  } loan;
  const auto settle = [&] {
    if (loan.number.empty() || (loan.kept && *loan.kept == digest_hex(loan.found))) return;
    if (lines.size() > kLoansShown) return;
    if (lines.size() == kLoansShown) {
      lines.emplace_back("and more loans whose entries changed");
      return;
    }
    const auto* what = !loan.kept ? "entries added since liquidation, which did not liquidate it"
                       : *loan.kept == none ? "entries added since liquidation, which wrote it none"
                       : !loan.has_entries && digest_bits(*loan.kept)
                           ? "its entries were deleted since liquidation"
                           : "its entries changed since liquidation";
    lines.push_back(fmt::format("loan {}: {}", loan.number, what));
  };
  while (rows->next()) {
    if (rows->text_view(0) != loan.number) {
      settle();
      loan = {.number = rows->text(0), .kept = std::nullopt};
    }
    if (rows->is_null(kept_column)) {
      loan.found += entry_hash(*rows);
      loan.has_entries = true;
    } else {
      loan.kept = rows->text(kept_column);
    }
  }
  settle();
  return lines;
}

// What the checks read besides the postings and the entries: the loans of
// the payroll type now, and the digests of what else the liquidation read.
struct AroundPostings {
  std::size_t loans_of_type = 0;
  std::vector<RunDigest> digests;  // in the order of run_digests()
};

AroundPostings read_around_postings(Connection& db, const Period& period) {
  const std::array<Value, 1> params{period.payroll_type};
  // The loans a run of the period takes: those that have not ended.
  auto rows = db.query(fmt::format("SELECT count(*) FROM msp WHERE tipo_nomina = $1 AND {}",
                                   loan_is_active_sql("msp")),
                       params);
  rows->next();
  return {.loans_of_type = static_cast<std::size_t>(rows->integer(0)),
          .digests = run_digests(db, period.id, period.payroll_type)};
}

struct RunRow {
  std::string liquidated_at;
  std::vector<std::string> digests;  // in the order of run_digests()
};

std::optional<RunRow> read_run(Connection& db, const std::string& period) {
  std::vector<std::string_view> columns{"liquidada"};
  for (const auto column : run_digest_columns()) columns.push_back(column);
  const std::array<Value, 1> params{period};
  auto rows = db.query(fmt::format("SELECT {} FROM liquidacion_corrida WHERE periodo = $1",
                                   fmt::join(columns, ", ")),
                       params);
  if (!rows->next()) return std::nullopt;
  RunRow run{.liquidated_at = rows->text(0), .digests = {}};
  for (int c = 1; c < rows->column_count(); ++c) run.digests.push_back(rows->text(c));
  return run;
}

bool is_closed(Connection& db, const std::string& period) {
  const std::array<Value, 1> params{period};
  return db.query("SELECT 1 FROM cierre WHERE periodo = $1", params)->next();
}

// The first period of the type, other than `period`, that `condition` (on
// cpr and whether it is closed) picks, or nullopt.
std::optional<std::string> other_period(Connection& db, const Period& period,
                                        std::string_view condition) {
  const std::array<Value, 3> params{period.payroll_type, date_value(period.cpr.F_Ini), period.id};
  auto rows = db.query(
      fmt::format("SELECT cpr.periodo FROM cpr WHERE cpr.tipo_nomina = $1 AND cpr.periodo <> $3 "
                  "AND {} ORDER BY cpr.f_ini, cpr.periodo LIMIT 1",
                  condition),
      params);
  if (!rows->next()) return std::nullopt;
  return rows->text(0);
}

constexpr std::string_view kClosed = "cpr.periodo IN (SELECT periodo FROM cierre)";
constexpr std::string_view kOpen = "cpr.periodo NOT IN (SELECT periodo FROM cierre)";

void check_can_close(Connection& db, const Period& period, const std::optional<RunRow>& run) {
  if (is_closed(db, period.id))
    throw PeriodStateError(fmt::format("period {} is closed already", period.id));
  if (!run)
    throw PeriodStateError(fmt::format(
        "period {} has not been liquidated (by a program that keeps what closing it needs): "
        "liquidate it, then close it",
        period.id));
  if (const auto earlier = other_period(db, period, fmt::format("cpr.f_fin < $2 AND {}", kOpen)))
    throw PeriodStateError(fmt::format(
        "period {} of payroll type {}, before {}, is still open: the periods of a payroll type "
        "close in the order of their dates; close {} first",
        *earlier, period.payroll_type, period.id, *earlier));
  if (const auto later = other_period(db, period, fmt::format("cpr.f_ini > $2 AND {}", kClosed)))
    throw PeriodStateError(fmt::format(
        "period {} of payroll type {}, after {}, is closed already: the periods of a payroll "
        "type close in the order of their dates",
        *later, period.payroll_type, period.id));
}

// The payments recorded on the period's loans since its liquidation, up to
// kLoansShown, as lines: each lowered a balance the liquidation read. Times
// are kept to the second: a payment of the liquidation's own second counts
// when its loan's balance is no longer the one the liquidation read.
std::vector<std::string> payments_since(Connection& db, const std::string& period,
                                        const std::string& liquidated_at) {
  const std::array<Value, 2> params{period, liquidated_at};
  auto rows = db.query(
      fmt::format("SELECT g.n_prestamo, g.valor, g.fecha FROM prestamo_pago g "
                  "JOIN contabilizacion p ON p.periodo = $1 AND p.n_prestamo = g.n_prestamo "
                  "LEFT JOIN saldo s ON s.n_prestamo = p.n_prestamo AND s.concepto = p.concepto "
                  "WHERE g.registrado > $2 OR (g.registrado = $2 AND {}) "
                  "ORDER BY g.n_prestamo, g.orden LIMIT {}",
                  differ("p.saldo_antes", "coalesce(s.saldo, 0)"), kLoansShown + 1),
      params);
  std::vector<std::string> lines;
  while (rows->next()) {
    if (lines.size() == kLoansShown) {
      lines.emplace_back("and more payments");
      break;
    }
    lines.push_back(fmt::format("loan {}: a payment of {} dated {} was recorded since liquidation",
                                rows->text_view(0), rows->real(1), iso(read_date(*rows, 2))));
  }
  return lines;
}

// Throws StalePeriodError, naming every change, if the database no longer
// holds what the liquidation read or its entries are not those it wrote,
// from what was read of it (`entries`: entries_digest()); the loans that
// fail a check, those added and those whose entries differ are found again
// on `db`, where the postings were read.
void check_unchanged_since_liquidation(Connection& db, const Period& period, const RunRow& run,
                                       const PostingsPass& pass, const AroundPostings& around,
                                       std::uint64_t entries) {
  // Without the digests of its entries, nothing tells whether the entries
  // are still what the payroll deducted: a run writes them again, the same
  // if nothing changed, and closing can follow.
  if (pass.entries_undigested)
    throw PeriodStateError(fmt::format(
        "period {} was liquidated on {} by an earlier version of the program, which kept no "
        "digest of its entries to check them against: liquidate it again, then close it",
        period.id, run.liquidated_at));
  std::vector<std::string> changes;
  for (std::size_t i = 0; i < around.digests.size(); ++i) {
    if (around.digests[i].value != run.digests.at(i))
      changes.push_back(fmt::format("{} changed", around.digests[i].what));
  }
  if (pass.checks_failed) {
    for (auto& line : failed_checks(db, period.id, checks_before_close(), "at liquidation"))
      changes.push_back(std::move(line));
  }
  changes.insert(changes.end(), pass.changed.begin(), pass.changed.end());
  if (pass.entries_unreadable || pass.entries != entries) {
    for (auto& line : changed_entries(db, period.id)) changes.push_back(std::move(line));
  }
  for (auto& line : payments_since(db, period.id, run.liquidated_at))
    changes.push_back(std::move(line));
  // Every loan of the type the liquidation saw is among its postings: any
  // other loan of the type now was added since.
  if (around.loans_of_type > pass.of_type) {
    for (auto& line : loans_added(db, period)) changes.push_back(std::move(line));
  }
  if (changes.empty()) return;
  throw StalePeriodError(fmt::format(
      "period {} was liquidated on {}, and the database has changed since:\n  {}\nliquidate the "
      "period again, then close it",
      period.id, run.liquidated_at, fmt::join(changes, "\n  ")));
}

std::size_t count_postings(Connection& db, const std::string& period, std::string_view which) {
  const std::array<Value, 1> params{period};
  auto rows = db.query(
      fmt::format("SELECT count(*) FROM contabilizacion WHERE periodo = $1{}", which), params);
  rows->next();
  return static_cast<std::size_t>(rows->integer(0));
}

// The statement that sets the posted loan fields of every loan of the period
// to the columns of contabilizacion named by `suffix` ("_despues": as posted;
// "": as before the close), leaving alone the loans that hold them already.
std::string set_posted_fields(std::string_view suffix) {
  std::vector<std::string> sets, same;
  for (const auto column : kPosted) {
    sets.push_back(fmt::format("{0} = p.{0}{1}", column, suffix));
    same.push_back(differ(fmt::format("msp.{}", column), fmt::format("p.{}{}", column, suffix)));
  }
  return fmt::format(
      "UPDATE msp SET {} FROM contabilizacion p WHERE p.periodo = $1 AND "
      "msp.n_prestamo = p.n_prestamo AND ({})",
      fmt::join(sets, ", "), fmt::join(same, " OR "));
}

// A close or a reopen: the period locked against its runs, and one write
// transaction over it.
class PeriodWrite {
 public:
  PeriodWrite(const std::string& db, const std::string& period) : db_{open_database(db)} {
    require_schema(*db_);
    // As a run of the period does (period/period.h): no run of it goes on
    // meanwhile, and its row stays locked to the end.
    wait_for_other_runs(*db_, period);
    sample_for_the_planner(*db_, period);
    db_->begin_write();
    transaction_.emplace(*db_);
    period_ = read_period(*db_, period);
  }

  Connection& db() { return *db_; }
  const Period& period() const { return period_; }
  void commit(const std::function<void()>& committing) {
    if (committing) committing();
    transaction_->commit();
  }

 private:
  std::unique_ptr<Connection> db_;
  std::optional<Transaction> transaction_;
  Period period_;
};

// A connection that reads `db` in `snapshot` (Connection::share_snapshot).
std::unique_ptr<Connection> open_reader(const std::string& db, const std::string& snapshot) {
  auto reader = open_database(db);
  reader->begin_snapshot(snapshot);
  return reader;
}

// Writes what closing the period posts to its loans: the rules of posting
// were applied at liquidation (PostingWriter), loan by loan; here the values
// they gave are written, all at once.
void post_loans(Connection& db, const std::string& period) {
  // The loans and balances are written in the order of their keys, which
  // is the postings' order too, by merging the two: a hash join would write
  // them in the order of its batches, going over every page of the tables
  // again for each batch once they outgrow the server's buffers. (The
  // setting lasts as long as the close's transaction, which joins nothing
  // after these.)
  if (db.engine() == Engine::kPostgres) db.execute("SET LOCAL enable_hashjoin = off");
  const std::array<Value, 1> params{period};
  db.execute(set_posted_fields("_despues"), params);
  // Only a capital entry, or a skipped period's interest, moves a balance;
  // a loan that booked capital without a balance row gets one, below 0 (an
  // overpayment shows rather than hides).
  db.execute(fmt::format("UPDATE saldo SET saldo = p.saldo_despues FROM contabilizacion p WHERE "
                         "p.periodo = $1 AND {} AND saldo.n_prestamo = p.n_prestamo AND "
                         "saldo.concepto = p.concepto",
                         kMovesBalance),
             params);
  db.execute(fmt::format("INSERT INTO saldo (n_prestamo, concepto, saldo) SELECT p.n_prestamo, "
                         "p.concepto, p.saldo_despues FROM contabilizacion p WHERE p.periodo = $1 "
                         "AND {} AND p.con_saldo = 0",
                         kMovesBalance),
             params);
}

// The loans settled in the period's run that it paid off end there: the
// runs take them no more. One the run could not take to 0 (the class's
// exempt value, the ledger's movements) stays active with what it owes.
void end_settled_loans(Connection& db, const Period& period) {
  const std::array<Value, 3> params{period.id, date_value(period.cpr.F_Fin), utc_now()};
  db.execute(
      "INSERT INTO prestamo_estado (n_prestamo, estado, fecha, registrado) SELECT p.n_prestamo, "
      "'liquidado', $2, $3 FROM contabilizacion p WHERE p.periodo = $1 AND p.saldo_despues <= 0 "
      "AND EXISTS (SELECT 1 FROM prestamo_cancelacion c WHERE c.n_prestamo = p.n_prestamo AND "
      "c.periodo = p.periodo AND c.modo = 'in' AND c.anulada = 0) AND NOT EXISTS (SELECT 1 FROM "
      "prestamo_estado e WHERE e.n_prestamo = p.n_prestamo)",
      params);
}

}  // namespace

CloseSummary close_period(const std::string& db, const std::string& period_code,
                          std::string_view program_version,
                          const std::function<void()>& committing) {
  PeriodWrite write{db, period_code};
  auto& c = write.db();
  const auto& period = write.period();
  const auto run = read_run(c, period.id);
  check_can_close(c, period, run);

  // The checks read the database as the close found it while this
  // connection writes, on three of their own (the postings with their loans
  // and balances on one, the entries on another, the rest on the third) in
  // the close's snapshot: they take as long as the writes, and a refusal
  // rolls the writes back. The snapshot is taken up before the first
  // write, which, should it fail, ends the close's transaction and the
  // snapshot with it; the readers are opened side by side, each waiting on
  // the server at once.
  const auto snapshot = c.share_snapshot();
  std::array<std::future<std::unique_ptr<Connection>>, 3> opening;
  for (auto& reader : opening)
    reader = std::async(std::launch::async, [&] { return open_reader(db, snapshot); });
  auto postings_reader = opening[0].get();
  auto entries_reader = opening[1].get();
  auto other_reader = opening[2].get();
  auto postings =
      std::async(std::launch::async, [&] { return read_postings(*postings_reader, period); });
  auto entries =
      std::async(std::launch::async, [&] { return entries_digest(*entries_reader, period.id); });
  auto around =
      std::async(std::launch::async, [&] { return read_around_postings(*other_reader, period); });
  std::exception_ptr failed;
  try {
    post_loans(c, period.id);
    end_settled_loans(c, period);
  } catch (...) {
    failed = std::current_exception();
  }
  // A change since the liquidation is told before any failure of the
  // writes, which it may well be the cause of.
  const auto pass = postings.get();
  check_unchanged_since_liquidation(*postings_reader, period, *run, pass, around.get(),
                                    entries.get());
  if (failed) std::rethrow_exception(failed);
  // The readers' transactions end before the close commits: on SQLite, a
  // reader left behind would keep the commit from moving the log into the
  // database.
  postings_reader.reset();
  entries_reader.reset();
  other_reader.reset();

  CloseSummary summary{.period = period.id,
                       .loans = pass.loans,
                       .balances_moved = pass.balances_moved,
                       .closed_at = utc_now()};
  const std::array<Value, 3> closed{period.id, summary.closed_at, std::string{program_version}};
  c.execute("INSERT INTO cierre (periodo, cerrado, version) VALUES ($1, $2, $3)", closed);
  write.commit(committing);
  return summary;
}

ReopenSummary reopen_period(const std::string& db, const std::string& period_code,
                            const std::function<void()>& committing) {
  PeriodWrite write{db, period_code};
  auto& c = write.db();
  const auto& period = write.period();
  if (!is_closed(c, period.id))
    throw PeriodStateError(fmt::format("period {} is not closed", period.id));
  const auto last = last_closed(c, period.payroll_type);
  if (last && last->code != period.id)
    throw PeriodStateError(fmt::format(
        "period {} is not the last closed period of payroll type {}: {} is; reopen it first",
        period.id, period.payroll_type, last->code));
  if (const auto lines = failed_checks(c, period.id, checks_before_reopen(), "as closed");
      !lines.empty()) {
    throw StalePeriodError(fmt::format(
        "the loans of period {} no longer hold what closing it wrote, and reopening it would "
        "undo those changes:\n  {}\nput them back as closed before reopening the period",
        period.id, fmt::join(lines, "\n  ")));
  }

  const std::array<Value, 1> params{period.id};
  c.execute(set_posted_fields(""), params);
  c.execute(fmt::format("UPDATE saldo SET saldo = p.saldo_antes FROM contabilizacion p WHERE "
                        "p.periodo = $1 AND {} AND p.con_saldo = 1 AND saldo.n_prestamo = "
                        "p.n_prestamo AND saldo.concepto = p.concepto",
                        kMovesBalance),
            params);
  c.execute(fmt::format("DELETE FROM saldo WHERE EXISTS (SELECT 1 FROM contabilizacion p WHERE "
                        "p.periodo = $1 AND {} AND p.con_saldo = 0 AND p.n_prestamo = "
                        "saldo.n_prestamo AND p.concepto = saldo.concepto)",
                        kMovesBalance),
            params);
  // The loans its close settled are active again, owing what they owed.
  c.execute(
      "DELETE FROM prestamo_estado WHERE estado = 'liquidado' AND n_prestamo IN (SELECT "
      "c.n_prestamo FROM prestamo_cancelacion c WHERE c.periodo = $1 AND c.modo = 'in' AND "
      "c.anulada = 0)",
      params);
  c.execute("DELETE FROM cierre WHERE periodo = $1", params);
  ReopenSummary summary{.period = period.id, .loans = count_postings(c, period.id, "")};
  write.commit(committing);
  return summary;
}

}  // namespace sqlhost
