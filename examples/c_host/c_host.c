/* SPDX-License-Identifier: Apache-2.0 */
/*
 * A payroll engine of its own, in C, liquidating a period through the
 * procedure's C interface.
 *
 *   c_host [--threads N] DB PERIOD
 *
 * DB is a payroll database in SQLite (tavek init --db DB --demo makes one).
 * The engine reads the period, its payroll type, the loans of that payroll
 * and their classes, the run parameters, the concept variables and the
 * balances into arrays; runs the procedure for each loan on N threads
 * (4 by default), each with a connection of its own for the ledger
 * statements; then, in one transaction, replaces the period's entries in
 * the table liquidacion and stores the loans whose installment the procedure
 * computed, and prints the entries as "empleado,n_prestamo,concepto,valor".
 *
 * The ledger statement is data: it runs on SQLite as the procedure wrote
 * it, inside an outer SELECT that fixes the order of movements of one day.
 * A failed statement ends the run with nothing written, as no one is there
 * to answer the stop message.
 */
#define _POSIX_C_SOURCE 200809L /* threads, strnlen */

#include <pthread.h>
#include <sqlite3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <tavek/tavek.h>

/* Size of each loan's entry buffer; append_entries refuses a batch that would pass it. */
#define MAX_ENTRIES 8 /* a call appends at most three */

/* --- Dates: day serials and ISO texts ----------------------------------- */

/* The serial of 1970-01-01; 0001-01-01 is day 1. */
#define UNIX_EPOCH_SERIAL 719163

/* Days from 1970-01-01 in the Gregorian calendar, negative before it. Years are taken to begin in
   March, which puts the leap day last, and are grouped in eras of 400 years, which have 146097
   days each. For 1970-01-01: year 1969, era 4, year 369 of the era, day 306 of the year, and
   584388 + 135080 - 719468 = 0. */
static long days_from_civil(long y, long m, long d) {
  /* January and February belong to the year that began the March before. */
  y -= m <= 2;
  /* C division cuts toward zero, so negative years are shifted first to round down: year -1 falls
     in era -1, not 0. */
  const long era = (y >= 0 ? y : y - 399) / 400;
  const long yoe = y - era * 400;
  /* Day of the year from 1 March as 0. The factor 153 / 5 follows the 31 and 30 day pattern of the
     months: 1 January is month 10, (1530 + 2) / 5 = 306. */
  const long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  /* 719468 is the number of days from 1 March of year 0 to 1970-01-01. */
  return era * 146097 + doe - 719468;
}

/* The inverse of days_from_civil, with the same March years: day 0 gives day 135080 of era 4, year
   369, day 306, and so 1970-01-01. Both functions must keep the same constants. */
