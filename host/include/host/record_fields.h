// SPDX-License-Identifier: Apache-2.0
// The fields of the host's records by name, in record order: the one list
// that reads a case file and writes a result, reads a record from a row and
// stores it back, names the loan table's columns and writes the generated
// payrolls. A new field is one line here; every use follows it.
//
// visit_fields(record, visitor) calls visitor(name, field) for each field;
// the field is a FixedText<N>, a OneChar, a Real, a Long or a DateField. A
// const record gives const fields.
//
// Thread-safety: pure functions over the record passed in.
#pragma once

#include <concepts>
#include <string_view>
#include <type_traits>

#include "host/records.h"

namespace host {

// A date field of a record: a day serial that is read and written as a
// calendar date, not as a number.
template <class Serial>
struct DateField {
  Serial& serial;
};
template <class Serial>
DateField(Serial&) -> DateField<Serial>;

template <class R, class Record>
concept RecordOf = std::same_as<std::remove_const_t<R>, Record>;

// A member added to a record changes its size (unless it fits in padding),
// and a size check then points here, to the line the new member needs
// (on 64-bit targets, where the sizes are known).
static_assert(sizeof(void*) != 8 || sizeof(host::MspRecord) == 128,
              "a field of MspRecord without its line");
template <RecordOf<host::MspRecord> R, class Visitor>
void visit_fields(R& r, Visitor&& v) {
  v("Empleado", r.Empleado);
  v("N_Prestamo", r.N_Prestamo);
  v("F_Prestamo", DateField{r.F_Prestamo});
  v("Valor", r.Valor);
  v("Plazo", r.Plazo);
  v("Amortizacion", r.Amortizacion);
  v("Pag_Interes", r.Pag_Interes);
  v("I", r.I);
  v("Per_I", r.Per_I);
  v("Per_Gr_K", r.Per_Gr_K);
  v("F_Ult_Dscto", DateField{r.F_Ult_Dscto});
  v("F_Ult_Int", DateField{r.F_Ult_Int});
  v("Cuota", r.Cuota);
  v("Tasa_Adic", r.Tasa_Adic);
  v("Calendar", r.Calendar);
  v("I_R", r.I_R);
}

static_assert(sizeof(void*) != 8 || sizeof(host::CmpRecord) == 48,
              "a field of CmpRecord without its line");
template <RecordOf<host::CmpRecord> R, class Visitor>
void visit_fields(R& r, Visitor&& v) {
  v("Cpto_K", r.Cpto_K);
  v("Cpto_I", r.Cpto_I);
  v("Vlr_I_Exc", r.Vlr_I_Exc);
  v("Cpto_Adic", r.Cpto_Adic);
  v("Vlr_Min_Adic", r.Vlr_Min_Adic);
}

static_assert(sizeof(void*) != 8 || sizeof(host::CprRecord) == 8,
              "a field of CprRecord without its line");
template <RecordOf<host::CprRecord> R, class Visitor>
void visit_fields(R& r, Visitor&& v) {
  v("F_Ini", DateField{r.F_Ini});
  v("F_Fin", DateField{r.F_Fin});
}

static_assert(sizeof(void*) != 8 || sizeof(host::TnmRecord) == 24,
              "a field of TnmRecord without its line");
template <RecordOf<host::TnmRecord> R, class Visitor>
void visit_fields(R& r, Visitor&& v) {
  v("Div_Adic", r.Div_Adic);
  v("Mult_Adic", r.Mult_Adic);
  v("Dias_P", r.Dias_P);
}

static_assert(sizeof(void*) != 8 || sizeof(host::LibRecord) == 80,
              "a field of LibRecord without its line");
template <RecordOf<host::LibRecord> R, class Visitor>
void visit_fields(R& r, Visitor&& v) {
  v("FECHA", DateField{r.FECHA});
  v("CODIGO", r.CODIGO);
  v("VALOR", r.VALOR);
  v("VALOR_MENOS", r.VALOR_MENOS);
  v("REFERENCIA", r.REFERENCIA);
}

}  // namespace host
