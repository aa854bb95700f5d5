# SPDX-License-Identifier: Apache-2.0
"""Time of one call from Python, for the worked loan of examples/loan.json
(an installment computed and stored, the due check, interest, two ledger
movements, capital and surcharge):

- tavek.Host.run: the package's host of one's own (pybind11, the records
  and the callbacks answered by Python methods);
- the same host through ctypes on the C interface of libtavek.so, the
  other way a Python package could be built;
- tavek.simulate: a whole `tavek simulate` case in and its result out.

    python3 per_call.py path/to/libtavek.so.2 [CALLS]
"""

import ctypes as C
import json
import sys
import time
from pathlib import Path

import tavek

LOAN = json.loads((Path(__file__).resolve().parents[2] / "examples" / "loan.json").read_text())
# Tracing off: both bindings then answer the same callbacks.
VARIABLES = {code: {k: v for k, v in names.items() if k != "MSP:TAVEK"}
             for code, names in LOAN["concept_variables"].items()}
ROWS = sorted(LOAN["LIB"], key=lambda r: r["FECHA"])


class Worked(tavek.Host):
    def concept_variable(self, concept_code, variable, default):
        return VARIABLES.get(concept_code.rstrip(), {}).get(variable, default)

    def balance(self, loan, concept_code):
        return 800000.0

    def ledger(self, statement):
        return ROWS


# --- The C interface through ctypes ----------------------------------------

def serial(iso):
    from datetime import date
    return date.fromisoformat(iso).toordinal() if iso else 0


class Msp(C.Structure):
    _fields_ = [("Empleado", C.c_char * 21), ("N_Prestamo", C.c_char * 21),
                ("F_Prestamo", C.c_int32), ("Valor", C.c_double), ("Plazo", C.c_int32),
                ("Amortizacion", C.c_int32), ("Pag_Interes", C.c_char), ("I", C.c_double),
                ("Per_I", C.c_int32), ("Per_Gr_K", C.c_int32), ("F_Ult_Dscto", C.c_int32),
                ("F_Ult_Int", C.c_int32), ("Cuota", C.c_double), ("Tasa_Adic", C.c_double),
                ("Calendar", C.c_char * 5), ("I_R", C.c_double)]


class Cmp(C.Structure):
    _fields_ = [("Cpto_K", C.c_char * 10), ("Cpto_I", C.c_char * 5), ("Vlr_I_Exc", C.c_double),
                ("Cpto_Adic", C.c_char * 13), ("Vlr_Min_Adic", C.c_double)]


class Cpr(C.Structure):
    _fields_ = [("F_Ini", C.c_int32), ("F_Fin", C.c_int32)]


class Tnm(C.Structure):
    _fields_ = [("Div_Adic", C.c_double), ("Mult_Adic", C.c_double), ("Dias_P", C.c_double)]


class Lib(C.Structure):
    _fields_ = [("FECHA", C.c_int32), ("CODIGO", C.c_char * 7), ("VALOR", C.c_double),
                ("VALOR_MENOS", C.c_double), ("REFERENCIA", C.c_char * 41)]


class Entry(C.Structure):
    _fields_ = [("Concepto", C.c_char * 5), ("Reservado", C.c_ubyte * 8),
                ("Valor", C.c_ubyte * 8)]


class Loan(C.Structure):
    _fields_ = [("MSP", Msp), ("CMP", Cmp), ("CPR", Cpr), ("TNM", Tnm)]


class LedgerFailure(C.Structure):
    _fields_ = [("error", C.c_char * 256), ("message", C.c_char * 1024)]


class Text(C.Structure):
    _fields_ = [("text", C.c_void_p), ("length", C.c_size_t)]


TEXT = C.CFUNCTYPE(C.c_int, C.c_void_p, C.c_char_p, C.c_ubyte, C.c_char_p, C.c_char_p,
                   C.c_char_p, C.POINTER(Text))
VARIABLE = C.CFUNCTYPE(C.c_int, C.c_void_p, C.c_char_p, C.c_char_p, C.c_char_p, C.c_char_p,
                       C.c_ubyte, C.POINTER(Text))
BALANCE = C.CFUNCTYPE(C.c_int, C.c_void_p, C.c_char_p, C.c_char_p, C.c_ubyte, C.c_ubyte,
                      C.c_ubyte, C.POINTER(C.c_double))
ROW = C.CFUNCTYPE(C.c_int, C.c_void_p, C.POINTER(Lib))
LEDGER = C.CFUNCTYPE(C.c_int, C.c_void_p, C.c_char_p, ROW, C.c_void_p, C.POINTER(LedgerFailure))
STORE = C.CFUNCTYPE(C.c_int, C.c_void_p, C.POINTER(Msp))
APPEND = C.CFUNCTYPE(C.c_int, C.c_void_p, C.POINTER(Entry), C.c_size_t)