static void civil_from_days(long z, long* y, long* m, long* d) {
  z += 719468;
  const long era = (z >= 0 ? z : z - 146096) / 146097;
  const long doe = z - era * 146097;
  /* Takes out the leap days before dividing by 365. The last term matters on the final day of an
     era only: for 146096 it gives 145999 / 365 = 399, where 146000 would give year 400. */
  const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const long mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

/* A column holding 'YYYY-MM-DD' or NULL (no date: serial 0). */
static tavek_day_serial column_date(sqlite3_stmt* row, int column) {
  const char* text = (const char*)sqlite3_column_text(row, column);
  int y, m, d;
  /* Text that does not yield three numbers counts as no date, like NULL. What follows the day is
     not read. */
  if (text == NULL || sscanf(text, "%4d-%2d-%2d", &y, &m, &d) != 3) return 0;
  /* Moves the count to the procedure's serials: 2024-02-01 is day 19754 from 1970 and serial
     738917. */
  return (tavek_day_serial)(days_from_civil(y, m, d) + UNIX_EPOCH_SERIAL);
}

/* The counterpart of column_date: serial 0 goes back as NULL, so a loan without a date still has
   none after a read and a write. */
static void bind_date(sqlite3_stmt* statement, int index, tavek_day_serial serial) {
  long y, m, d;
  char text[32];
  if (serial <= 0) {
    sqlite3_bind_null(statement, index);
    return;
  }
  civil_from_days((long)serial - UNIX_EPOCH_SERIAL, &y, &m, &d);
  snprintf(text, sizeof text, "%04ld-%02ld-%02ld", y, m, d);
  /* SQLite takes its own copy, since text is gone when this function returns, before the statement
     is stepped. */
  sqlite3_bind_text(statement, index, text, -1, SQLITE_TRANSIENT);
}

/* A text column into a fixed field: cut to the field, NULL as empty. */
static void column_text(sqlite3_stmt* row, int column, char* field, size_t size) {
  const char* text = (const char*)sqlite3_column_text(row, column);
  /* Copied at once, because SQLite's text lasts only until the next step. The field ends in a zero
     byte even when the text was cut. */
  snprintf(field, size, "%s", text ? text : "");
}

/* The caller frees the copy. The text must not be NULL; the result is NULL when memory runs out. */
static char* copy_text(const char* text) {
  const size_t size = strlen(text) + 1;
  char* copy = malloc(size);
  if (copy != NULL) memcpy(copy, text, size);
  return copy;
}

/* --- The engine's own tables, in arrays --------------------------------- */

typedef struct named_value {
  char* key1; /* payroll type, concept code or loan number */
  char* key2; /* parameter, variable or concept code */
  char* text;
  /* The same column as text, read as a number; balance uses this one, give_text the other. */
  double amount;
} named_value;

/* Owns its rows and their texts until free_table. The capacity is known only inside load_table, so
   a table does not grow after loading. */
typedef struct table {
  named_value* rows;
  size_t count;
} table;

/* One loan's records going in and its results coming out. A single thread works on each, so the
   results need no lock, and they stay in memory until the main thread writes them. */
typedef struct loan_run {
  tavek_loan records;
  tavek_entry entries[MAX_ENTRIES];
  size_t entry_count;
  /* Set by store_loan; write_results updates the loan's row only when it is 1, and only then does
     store hold a loan. */
  int stored;
  tavek_msp store;
} loan_run;

/* Filled by the main thread before the others start. After that the threads only read it, apart
   from the loan_run each is working on. */
typedef struct payroll {
  const char* db_path;
  char period[16];
  char payroll_type[8];
  table parameters, variables, balances;
  loan_run* loans;
  size_t loan_count;
} payroll;

/* The rows of `sql`, each row's first two columns as keys and the third as
 * text and amount. */
static int load_table(sqlite3* db, const char* sql, table* into) {
  sqlite3_stmt* rows;
  size_t capacity = 0;
  int rc;
  into->rows = NULL;
  /* Emptied before the query is prepared, so free_table can take the table after a failure as
     well. */
  into->count = 0;
  if (sqlite3_prepare_v2(db, sql, -1, &rows, NULL) != SQLITE_OK) return -1;
  while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
    named_value* v;
    const char* text = (const char*)sqlite3_column_text(rows, 2);
    if (into->count == capacity) {
      /* Room for 16 rows, then 32, 64 and so on, which keeps the number of reallocations low. */
      capacity = capacity ? 2 * capacity : 16;
      v = realloc(into->rows, capacity * sizeof *v);
      /* The old block stays in into->rows, and rc is still SQLITE_ROW, so the function reports
         failure. */
      if (v == NULL) break;
      into->rows = v;
    }
    v = &into->rows[into->count++];
    v->key1 = copy_text((const char*)sqlite3_column_text(rows, 0));
    v->key2 = copy_text((const char*)sqlite3_column_text(rows, 1));
    v->text = text ? copy_text(text) : NULL; /* NULL: the value is not set */
    v->amount = sqlite3_column_double(rows, 2);
  }
  sqlite3_finalize(rows);
  /* Only a result read to its end counts as loaded; a read error or lack of memory gives -1. */
  return rc == SQLITE_DONE ? 0 : -1;
}

/* Frees the contents but not the table itself, which is part of payroll. A value that is not set
   and a table without rows are NULL here, which free accepts. */
static void free_table(table* t) {
  size_t i;
  for (i = 0; i < t->count; ++i) {
    free(t->rows[i].key1);
    free(t->rows[i].key2);
    free(t->rows[i].text);
  }
  free(t->rows);
}

