/* SPDX-License-Identifier: Apache-2.0 */
/*
 * tavek: the loan-deduction procedure TAVEK for payroll engines written in C
 * or in any language that can call C.
 *
 * The engine keeps its loans, classes, periods and payroll types itself. For
 * each loan of the period it fills a tavek_loan with the loan's records and
 * calls tavek_run with a tavek_host: a table of functions through which the
 * procedure asks for what it needs (run parameters, concept variables, the
 * loan's balance, its ledger) and hands back what it does (the entries of
 * the period, the loan record with its new installment, the trace lines).
 *
 * Texts: every text passed to a callback is NUL-terminated and lives until
 * the callback returns. A callback that gives a text back points the
 * tavek_text it is handed at the text: `length` characters at `text`, no
 * terminator needed, owned by the host. The text must stay valid until the
 * library makes its next callback on that thread or tavek_run returns,
 * whichever comes first; the library has copied it by then. So a host may
 * answer from its own records, from a buffer of the thread that each
 * callback overwrites, or with a text it was handed. The tavek_text comes in
 * holding the default (the run parameter's default_value, the concept
 * variable's `create`, the library's own SQL literal): a callback with no
 * value of its own returns 0 and leaves it as it is.
 *
 * Dates are day serials: the proleptic Gregorian ordinal, 0001-01-01 being
 * day 1; a serial of 0 or below holds no date.
 *
 * Failures: a callback that returns a failure ends the call with
 * TAVEK_FAILED and a message that names the callback, except the ledger
 * statement: a failed statement is shown to the host's stop callback, as the
 * procedure's own rules say, and the loan goes on with no ledger rows (or
 * the call ends with TAVEK_ENDED when the answer is to end). No C++
 * exception and no signal leaves tavek_run. Callbacks must return normally:
 * they must not throw, nor longjmp out of the call.
 *
 * Thread-safety: tavek_run works on the calling thread. Any number of
 * threads may call it at once, each with its own tavek_loan; the procedure
 * keeps nothing between calls and shares nothing between threads. The
 * callbacks of a call run on the thread of that call. The entries of a call
 * go to the host's append_entries in one batch, with no lock: a host whose
 * calls on different threads file into one shared queue serialises the
 * batches itself, or gives each thread a queue of its own.
 */
#ifndef TAVEK_TAVEK_H
#define TAVEK_TAVEK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The version of this interface: of the records, the host table and the
 * calls. tavek_abi_version() gives the version of the library loaded; a host
 * built against this header sets TAVEK_ABI_VERSION and the table's size in
 * tavek_host. The library's SONAME carries it (libtavek.so.2), and the build
 * takes it from this line alone. */
#define TAVEK_ABI_VERSION 2

/* In C++, the library's functions throw nothing. */
#ifdef __cplusplus
#define TAVEK_NOEXCEPT noexcept
#else
#define TAVEK_NOEXCEPT
#endif

/* Capacities of the text fields, in characters; each field holds one more
 * byte for its terminator. */
#define TAVEK_EMPLEADO_CHARS 20
#define TAVEK_N_PRESTAMO_CHARS 20
#define TAVEK_CALENDAR_CHARS 4
#define TAVEK_CPTO_K_CHARS 9
#define TAVEK_CPTO_I_CHARS 4
#define TAVEK_CPTO_ADIC_CHARS 12
#define TAVEK_CODIGO_CHARS 6
#define TAVEK_REFERENCIA_CHARS 40
/* A trace line: blank-padded to this width, with no terminator. */
#define TAVEK_TRACE_LINE_CHARS 1500

typedef int32_t tavek_day_serial;

/* A text a callback gives back: `length` characters at `text`, which the
 * host owns (see Texts above). `text` may be NULL when `length` is 0; a
 * NULL text of any other length fails the callback. */
typedef struct tavek_text {
  const char* text;
  size_t length;
} tavek_text;

/* MSP: one loan of one employee. */
typedef struct tavek_msp {
  char Empleado[TAVEK_EMPLEADO_CHARS + 1];     /* employee code */
  char N_Prestamo[TAVEK_N_PRESTAMO_CHARS + 1]; /* loan number */
  tavek_day_serial F_Prestamo;                 /* date the loan starts */
  double Valor;                                /* amount lent */
  int32_t Plazo;                               /* term, in days */
  int32_t Amortizacion;                        /* days between two installments */
  char Pag_Interes;                            /* 'A' or 'V' lets interest be computed */
  double I;                                    /* yearly interest rate, percent */
  int32_t Per_I;                               /* interest period, in days */
  int32_t Per_Gr_K;                            /* grace on capital, in days */
  tavek_day_serial F_Ult_Dscto;                /* last installment deducted */
  tavek_day_serial F_Ult_Int;                  /* interest charged up to this date */
  double Cuota;                                /* installment; 0 or less: not computed yet */
  double Tasa_Adic;                            /* surcharge rate, percent */
  char Calendar[TAVEK_CALENDAR_CHARS + 1];     /* "J" actual days, "C" period days, else 30/360 */
  double I_R;                                  /* rate per period as a fraction */
} tavek_msp;

