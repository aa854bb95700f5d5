/* SPDX-License-Identifier: Apache-2.0 */
/* One loan through an installed procedure: 1000000 lent on 15.01.2023 at
 * 24% a year, installments every 30 days over 360 days, liquidated for the
 * first half of March 2024 with two earlier movements in its ledger.
 * Prints the entries as "concept value", one a line. */
#include <stdio.h>
#include <string.h>
#include <tavek/tavek.h>

/* Acts as a minimal host for the library: main fills a table of callbacks and one loan record,
   then hands both to tavek_run. The library asks for variables, balance and ledger rows through
   the callbacks, and hands back the updated loan and the entries, which are printed to standard
   output. The callbacks keep no state and ignore the user pointer; here 0 means success. This
   helper answers with a pointer, not a copy, so the given string must outlive the call; the
   callers pass literals. */
static int text(const char* given, tavek_text* value) {
  value->text = given;
  value->length = strlen(given);
  return 0;
}

/* No run parameters: the default the value comes in holding stays. */
static int run_parameter(void* user, const char* name, unsigned char option,
                         const char* description, const char* value_type,
                         const char* default_value, tavek_text* value) {
  (void)user;
  (void)name;
  (void)option;
  (void)description;
  (void)value_type;
  (void)default_value;
  (void)value;
  return 0;
}

static int concept_variable(void* user, const char* concept_code, const char* create,
                            const char* ask, const char* variable, unsigned char option,
                            tavek_text* value) {
  (void)user;
  (void)create;
  (void)ask;
  (void)option;
  /* The match is exact, case included: "MSP:TipInt" here, but "Msp:" in the two names below. */
  if (strcmp(concept_code, "I001") == 0 && strcmp(variable, "MSP:TipInt") == 0)
    return text("S", value);
  if (strcmp(concept_code, "K001") == 0 &&
      (strcmp(variable, "Msp:VerificaPag") == 0 || strcmp(variable, "Msp:CuotasAtrasadas") == 0))
    return text("S", value);
  /* Any other variable leaves value untouched and still reports success. */
  return 0;
}

/* One amount answers every request, whatever the concept or option bytes. */
static int balance(void* user, const char* loan, const char* concept_code, unsigned char o1,
                   unsigned char o2, unsigned char o3, double* amount) {
  (void)user;
  (void)loan;
  (void)concept_code;
  (void)o1;
  (void)o2;
  (void)o3;
  *amount = 800000;
  return 0;
}

/* The loan's two movements, whatever the statement: this host has one loan. */
static int ledger(void* user, const char* statement, tavek_ledger_row_fn row, void* context,
                  tavek_ledger_failure* failure) {
  tavek_lib movements[2];
  int i;
  (void)user;
  (void)statement;
  (void)failure;
  /* Zeroing first leaves the fields not set below at 0 or empty, such as VALOR_MENOS of the first
     movement. */
  memset(movements, 0, sizeof movements);
  movements[0].FECHA = 738732; /* 2023-07-31 */
  strcpy(movements[0].CODIGO, "PRIMA");
  movements[0].VALOR = 200000;
  movements[1].FECHA = 738874; /* 2023-12-20 */
  strcpy(movements[1].CODIGO, "PRIMA");
  movements[1].VALOR = 150000;
  movements[1].VALOR_MENOS = 50000;
  for (i = 0; i < 2; ++i) {
    /* A nonzero answer from row ends the reading early and is passed on as failure. */
    if (row(context, &movements[i]) != 0) return 1;
  }
  return 0;
}

static int store_loan(void* user, const tavek_msp* loan) {
  (void)user;
  printf("stored %s %.17g\n", loan->N_Prestamo, loan->Cuota);
  return 0;
}

static int append_entries(void* user, const tavek_entry* entries, size_t count) {
  size_t i;
  (void)user;
  /* The precision stops at four characters, so Concepto needs no terminator; 17 significant digits
     let a double be read back exactly. */
  for (i = 0; i < count; ++i)
    printf("%.4s %.17g\n", entries[i].Concepto, tavek_entry_value(&entries[i]));
  return 0;
}

int main(void) {
  tavek_host host;
  tavek_loan loan;
  char failure[256];
  tavek_status status;
  /* Callbacks not assigned below, such as stop and append_trace, stay null. */
  memset(&host, 0, sizeof host);
  host.size = sizeof host;
  host.abi_version = TAVEK_ABI_VERSION;
  host.run_parameter = run_parameter;
  host.concept_variable = concept_variable;
  host.balance = balance;
  host.ledger = ledger;
  host.store_loan = store_loan;
  host.append_entries = append_entries;

  memset(&loan, 0, sizeof loan);
  strcpy(loan.MSP.Empleado, "E100");
  strcpy(loan.MSP.N_Prestamo, "P-1");
  loan.MSP.F_Prestamo = 738535; /* 2023-01-15 */
  loan.MSP.Valor = 1000000;
  loan.MSP.Plazo = 360;
  loan.MSP.Amortizacion = 30;
  loan.MSP.Pag_Interes = 'A';
  loan.MSP.I = 24;
  loan.MSP.Per_I = 30;
  loan.MSP.F_Ult_Dscto = 738931; /* 2024-02-15 */
  loan.MSP.F_Ult_Int = 738945;   /* 2024-02-29 */
  loan.MSP.Tasa_Adic = 1.5;
  strcpy(loan.MSP.Calendar, "C");
  strcpy(loan.CMP.Cpto_K, "K001");
  strcpy(loan.CMP.Cpto_I, "I001");
  strcpy(loan.CMP.Cpto_Adic, "A001");
  loan.CMP.Vlr_Min_Adic = 500000;
  /* Both ends count: 738960 - 738946 + 1 = 15 days, the value given to Dias_P. The period starts
     the day after F_Ult_Int. */
  loan.CPR.F_Ini = 738946; /* 2024-03-01 */
  loan.CPR.F_Fin = 738960; /* 2024-03-15 */
  loan.TNM.Div_Adic = 30;
  loan.TNM.Mult_Adic = 15;
  loan.TNM.Dias_P = 15;

  status = tavek_run(&host, &loan, failure, sizeof failure);
  /* TAVEK_ENDED also lands here, so only a completed run exits with 0. */
  if (status != TAVEK_OK) {
    fprintf(stderr, "consumer: %s\n", failure);
    return 1;
  }
  return 0;
}