/* Texts compare with trailing blanks ignored. */
static size_t trimmed_length(const char* text) {
  /* Only blanks at the end are left out: "P1  " has length 2, and a blank inside the text counts. */
  size_t n = strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  return n;
}

/* Lengths are compared first, so memcmp stays within both texts: "K001" equals "K001 ", but "P1"
   differs from "P10". */
static int same_text(const char* a, const char* b) {
  const size_t n = trimmed_length(a);
  return n == trimmed_length(b) && memcmp(a, b, n) == 0;
}

/* The first matching row wins. The first key ignores trailing blanks, the second must match
   exactly, letter case included. The row found belongs to the table, and its text may be NULL. */
static const named_value* find(const table* t, const char* key1, const char* key2) {
  size_t i;
  for (i = 0; i < t->count; ++i) {
    if (same_text(t->rows[i].key1, key1) && strcmp(t->rows[i].key2, key2) == 0) return &t->rows[i];
  }
  return NULL;
}

/* --- The host's callbacks ------------------------------------------------ */

/* What one thread's calls work on. */
typedef struct thread_host {
  /* Shared by the threads; the other fields belong to one thread. */
  payroll* pay;
  sqlite3* db; /* the thread's own connection */
  /* Set before each call of the procedure, so that store_loan and append_entries know whose
     results they receive. */
  loan_run* current;
  /* With 4 threads and 10 loans, thread 1 takes loans 1, 5 and 9. No loan is taken twice, so no
     queue or lock is needed. */
  size_t first, step; /* loans first, first + step, ... */
  int failed;
  char failure[512];
} thread_host;

/* The payroll's own text when it has one; else the default the callback's
 * text comes in holding stays. The tables live as long as the run. */
static int give_text(const named_value* found, tavek_text* value) {
  /* A row whose value is NULL is treated like no row: the default stays, and the callback still
     reports success. */
  if (found && found->text) {
    value->text = found->text;
    value->length = strlen(found->text);
  }
  return 0;
}

static int run_parameter(void* user, const char* name, unsigned char option,
                         const char* description, const char* value_type,
                         const char* default_value, tavek_text* value) {
  const thread_host* h = user;
  (void)option;
  (void)description;
  (void)value_type;
  (void)default_value;
  /* Parameters are kept per payroll type, so the type of the period being run is the first key. */
  return give_text(find(&h->pay->parameters, h->pay->payroll_type, name), value);
}

static int concept_variable(void* user, const char* concept_code, const char* create,
                            const char* ask, const char* variable, unsigned char option,
                            tavek_text* value) {
  const thread_host* h = user;
  (void)create;
  (void)ask;
  (void)option;
  return give_text(find(&h->pay->variables, concept_code, variable), value);
}

/* Compares both keys with trailing blanks ignored, where find wants the second one exact. A loan
   without a row for the concept has a balance of 0, which is not a failure. */
static int balance(void* user, const char* loan, const char* concept_code, unsigned char option1,
                   unsigned char option2, unsigned char option3, double* amount) {
  const thread_host* h = user;
  const named_value* found = NULL;
  size_t i;
  (void)option1;
  (void)option2;
  (void)option3;
  for (i = 0; i < h->pay->balances.count && found == NULL; ++i) {
    const named_value* v = &h->pay->balances.rows[i];
    if (same_text(v->key1, loan) && same_text(v->key2, concept_code)) found = v;
  }
  *amount = found ? found->amount : 0;
  return 0;
}

/* The result column named `name` (any letter case), or -1. */
static int column_named(sqlite3_stmt* rows, const char* name) {
  int i;
  for (i = 0; i < sqlite3_column_count(rows); ++i) {
    if (sqlite3_stricmp(sqlite3_column_name(rows, i), name) == 0) return i;
  }
  return -1;
}

/* A column the statement does not return reads as 0, as SQLite also reads a NULL. */
static double column_real(sqlite3_stmt* rows, int column) {
  return column < 0 ? 0 : sqlite3_column_double(rows, column);
}

