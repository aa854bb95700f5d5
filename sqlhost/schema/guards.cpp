// SPDX-License-Identifier: Apache-2.0
// What keeps the entries' and the postings' references: the triggers that
// check every row written outside a run on PostgreSQL, and the set-based
// check a run makes of its own rows.
#include <fmt/format.h>

#include <array>
#include <iterator>

#include "schema/ddl.h"
#include "sqlhost/schema.h"

namespace sqlhost {

namespace {

// Where the entries' references are no constraints (PostgreSQL), triggers
// keep what they kept. A row written into liquidacion, by any role and any
// way (INSERT, UPDATE, COPY, into the table or straight into a partition),
// is checked, and the loan and the period it names are locked until the
// transaction ends, as a reference checks and locks them; nothing a session
// can set turns the check off. A run writes its rows into tables of its own
// that are no partition yet, which no trigger watches, checks them all at
// once where its stores may have rekeyed a loan (check_entry_references),
// and attaches them, which only the owner of the tables may do. A loan or a
// period that entries name can be neither deleted nor rekeyed; those checks
// run once their statement is done, as a reference's would, and find a
// loan's entries period by period along the entries' key, which needs no
// index of its own.
constexpr std::string_view kEntryGuards[] = {
    R"(CREATE OR REPLACE FUNCTION liquidacion_check_names() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM msp WHERE n_prestamo = NEW.n_prestamo AND empleado = NEW.empleado
    FOR KEY SHARE;
  IF NOT FOUND THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'an entry names loan %s of employee %s, which does not exist', NEW.n_prestamo, NEW.empleado);
  END IF;
  PERFORM 1 FROM cpr WHERE periodo = NEW.periodo FOR KEY SHARE;
  IF NOT FOUND THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'an entry names the period %s, which does not exist', NEW.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS liquidacion_names ON liquidacion",
    "CREATE TRIGGER liquidacion_names AFTER INSERT OR UPDATE ON liquidacion FOR EACH ROW "
    "EXECUTE FUNCTION liquidacion_check_names()",
    R"(CREATE OR REPLACE FUNCTION liquidacion_names_loan() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM msp WHERE n_prestamo = OLD.n_prestamo AND empleado = OLD.empleado)
     AND EXISTS (SELECT 1 FROM cpr WHERE EXISTS (SELECT 1 FROM liquidacion
                 WHERE periodo = cpr.periodo AND n_prestamo = OLD.n_prestamo
                 AND empleado = OLD.empleado)) THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'loan %s of employee %s is named by liquidation entries', OLD.n_prestamo, OLD.empleado);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS msp_named_by_entries ON msp",
    "CREATE TRIGGER msp_named_by_entries AFTER DELETE OR UPDATE OF empleado, n_prestamo ON msp "
    "FOR EACH ROW EXECUTE FUNCTION liquidacion_names_loan()",
    R"(CREATE OR REPLACE FUNCTION liquidacion_names_period() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = OLD.periodo)
     AND EXISTS (SELECT 1 FROM liquidacion WHERE periodo = OLD.periodo) THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'period %s is named by liquidation entries', OLD.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS cpr_named_by_entries ON cpr",
    "CREATE TRIGGER cpr_named_by_entries AFTER DELETE OR UPDATE OF periodo ON cpr "
    "FOR EACH ROW EXECUTE FUNCTION liquidacion_names_period()",
};

// The same for the postings, which name their period: a run checks them
// with its entries (check_entry_references).
constexpr std::string_view kPostingGuards[] = {
    R"(CREATE OR REPLACE FUNCTION contabilizacion_check_period() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  PERFORM 1 FROM cpr WHERE periodo = NEW.periodo FOR KEY SHARE;
  IF NOT FOUND THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'a loan posting names the period %s, which does not exist', NEW.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS contabilizacion_period ON contabilizacion",
    "CREATE TRIGGER contabilizacion_period AFTER INSERT OR UPDATE ON contabilizacion FOR EACH ROW "
    "EXECUTE FUNCTION contabilizacion_check_period()",
    R"(CREATE OR REPLACE FUNCTION contabilizacion_names_period() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
  IF NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = OLD.periodo)
     AND EXISTS (SELECT 1 FROM contabilizacion WHERE periodo = OLD.periodo) THEN
    RAISE foreign_key_violation USING MESSAGE = format(
      'period %s is named by loan postings', OLD.periodo);
  END IF;
  RETURN NULL;
END $$)",
    "DROP TRIGGER IF EXISTS cpr_named_by_postings ON cpr",
    "CREATE TRIGGER cpr_named_by_postings AFTER DELETE OR UPDATE OF periodo ON cpr "
    "FOR EACH ROW EXECUTE FUNCTION contabilizacion_names_period()",
};

// The guards read the tables of the schema they were made in, whatever the
// session's search path: a temporary table, which any role may make and
// which a search path finds first, must not stand in for the loans or the
// periods they check.
constexpr std::string_view kGuardsSchemaPinned = R"(DO $$
DECLARE
  guard text;
