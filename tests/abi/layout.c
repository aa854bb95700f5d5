/* SPDX-License-Identifier: Apache-2.0 */
/* The binary face of <tavek/tavek.h>: each public record's size and
 * alignment, each field's offset, size and type, the callbacks' and the
 * functions' types, and the constants a host compiles in. check_layout.cmake
 * compares what this prints with the stored layout of the released
 * interface; a field gone (this no longer compiles), moved, resized or
 * retyped is an incompatible change. */
#include <stdalign.h>
#include <stdio.h>
#include <tavek/tavek.h>

static int changed = 0;

static void line(const char* what, size_t offset, size_t size, int same_type, const char* type) {
  printf("%s %zu %zu %s\n", what, offset, size, same_type ? type : "(another type)");
  if (!same_type) changed = 1;
}

#define RECORD(S) printf("%s size %zu align %zu\n", #S, sizeof(S), alignof(S))
/* The type T is the field's after the usual conversion: an array field
 * reads as a pointer to its element, its size tells its length. */
#define FIELD(S, f, T) \
  line(#S "." #f, offsetof(S, f), sizeof(((S*)0)->f), _Generic(((S*)0)->f, T : 1, default : 0), #T)
#define FUNCTION(f, T) line(#f, 0, 0, _Generic(&f, T : 1, default : 0), #T)
#define CONSTANT(c) printf("%s %lld\n", #c, (long long)(c))

int main(void) {
  CONSTANT(TAVEK_ABI_VERSION);
  CONSTANT(TAVEK_EMPLEADO_CHARS);
  CONSTANT(TAVEK_N_PRESTAMO_CHARS);
  CONSTANT(TAVEK_CALENDAR_CHARS);
  CONSTANT(TAVEK_CPTO_K_CHARS);
  CONSTANT(TAVEK_CPTO_I_CHARS);
  CONSTANT(TAVEK_CPTO_ADIC_CHARS);
  CONSTANT(TAVEK_CODIGO_CHARS);
  CONSTANT(TAVEK_REFERENCIA_CHARS);
  CONSTANT(TAVEK_TRACE_LINE_CHARS);
  CONSTANT(TAVEK_HOST_MIN_SIZE);
  CONSTANT(TAVEK_STOP_CONTINUE);
  CONSTANT(TAVEK_STOP_END);
  CONSTANT(TAVEK_OK);
  CONSTANT(TAVEK_ENDED);
  CONSTANT(TAVEK_FAILED);
  CONSTANT(TAVEK_BAD_ARGUMENT);
  CONSTANT(sizeof(tavek_day_serial));
  CONSTANT(sizeof(tavek_stop_answer));
  CONSTANT(sizeof(tavek_status));

  RECORD(tavek_text);
  FIELD(tavek_text, text, const char*);
  FIELD(tavek_text, length, size_t);

  RECORD(tavek_msp);
  FIELD(tavek_msp, Empleado, char*);
  FIELD(tavek_msp, N_Prestamo, char*);
  FIELD(tavek_msp, F_Prestamo, int32_t);
  FIELD(tavek_msp, Valor, double);
  FIELD(tavek_msp, Plazo, int32_t);
  FIELD(tavek_msp, Amortizacion, int32_t);
  FIELD(tavek_msp, Pag_Interes, char);
  FIELD(tavek_msp, I, double);
  FIELD(tavek_msp, Per_I, int32_t);
  FIELD(tavek_msp, Per_Gr_K, int32_t);
  FIELD(tavek_msp, F_Ult_Dscto, int32_t);
  FIELD(tavek_msp, F_Ult_Int, int32_t);
  FIELD(tavek_msp, Cuota, double);
  FIELD(tavek_msp, Tasa_Adic, double);
  FIELD(tavek_msp, Calendar, char*);
  FIELD(tavek_msp, I_R, double);

  RECORD(tavek_cmp);
  FIELD(tavek_cmp, Cpto_K, char*);
  FIELD(tavek_cmp, Cpto_I, char*);
  FIELD(tavek_cmp, Vlr_I_Exc, double);
  FIELD(tavek_cmp, Cpto_Adic, char*);
  FIELD(tavek_cmp, Vlr_Min_Adic, double);

  RECORD(tavek_cpr);
  FIELD(tavek_cpr, F_Ini, int32_t);
  FIELD(tavek_cpr, F_Fin, int32_t);

  RECORD(tavek_tnm);
  FIELD(tavek_tnm, Div_Adic, double);
  FIELD(tavek_tnm, Mult_Adic, double);
  FIELD(tavek_tnm, Dias_P, double);

  RECORD(tavek_lib);
  FIELD(tavek_lib, FECHA, int32_t);
  FIELD(tavek_lib, CODIGO, char*);
  FIELD(tavek_lib, VALOR, double);
  FIELD(tavek_lib, VALOR_MENOS, double);
  FIELD(tavek_lib, REFERENCIA, char*);

  RECORD(tavek_entry);
  FIELD(tavek_entry, Concepto, char*);
  FIELD(tavek_entry, Reservado, unsigned char*);
  FIELD(tavek_entry, Valor, unsigned char*);

  RECORD(tavek_loan);
  FIELD(tavek_loan, MSP, tavek_msp);
  FIELD(tavek_loan, CMP, tavek_cmp);
  FIELD(tavek_loan, CPR, tavek_cpr);
  FIELD(tavek_loan, TNM, tavek_tnm);

  RECORD(tavek_ledger_failure);
  FIELD(tavek_ledger_failure, error, char*);
  FIELD(tavek_ledger_failure, message, char*);

  /* The host table may grow at its end (check_layout.cmake allows its size
   * to): its fields must stay where they are. */
  RECORD(tavek_host);
  FIELD(tavek_host, size, size_t);
  FIELD(tavek_host, abi_version, unsigned);
  FIELD(tavek_host, user, void*);
  FIELD(tavek_host, run_parameter,
        int (*)(void*, const char*, unsigned char, const char*, const char*, const char*,
                tavek_text*));
  FIELD(tavek_host, concept_variable,
        int (*)(void*, const char*, const char*, const char*, const char*, unsigned char,
                tavek_text*));
  FIELD(tavek_host, balance,
        int (*)(void*, const char*, const char*, unsigned char, unsigned char, unsigned char,
                double*));
  FIELD(
      tavek_host, ledger,
      int (*)(void*, const char*, int (*)(void*, const tavek_lib*), void*, tavek_ledger_failure*));
  FIELD(tavek_host, store_loan, int (*)(void*, const tavek_msp*));
  FIELD(tavek_host, append_entries, int (*)(void*, const tavek_entry*, size_t));
  FIELD(tavek_host, commercial_date, int (*)(void*, int32_t, int32_t, const char*, int32_t*));
  FIELD(tavek_host, sql_literal, int (*)(void*, const char*, tavek_text*));
  FIELD(tavek_host, append_trace, int (*)(void*, const char*, size_t));
  FIELD(tavek_host, stop, tavek_stop_answer(*)(void*, const char*));
  FIELD(tavek_host, set_clipboard, void (*)(void*, const char*));

  FUNCTION(tavek_abi_version, unsigned (*)(void));
  FUNCTION(tavek_run, tavek_status(*)(const tavek_host*, tavek_loan*, char*, size_t));
  FUNCTION(TAVEK, void (*)(void));
  FUNCTION(TAVEK_BindThread, void (*)(void*));
  FUNCTION(tavek_entry_value, double (*)(const tavek_entry*));
  return changed;
}