class HostTable(C.Structure):
    _fields_ = [("size", C.c_size_t), ("abi_version", C.c_uint), ("user", C.c_void_p),
                ("run_parameter", TEXT), ("concept_variable", VARIABLE), ("balance", BALANCE),
                ("ledger", LEDGER), ("store_loan", STORE), ("append_entries", APPEND),
                ("commercial_date", C.c_void_p), ("sql_literal", C.c_void_p),
                ("append_trace", C.c_void_p), ("stop", C.c_void_p),
                ("set_clipboard", C.c_void_p)]


# The text last given back: the library copies it before its next callback.
GIVEN = [b""]


def give(text, value):
    GIVEN[0] = text.encode()
    value.contents.text = C.cast(C.c_char_p(GIVEN[0]), C.c_void_p)
    value.contents.length = len(GIVEN[0])
    return 0


def ctypes_call(library_path):
    library = C.CDLL(library_path)
    library.tavek_run.argtypes = [C.POINTER(HostTable), C.POINTER(Loan), C.c_char_p, C.c_size_t]
    library.tavek_run.restype = C.c_int
    worked = Worked()
    rows = []
    for r in ROWS:
        rows.append(Lib(serial(r["FECHA"]), r["CODIGO"].encode(), r["VALOR"], r["VALOR_MENOS"],
                        r["REFERENCIA"].encode()))
    entries = []

    callbacks = dict(
        run_parameter=TEXT(lambda u, name, o, d, t, default, value: give(
            worked.run_parameter(name.decode(), default.decode()), value)),
        concept_variable=VARIABLE(lambda u, code, create, ask, var, o, value: give(
            worked.concept_variable(code.decode(), var.decode(), create.decode()), value)),
        balance=BALANCE(lambda u, loan, code, a, b, c, result: (
            result.__setitem__(0, worked.balance(loan.decode(), code.decode())), 0)[1]),
        ledger=LEDGER(lambda u, statement, row, context, failure: (
            [row(context, C.byref(r)) for r in rows], 0)[1]),
        store_loan=STORE(lambda u, msp: 0),
        append_entries=APPEND(lambda u, batch, count: (
            entries.extend(batch[i].Concepto for i in range(count)), 0)[1]),
    )
    table = HostTable(size=C.sizeof(HostTable), abi_version=2, **callbacks)
    m, k = LOAN["MSP"], LOAN["CMP"]
    template = Loan(
        Msp(m["Empleado"].encode(), m["N_Prestamo"].encode(), serial(m["F_Prestamo"]),
            m["Valor"], m["Plazo"], m["Amortizacion"], m["Pag_Interes"].encode(), m["I"],
            m["Per_I"], m["Per_Gr_K"], serial(m["F_Ult_Dscto"]), serial(m["F_Ult_Int"]),
            m["Cuota"], m["Tasa_Adic"], m["Calendar"].encode(), m["I_R"]),
        Cmp(k["Cpto_K"].encode(), k["Cpto_I"].encode(), k["Vlr_I_Exc"], k["Cpto_Adic"].encode(),
            k["Vlr_Min_Adic"]),
        Cpr(serial(LOAN["CPR"]["F_Ini"]), serial(LOAN["CPR"]["F_Fin"])),
        Tnm(LOAN["TNM"]["Div_Adic"], LOAN["TNM"]["Mult_Adic"], LOAN["TNM"]["Dias_P"]))

    def call():
        entries.clear()
        loan = Loan.from_buffer_copy(template)
        if library.tavek_run(C.byref(table), C.byref(loan), None, 0) != 0:
            raise RuntimeError("the ctypes call failed")
        return list(entries)

    return call


def per_call(function, calls):
    function()  # warm
    best = float("inf")
    for _ in range(5):
        start = time.perf_counter()
        for _ in range(calls):
            function()
        best = min(best, (time.perf_counter() - start) / calls)
    return best


def main():
    library = sys.argv[1]
    calls = int(sys.argv[2]) if len(sys.argv) > 2 else 2000
    worked = Worked()
    by_ctypes = ctypes_call(library)
    pybind_entries = [e["Concepto"].encode() for e in worked.run(LOAN)["entries"]]
    assert by_ctypes() == pybind_entries, "the two bindings disagree"
    print(f"per call, best of 5 rounds of {calls} (microseconds):")
    print(f"  tavek.Host.run (pybind11)      {per_call(lambda: worked.run(LOAN), calls) * 1e6:8.1f}")
    print(f"  ctypes on tavek_run            {per_call(by_ctypes, calls) * 1e6:8.1f}")
    print(f"  tavek.simulate (whole case)    {per_call(lambda: tavek.simulate(LOAN), calls) * 1e6:8.1f}")


if __name__ == "__main__":
    main()