/* Runs the procedure's statement on the thread's own connection and hands each row on as a
   tavek_lib. Columns are found by name, so their order in the statement does not matter. On
   failure it fills in both texts and returns 1. */
static int ledger(void* user, const char* statement, tavek_ledger_row_fn row, void* context,
                  tavek_ledger_failure* failure) {
  const thread_host* h = user;
  static const char order[] = ") ORDER BY fecha, codigo, referencia, valor, valor_menos";
  /* sizeof order includes the closing zero byte, and the 32 more bytes hold the opening "SELECT *
     FROM (", which takes 15. */
  char* sql = malloc(strlen(statement) + sizeof order + 32);
  sqlite3_stmt* rows = NULL;
  int rc, fecha, codigo, valor, valor_menos, referencia;
  if (sql == NULL) return 1;
  sprintf(sql, "SELECT * FROM (%s%s", statement, order);
  rc = sqlite3_prepare_v2(h->db, sql, -1, &rows, NULL);
  /* The prepared statement keeps what it needs, so the text can go whether or not preparation
     succeeded. */
  free(sql);
  /* The rows fill the LIB record by column name. */
  fecha = column_named(rows, "fecha");
  codigo = column_named(rows, "codigo");
  valor = column_named(rows, "valor");
  valor_menos = column_named(rows, "valor_menos");
  referencia = column_named(rows, "referencia");
  /* A failed preparation skips the loop and keeps its code for the report below. */
  while (rc == SQLITE_OK && (rc = sqlite3_step(rows)) == SQLITE_ROW) {
    tavek_lib lib;
    /* Columns missing from the result leave their fields at 0 or empty, and no value of the row
       before shows through. */
    memset(&lib, 0, sizeof lib);
    if (fecha >= 0) lib.FECHA = column_date(rows, fecha);
    if (codigo >= 0) column_text(rows, codigo, lib.CODIGO, sizeof lib.CODIGO);
    lib.VALOR = column_real(rows, valor);
    lib.VALOR_MENOS = column_real(rows, valor_menos);
    if (referencia >= 0) column_text(rows, referencia, lib.REFERENCIA, sizeof lib.REFERENCIA);
    if (row(context, &lib) != 0) break;
    /* Lets the loop condition take the next step; at the end of the rows rc is left at
       SQLITE_DONE. */
    rc = SQLITE_OK;
  }
  sqlite3_finalize(rows);
  if (rc == SQLITE_DONE || rc == SQLITE_OK) return 0;
  /* error gets the general text of the code, message the connection's own detail. */
  snprintf(failure->error, sizeof failure->error, "%s", sqlite3_errstr(rc));
  snprintf(failure->message, sizeof failure->message, "%s", sqlite3_errmsg(h->db));
  return 1;
}

/* Only keeps a copy: the database is not touched while loans are being run, so a later failure
   leaves nothing to undo. A second call for the same loan would replace the first. */
static int store_loan(void* user, const tavek_msp* loan) {
  thread_host* h = user;
  h->current->store = *loan;
  h->current->stored = 1;
  return 0;
}

static int append_entries(void* user, const tavek_entry* entries, size_t count) {
  thread_host* h = user;
  loan_run* run = h->current;
  /* Written as a subtraction so that a huge count cannot wrap around. With 6 entries held, a batch
     of 3 is refused whole, since only 2 fit. */
  if (count > MAX_ENTRIES - run->entry_count) return 1;
  memcpy(run->entries + run->entry_count, entries, count * sizeof *entries);
  run->entry_count += count;
  return 0;
}

static tavek_stop_answer stop(void* user, const char* message) {
  thread_host* h = user;
  /* Kept so that the procedure's own words reach the final report; liquidate_loans puts its reason
     there only when this is empty. */
  snprintf(h->failure, sizeof h->failure, "%s", message);
  return TAVEK_STOP_END; /* no one to ask: the run ends */
}

/* The body of one thread: it sets up the callbacks, opens its connection and runs its share of the
   loans up to its first failure. Outcomes are left in thread_host, and the thread's return value
   carries nothing. */