/* CMP: the loan class. */
typedef struct tavek_cmp {
  char Cpto_K[TAVEK_CPTO_K_CHARS + 1];       /* capital concept */
  char Cpto_I[TAVEK_CPTO_I_CHARS + 1];       /* interest concept */
  double Vlr_I_Exc;                          /* part of the balance that bears no interest */
  char Cpto_Adic[TAVEK_CPTO_ADIC_CHARS + 1]; /* surcharge concept */
  double Vlr_Min_Adic;                       /* value a loan must exceed to bear the surcharge */
} tavek_cmp;

/* CPR: the payroll period. */
typedef struct tavek_cpr {
  tavek_day_serial F_Ini; /* first day */
  tavek_day_serial F_Fin; /* last day */
} tavek_cpr;

/* TNM: the payroll type of the period. */
typedef struct tavek_tnm {
  double Div_Adic;  /* surcharge divisor, in thousands */
  double Mult_Adic; /* surcharge multiplier */
  double Dias_P;    /* days of one period; caps the days that count */
} tavek_tnm;

/* LIB: one movement of the loan's ledger, as a row of the ledger statement. */
typedef struct tavek_lib {
  tavek_day_serial FECHA;
  char CODIGO[TAVEK_CODIGO_CHARS + 1];
  double VALOR;
  double VALOR_MENOS;
  char REFERENCIA[TAVEK_REFERENCIA_CHARS + 1];
} tavek_lib;

/* One entry of the result queue, 21 bytes as the queue holds it: the concept
 * code (up to 4 characters and a terminator), 8 bytes that belong to the host
 * (zero as the procedure hands the entry over), and the amount, unaligned:
 * read it with tavek_entry_value. */
typedef struct tavek_entry {
  char Concepto[5];
  unsigned char Reservado[8];
  unsigned char Valor[8];
} tavek_entry;

static inline double tavek_entry_value(const tavek_entry* entry) {
  double value;
  memcpy(&value, entry->Valor, sizeof value);
  return value;
}

/* The records of one call, positioned by the host on the loan, its class,
 * the period and the payroll type. The call may change MSP (the dates and
 * the interest period it settles, the installment it computes); the changes
 * stay in the buffer, and only store_loan stores the record. */
typedef struct tavek_loan {
  tavek_msp MSP;
  tavek_cmp CMP;
  tavek_cpr CPR;
  tavek_tnm TNM;
} tavek_loan;

/* A failed ledger statement: the error text of the operation and the
 * driver's own message, both NUL-terminated. */
typedef struct tavek_ledger_failure {
  char error[256];
  char message[1024];
} tavek_ledger_failure;

/* Takes one row of the ledger statement; returns 0. A nonzero result means
 * that the library cannot take more rows: the host stops reading and
 * returns from its ledger callback. */
typedef int (*tavek_ledger_row_fn)(void* context, const tavek_lib* row);

typedef enum tavek_stop_answer { TAVEK_STOP_CONTINUE = 0, TAVEK_STOP_END = 1 } tavek_stop_answer;

/* The host: `user` is handed back as the first argument of every callback.
 * Unless stated otherwise, a callback returns 0 on success and a nonzero
 * value on failure.
 *
 * The table grows at its end only: `size` is sizeof(tavek_host) as the host
 * was built, and the library reads the table's first `size` bytes alone. A
 * callback beyond them is taken as NULL, so every callback a later version
 * adds is optional, and a host built against an older header runs as it
 * did. A size below TAVEK_HOST_MIN_SIZE, the table up to its last required
 * callback, is refused. */