BEGIN
  FOREACH guard IN ARRAY ARRAY['liquidacion_check_names', 'liquidacion_names_loan',
      'liquidacion_names_period', 'contabilizacion_check_period',
      'contabilizacion_names_period'] LOOP
    EXECUTE format('ALTER FUNCTION %I() SET search_path = %I, pg_temp', guard, current_schema());
  END LOOP;
END $$)";

// The record of who ran what is only added to: any change or removal of
// its rows, by any role (TRUNCATE included), is refused. A role that owns
// the table could drop the triggers; docs/settings.md tells the grant that
// keeps other roles from trying.
constexpr std::string_view kAuditGuards[] = {
    R"(CREATE OR REPLACE FUNCTION auditoria_append_only() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  RAISE insufficient_privilege USING MESSAGE =
    'the audit records (auditoria) are only added to: none is changed or taken away';
END $$)",
    "DROP TRIGGER IF EXISTS auditoria_rows_kept ON auditoria",
    "CREATE TRIGGER auditoria_rows_kept BEFORE UPDATE OR DELETE ON auditoria FOR EACH ROW "
    "EXECUTE FUNCTION auditoria_append_only()",
    "DROP TRIGGER IF EXISTS auditoria_table_kept ON auditoria",
    "CREATE TRIGGER auditoria_table_kept BEFORE TRUNCATE ON auditoria FOR EACH STATEMENT "
    "EXECUTE FUNCTION auditoria_append_only()",
    "DO $$ BEGIN EXECUTE format('ALTER FUNCTION auditoria_append_only() SET search_path = %I, "
    "pg_temp', current_schema()); END $$",
};

}  // namespace

std::vector<std::string> audit_guards() {
  return {std::begin(kAuditGuards), std::end(kAuditGuards)};
}

std::span<const std::string_view> entry_guards() { return kEntryGuards; }

std::span<const std::string_view> posting_guards() { return kPostingGuards; }

std::vector<std::string> all_guards() {
  std::vector<std::string> statements{std::begin(kEntryGuards), std::end(kEntryGuards)};
  statements.insert(statements.end(), std::begin(kPostingGuards), std::end(kPostingGuards));
  statements.emplace_back(kGuardsSchemaPinned);
  return statements;
}

void check_entry_references(Connection& connection, std::string_view period,
                            const PeriodRows& rows) {
  const std::array<Value, 1> params{std::string{period}};
  // A table of the period's alone is read whole and with no LIMIT: either
  // would lead the planner, which knows nothing yet of a table made in this
  // transaction, to look the loans up one by one instead of hashing them.
  constexpr std::string_view kNoLoan =
      "NOT EXISTS (SELECT 1 FROM msp m "
      "WHERE m.n_prestamo = l.n_prestamo AND m.empleado = l.empleado)";
  auto stray =
      rows.period_alone
          ? connection.query(fmt::format("SELECT l.n_prestamo, l.empleado FROM {} l WHERE {}",
                                         rows.entries, kNoLoan))
          : connection.query(fmt::format("SELECT l.n_prestamo, l.empleado FROM {} l "
                                         "WHERE l.periodo = $1 AND {} LIMIT 1",
                                         rows.entries, kNoLoan),
                             params);
  if (stray->next())
    throw DbError(fmt::format("an entry names loan {} of employee {}, which does not exist",
                              stray->text(0), stray->text(1)));
  auto periods =
      connection.query(fmt::format("SELECT count(*) FROM {} WHERE periodo = $1 "
                                   "AND NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = $1)",
                                   rows.entries),
                       params);
  if (periods->next() && periods->integer(0) > 0)
    throw DbError(fmt::format("entries name the period {}, which does not exist", period));
  auto posted =
      connection.query(fmt::format("SELECT count(*) FROM {} WHERE periodo = $1 "
                                   "AND NOT EXISTS (SELECT 1 FROM cpr WHERE periodo = $1)",
                                   rows.postings),
                       params);
  if (posted->next() && posted->integer(0) > 0)
    throw DbError(fmt::format("loan postings name the period {}, which does not exist", period));
}

bool loan_stores_may_rekey(Connection& connection) {
  // A table that inherits from msp has its rows updated with it, by its own
  // triggers and rules: any such table counts as one.
  auto found = connection.query(
      "SELECT (EXISTS (SELECT 1 FROM pg_trigger WHERE tgrelid = 'msp'::regclass "
      "AND NOT tgisinternal AND tgname <> 'msp_named_by_entries') "
      "OR EXISTS (SELECT 1 FROM pg_rewrite WHERE ev_class = 'msp'::regclass) "
      "OR EXISTS (SELECT 1 FROM pg_inherits WHERE inhparent = 'msp'::regclass))::int");
  return !found->next() || found->integer(0) != 0;
}

}  // namespace sqlhost