static void* liquidate_loans(void* argument) {
  thread_host* h = argument;
  tavek_host host;
  size_t i;
  memset(&host, 0, sizeof host);
  /* Size and interface version tell the library which layout of tavek_host this program was built
     with. */
  host.size = sizeof host;
  host.abi_version = TAVEK_ABI_VERSION;
  host.user = h;
  host.run_parameter = run_parameter;
  host.concept_variable = concept_variable;
  host.balance = balance;
  host.ledger = ledger;
  host.store_loan = store_loan;
  host.append_entries = append_entries;
  host.stop = stop;
  /* Read-only, because the threads only query; the main thread alone writes, after they have
     ended. */
  if (sqlite3_open_v2(h->pay->db_path, &h->db, SQLITE_OPEN_READONLY, NULL) != SQLITE_OK) {
    snprintf(h->failure, sizeof h->failure, "cannot open %s", h->pay->db_path);
    h->failed = 1;
  }
  /* Ends at this thread's first failure. The other threads run on, but main then writes nothing at
     all. */
  for (i = h->first; i < h->pay->loan_count && !h->failed; i += h->step) {
    char reason[512];
    h->current = &h->pay->loans[i];
    if (tavek_run(&host, &h->current->records, reason, sizeof reason) != TAVEK_OK) {
      if (h->failure[0] == '\0') snprintf(h->failure, sizeof h->failure, "%s", reason);
      h->failed = 1;
    }
  }
  /* Also needed after a failed open, as SQLite normally hands out a connection even then. */
  sqlite3_close(h->db);
  return NULL;
}

/* --- Reading and writing the database ----------------------------------- */