typedef struct tavek_host {
  size_t size;          /* sizeof(tavek_host) */
  unsigned abi_version; /* TAVEK_ABI_VERSION */
  void* user;

  /* Required. */

  /* The current value of a run parameter (LEERVSV). `value` comes in
   * holding default_value, the value of a parameter that has none. */
  int (*run_parameter)(void* user, const char* name, unsigned char option, const char* description,
                       const char* value_type, const char* default_value, tavek_text* value);
  /* The value of a variable of a payroll concept (VARCPTGEN). `value`
   * comes in holding `create`, the value of a variable the concept does not
   * have. */
  int (*concept_variable)(void* user, const char* concept_code, const char* create, const char* ask,
                          const char* variable, unsigned char option, tavek_text* value);
  /* The outstanding balance of a loan on a concept (O_SLDMSP). */
  int (*balance)(void* user, const char* loan, const char* concept_code, unsigned char option1,
                 unsigned char option2, unsigned char option3, double* balance);
  /* Runs the ledger statement (a SELECT on the table LIB) and hands each row
   * to `row` with `context`, in the order the statement gives them. On
   * failure it fills `failure` and returns nonzero; rows already handed over
   * are then dropped. */
  int (*ledger)(void* user, const char* statement, tavek_ledger_row_fn row, void* context,
                tavek_ledger_failure* failure);
  /* Stores the loan record with its new installment (PUT). */
  int (*store_loan)(void* user, const tavek_msp* loan);
  /* Appends the entries of the period to the result queue (ADD): `count`
   * entries, in the order the procedure made them, living until the
   * callback returns. Called once per call that made any entry. */
  int (*append_entries)(void* user, const tavek_entry* entries, size_t count);

  /* Optional: each may be NULL. */

  /* The date `days` days after `date` in the 30/360 commercial calendar,
   * operation "+" (O_FCHCOMERCIAL). NULL: the library's own commercial
   * calendar. */
  int (*commercial_date)(void* user, tavek_day_serial date, int32_t days, const char* operation,
                         tavek_day_serial* result);
  /* A text as a complete SQL string literal that cannot change the
   * statement it is joined into (FNSQLFMT). `literal` comes in holding the
   * library's own: quoted, each quote inside doubled. NULL: that one. */
  int (*sql_literal)(void* user, const char* value, tavek_text* literal);
  /* Appends a trace line, `length` (TAVEK_TRACE_LINE_CHARS) characters,
   * blank-padded, no terminator. NULL: the trace is dropped. */
  int (*append_trace)(void* user, const char* line, size_t length);
  /* Shows a stop message; the user goes on or ends. NULL: go on. */
  tavek_stop_answer (*stop)(void* user, const char* message);
  /* Puts a text on the clipboard. NULL: nothing is done. */
  void (*set_clipboard)(void* user, const char* text);
} tavek_host;

/* The smallest host table the library takes: up to append_entries. */
#define TAVEK_HOST_MIN_SIZE \
  (offsetof(tavek_host, append_entries) + sizeof(((tavek_host*)0)->append_entries))

typedef enum tavek_status {
  TAVEK_OK = 0,          /* the call ran to its end */
  TAVEK_ENDED = 1,       /* the user ended the application at a stop message */
  TAVEK_FAILED = 2,      /* a callback failed, or no memory for the call */
  TAVEK_BAD_ARGUMENT = 3 /* no host or loan, a required callback missing, a
                            host table smaller than TAVEK_HOST_MIN_SIZE, or a
                            host of another interface version */
} tavek_status;

/* The version of the interface the loaded library implements. */
unsigned tavek_abi_version(void) TAVEK_NOEXCEPT;

/* Runs the procedure once for one loan, on the calling thread, against
 * `host`. The loan record is stored while the call runs; the entries go out
 * through append_entries once the procedure is done with the loan, also
 * those it made before a call that ends TAVEK_ENDED or TAVEK_FAILED. When
 * `failure` is not NULL it receives the reason of a call that did not end
 * TAVEK_OK (cut to failure_capacity, with a terminator), and the empty text
 * otherwise. */
tavek_status tavek_run(const tavek_host* host, tavek_loan* loan, char* failure,
                       size_t failure_capacity) TAVEK_NOEXCEPT;

/* The procedure's own entry points, under symbol version F, for payroll
 * engines in C++ built from this same release on its host library (the
 * records, services and result queue of host/thread_host.h), which are no
 * part of this interface and change from release to release. A C host
 * never needs them: tavek_run binds its records for the call.
 *
 * TAVEK_BindThread binds `thread_host`, a host::ThreadHost of that library,
 * to the calling thread for the calls of TAVEK that follow there; NULL
 * unbinds it. TAVEK runs the procedure once on the records bound to the
 * calling thread, leaving the entries in their result queue; with none
 * bound it returns at once. */
void TAVEK_BindThread(void* thread_host) TAVEK_NOEXCEPT;
void TAVEK(void) TAVEK_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* TAVEK_TAVEK_H */