static int read_payroll(sqlite3* db, payroll* pay) {
  sqlite3_stmt* rows;
  tavek_cpr cpr;
  tavek_tnm tnm;
  size_t capacity = 0;
  int found, rc;
  if (sqlite3_prepare_v2(db,
                         "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, "
                         "tnm.mult_adic, tnm.dias_p FROM cpr JOIN tnm "
                         "ON tnm.tipo_nomina = cpr.tipo_nomina WHERE cpr.periodo = ?",
                         -1, &rows, NULL) != SQLITE_OK)
    return -1;
  /* The period outlives the statement, so SQLite need not copy it. */
  sqlite3_bind_text(rows, 1, pay->period, -1, SQLITE_STATIC);
  /* One row is read: the period with its payroll type. Without it there is nothing to run, and cpr
     and tnm stay unfilled, so the function returns before they are used. */
  found = sqlite3_step(rows) == SQLITE_ROW;
  if (found) {
    column_text(rows, 0, pay->payroll_type, sizeof pay->payroll_type);
    cpr.F_Ini = column_date(rows, 1);
    cpr.F_Fin = column_date(rows, 2);
    tnm.Div_Adic = sqlite3_column_double(rows, 3);
    tnm.Mult_Adic = sqlite3_column_double(rows, 4);
    tnm.Dias_P = sqlite3_column_double(rows, 5);
  }
  sqlite3_finalize(rows);
  if (!found) return -1;

  if (sqlite3_prepare_v2(db,
                         "SELECT msp.empleado, msp.n_prestamo, msp.f_prestamo, msp.valor, "
                         "msp.plazo, msp.amortizacion, msp.pag_interes, msp.i, msp.per_i, "
                         "msp.per_gr_k, msp.f_ult_dscto, msp.f_ult_int, msp.cuota, "
                         "msp.tasa_adic, msp.calendar, msp.i_r, cmp.cpto_k, cmp.cpto_i, "
                         "cmp.vlr_i_exc, cmp.cpto_adic, cmp.vlr_min_adic "
                         "FROM msp JOIN cmp ON cmp.clase = msp.clase "
                         "WHERE msp.tipo_nomina = ? ORDER BY msp.n_prestamo",
                         -1, &rows, NULL) != SQLITE_OK)
    return -1;
  /* The type comes from the first query, which must therefore run before this one. */
  sqlite3_bind_text(rows, 1, pay->payroll_type, -1, SQLITE_STATIC);
  pay->loans = NULL;
  pay->loan_count = 0;
  while ((rc = sqlite3_step(rows)) == SQLITE_ROW) {
    loan_run* run;
    tavek_msp* m;
    tavek_cmp* c;
    const char* pag;
    /* Growing may move the array, so run is taken anew for each row. The threads keep pointers
       into it, which is sound only because they start after reading is done. */
    if (pay->loan_count == capacity) {
      capacity = capacity ? 2 * capacity : 64;
      run = realloc(pay->loans, capacity * sizeof *run);
      if (run == NULL) break;
      pay->loans = run;
    }
    run = &pay->loans[pay->loan_count++];
    /* realloc does not clear new memory; entry_count and stored must start at 0. */
    memset(run, 0, sizeof *run);
    m = &run->records.MSP;
    c = &run->records.CMP;
    column_text(rows, 0, m->Empleado, sizeof m->Empleado);
    column_text(rows, 1, m->N_Prestamo, sizeof m->N_Prestamo);
    m->F_Prestamo = column_date(rows, 2);
    m->Valor = sqlite3_column_double(rows, 3);
    m->Plazo = sqlite3_column_int(rows, 4);
    m->Amortizacion = sqlite3_column_int(rows, 5);
    pag = (const char*)sqlite3_column_text(rows, 6);
    m->Pag_Interes = pag && pag[0] ? pag[0] : ' '; /* a one-character field: blank when empty */
    m->I = sqlite3_column_double(rows, 7);
    m->Per_I = sqlite3_column_int(rows, 8);
    m->Per_Gr_K = sqlite3_column_int(rows, 9);
    m->F_Ult_Dscto = column_date(rows, 10);
    m->F_Ult_Int = column_date(rows, 11);
    m->Cuota = sqlite3_column_double(rows, 12);
    m->Tasa_Adic = sqlite3_column_double(rows, 13);
    column_text(rows, 14, m->Calendar, sizeof m->Calendar);
    m->I_R = sqlite3_column_double(rows, 15);
    column_text(rows, 16, c->Cpto_K, sizeof c->Cpto_K);
    column_text(rows, 17, c->Cpto_I, sizeof c->Cpto_I);
    c->Vlr_I_Exc = sqlite3_column_double(rows, 18);
    column_text(rows, 19, c->Cpto_Adic, sizeof c->Cpto_Adic);
    c->Vlr_Min_Adic = sqlite3_column_double(rows, 20);
    /* Each loan carries its own copy of the period and the payroll type, so one call needs nothing
       but its records. */
    run->records.CPR = cpr;
    run->records.TNM = tnm;
  }
  sqlite3_finalize(rows);
  /* Also catches the break above, where rc is still SQLITE_ROW. */
  if (rc != SQLITE_DONE) return -1;

  /* Stops at the first table that fails; the later ones stay empty, as main cleared them. */
  if (load_table(db, "SELECT tipo_nomina, nombre, valor FROM parametro", &pay->parameters) ||
      load_table(db, "SELECT concepto, variable, valor FROM variable_concepto", &pay->variables) ||
      load_table(db, "SELECT n_prestamo, concepto, saldo FROM saldo", &pay->balances))
    return -1;
  return 0;
}

static int exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, NULL, NULL, NULL) == SQLITE_OK ? 0 : -1;
}

/* The period's entries replaced and the computed installments stored, in
 * one transaction. */
static int write_results(sqlite3* db, const payroll* pay) {
  sqlite3_stmt *insert = NULL, *store = NULL;
  size_t i, k;
  /* Takes the write lock at the start, so another writer is met here and not halfway through the
     changes. */
  int ok = exec(db, "BEGIN IMMEDIATE") == 0;
  if (ok) {
    sqlite3_stmt* clear;
    /* Clearing the period first lets it be run again without doubling its entries. */
    ok = sqlite3_prepare_v2(db, "DELETE FROM liquidacion WHERE periodo = ?", -1, &clear, NULL) ==
         SQLITE_OK;
    if (ok) {
      sqlite3_bind_text(clear, 1, pay->period, -1, SQLITE_STATIC);
      ok = sqlite3_step(clear) == SQLITE_DONE;
      sqlite3_finalize(clear);
    }
  }
  /* Each step runs only if the ones before it succeeded. Both statements begin as NULL, which
     sqlite3_finalize accepts, so the clean-up below fits each outcome. */
  ok = ok &&
       sqlite3_prepare_v2(db,
                          "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, "
                          "concepto, valor) VALUES (?, ?, ?, ?, ?, ?)",
                          -1, &insert, NULL) == SQLITE_OK &&
       sqlite3_prepare_v2(db,
                          "UPDATE msp SET f_prestamo = ?, valor = ?, plazo = ?, amortizacion = ?, "
                          "pag_interes = ?, i = ?, per_i = ?, per_gr_k = ?, f_ult_dscto = ?, "
                          "f_ult_int = ?, cuota = ?, tasa_adic = ?, calendar = ?, i_r = ? "
                          "WHERE n_prestamo = ?",
                          -1, &store, NULL) == SQLITE_OK;
  for (i = 0; ok && i < pay->loan_count; ++i) {
    const loan_run* run = &pay->loans[i];
    const tavek_msp* s = &run->store;
    for (k = 0; ok && k < run->entry_count; ++k) {
      const tavek_entry* e = &run->entries[k];
      sqlite3_bind_text(insert, 1, pay->period, -1, SQLITE_STATIC);
      sqlite3_bind_text(insert, 2, run->records.MSP.N_Prestamo, -1, SQLITE_STATIC);
      /* Entries are numbered from 1 within each loan, in the order the procedure appended them. */
      sqlite3_bind_int64(insert, 3, (sqlite3_int64)(k + 1));
      sqlite3_bind_text(insert, 4, run->records.MSP.Empleado, -1, SQLITE_STATIC);
      /* The code may fill all four characters without a closing zero byte, so its length is
         limited to 4. */
      sqlite3_bind_text(insert, 5, e->Concepto, (int)strnlen(e->Concepto, 4), SQLITE_STATIC);
      sqlite3_bind_double(insert, 6, tavek_entry_value(e));
      ok = sqlite3_step(insert) == SQLITE_DONE;
      /* Makes the statement ready for new values and another step. */
      sqlite3_reset(insert);
    }
    /* A loan the procedure did not store keeps its row as it was. */
    if (ok && run->stored) {
      /* Undoes the reading rule: a blank goes back as an empty text, so loading and storing do not
         turn one into the other. */
      const char pag[2] = {s->Pag_Interes == ' ' ? '\0' : s->Pag_Interes, '\0'};
      bind_date(store, 1, s->F_Prestamo);
      sqlite3_bind_double(store, 2, s->Valor);
      sqlite3_bind_int(store, 3, s->Plazo);
      sqlite3_bind_int(store, 4, s->Amortizacion);
      /* Copied by SQLite, because pag ends with this block while the binding stays with the
         statement. */
      sqlite3_bind_text(store, 5, pag, -1, SQLITE_TRANSIENT);
      sqlite3_bind_double(store, 6, s->I);
      sqlite3_bind_int(store, 7, s->Per_I);
      sqlite3_bind_int(store, 8, s->Per_Gr_K);
      bind_date(store, 9, s->F_Ult_Dscto);
      bind_date(store, 10, s->F_Ult_Int);
      sqlite3_bind_double(store, 11, s->Cuota);
      sqlite3_bind_double(store, 12, s->Tasa_Adic);
      sqlite3_bind_text(store, 13, s->Calendar, -1, SQLITE_STATIC);
      sqlite3_bind_double(store, 14, s->I_R);
      sqlite3_bind_text(store, 15, s->N_Prestamo, -1, SQLITE_STATIC);
      ok = sqlite3_step(store) == SQLITE_DONE;
      sqlite3_reset(store);
    }
  }
  sqlite3_finalize(insert);
  sqlite3_finalize(store);
  /* The commit can fail too, and its result is the function's. */
  if (ok) return exec(db, "COMMIT");
  exec(db, "ROLLBACK");
  return -1;
}

int main(int argc, char** argv) {
  payroll pay;
  sqlite3* db = NULL;
  thread_host* hosts;
  pthread_t* threads;
  int* started;
  size_t thread_count = 4, t, i, k;
  int status = 0;

  /* The option is taken only in first place and with exactly four arguments; the shift then leaves
     DB and PERIOD at argv[1] and argv[2]. */
  if (argc == 5 && strcmp(argv[1], "--threads") == 0) {
    thread_count = (size_t)strtoul(argv[2], NULL, 10);
    argc -= 2;
    argv += 2;
  }
  /* A thread count that is not a number reads as 0 and ends here with the usage text. */
  if (argc != 3 || thread_count == 0) {
    fprintf(stderr, "usage: c_host [--threads N] DB PERIOD\n");
    return 2;
  }
  /* Leaves the tables and the loan array empty, so freeing them at the end is valid in each case. */
  memset(&pay, 0, sizeof pay);
  pay.db_path = argv[1];
  snprintf(pay.period, sizeof pay.period, "%s", argv[2]);
  /* Checked before a record is handed over, as both sides must agree on the layout of the
     structures. */
  if (tavek_abi_version() != TAVEK_ABI_VERSION) {
    fprintf(stderr, "c_host: the procedure's library is of another interface version\n");
    return 1;
  }
  if (sqlite3_open_v2(pay.db_path, &db, SQLITE_OPEN_READWRITE, NULL) != SQLITE_OK ||
      read_payroll(db, &pay) != 0) {
    fprintf(stderr, "c_host: cannot read the period %s of %s: %s\n", pay.period, pay.db_path,
            sqlite3_errmsg(db));
    sqlite3_close(db);
    return 1;
  }

  /* Zeroed memory gives each host an empty failure text and failed at 0, which liquidate_loans
     relies on. */
  hosts = calloc(thread_count, sizeof *hosts);
  threads = calloc(thread_count, sizeof *threads);
  started = calloc(thread_count, sizeof *started);
  if (hosts == NULL || threads == NULL || started == NULL) {
    fprintf(stderr, "c_host: no memory for %lu threads\n", (unsigned long)thread_count);
    return 1;
  }
  /* Each host is filled in before its thread starts. With more threads than loans, the extra ones
     find nothing to do. */
  for (t = 0; t < thread_count; ++t) {
    hosts[t].pay = &pay;
    hosts[t].first = t;
    hosts[t].step = thread_count;
    /* Remembered because only a thread that was started may be joined. */
    started[t] = pthread_create(&threads[t], NULL, liquidate_loans, &hosts[t]) == 0;
    if (!started[t]) {
      snprintf(hosts[t].failure, sizeof hosts[t].failure, "cannot start thread %lu",
               (unsigned long)t);
      hosts[t].failed = 1;
    }
  }
  /* The results and failure texts are read only after this loop, when no thread writes to them any
     more. */
  for (t = 0; t < thread_count; ++t) {
    if (started[t]) pthread_join(threads[t], NULL);
  }
  /* One message is enough: the failure of the lowest-numbered thread is shown. */
  for (t = 0; t < thread_count; ++t) {
    if (!hosts[t].failed) continue;
    fprintf(stderr, "c_host: %s; nothing was written\n", hosts[t].failure);
    status = 1;
    break;
  }

  /* Reached with status 0 only if no thread failed, which keeps a period from being written in
     part. */
  if (status == 0 && write_results(db, &pay) != 0) {
    fprintf(stderr, "c_host: cannot write the period: %s\n", sqlite3_errmsg(db));
    status = 1;
  }
  /* Printed only once the transaction is committed, so the output shows what the database holds.
     The 17 digits let a reader get back the exact double. */
  for (i = 0; status == 0 && i < pay.loan_count; ++i) {
    const loan_run* run = &pay.loans[i];
    for (k = 0; k < run->entry_count; ++k)
      printf("%s,%s,%.4s,%.17g\n", run->records.MSP.Empleado, run->records.MSP.N_Prestamo,
             run->entries[k].Concepto, tavek_entry_value(&run->entries[k]));
  }

  free(hosts);
  free(threads);
  free(started);
  free(pay.loans);
  free_table(&pay.parameters);
  free_table(&pay.variables);
  free_table(&pay.balances);
  sqlite3_close(db);
  return status;
}
