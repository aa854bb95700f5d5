# SPDX-License-Identifier: Apache-2.0
"""A payroll engine of its own, in Python, liquidating a period through
tavek.Host.

    python3 sqlite_engine.py [--threads N] DB PERIOD

DB is a payroll database in SQLite (``tavek init --db DB --demo`` makes
one). The engine reads the period, the loans of its payroll with their
classes, the run parameters, the concept variables and the balances; runs
the procedure for each loan, on N threads, each with a host and a
connection of its own for the ledger statements; then, in one transaction,
replaces the period's entries in the table liquidacion and stores the loans
whose installment the procedure computed, and prints the entries as
"empleado,n_prestamo,concepto,valor".

The ledger statement is data: it runs on SQLite as the procedure wrote it,
inside an outer SELECT that fixes the order of the movements of one day. A
failed statement ends the run with nothing written, as no one is there to
answer the stop message.
"""

import argparse
import sqlite3
import sys
import threading

import tavek


def rows(db, sql, *params):
    db.row_factory = sqlite3.Row
    return db.execute(sql, params).fetchall()


class Payroll:
    """The period's loans and the host's small tables, read once."""

    def __init__(self, db, period):
        found = rows(
            db,
            "SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.div_adic, tnm.mult_adic, "
            "tnm.dias_p FROM cpr JOIN tnm ON tnm.tipo_nomina = cpr.tipo_nomina "
            "WHERE cpr.periodo = ?",
            period,
        )
        if not found:
            raise SystemExit(f"sqlite_engine: the period {period} does not exist")
        p = found[0]
        self.period = period
        self.payroll_type = p["tipo_nomina"]
        cpr = {"F_Ini": p["f_ini"], "F_Fin": p["f_fin"]}
        tnm = {"Div_Adic": p["div_adic"], "Mult_Adic": p["mult_adic"], "Dias_P": p["dias_p"]}
        self.loans = []
        for r in rows(
            db,
            "SELECT msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, "
            "cmp.vlr_min_adic FROM msp JOIN cmp ON cmp.clase = msp.clase "
            "WHERE msp.tipo_nomina = ? ORDER BY msp.n_prestamo",
            self.payroll_type,
        ):
            msp = {
                "Empleado": r["empleado"], "N_Prestamo": r["n_prestamo"],
                "F_Prestamo": r["f_prestamo"], "Valor": r["valor"] or 0.0,
                "Plazo": r["plazo"] or 0, "Amortizacion": r["amortizacion"] or 0,
                "Pag_Interes": (r["pag_interes"] or "")[:1], "I": r["i"] or 0.0,
                "Per_I": r["per_i"] or 0, "Per_Gr_K": r["per_gr_k"] or 0,
                "F_Ult_Dscto": r["f_ult_dscto"], "F_Ult_Int": r["f_ult_int"],
                "Cuota": r["cuota"] or 0.0, "Tasa_Adic": r["tasa_adic"] or 0.0,
                "Calendar": r["calendar"] or "", "I_R": r["i_r"] or 0.0,
            }
            cmp = {
                "Cpto_K": r["cpto_k"] or "", "Cpto_I": r["cpto_i"] or "",
                "Vlr_I_Exc": r["vlr_i_exc"] or 0.0, "Cpto_Adic": r["cpto_adic"] or "",
                "Vlr_Min_Adic": r["vlr_min_adic"] or 0.0,
            }
            self.loans.append({"MSP": msp, "CMP": cmp, "CPR": cpr, "TNM": tnm})
        # Keys match as the reference host matches them: texts with trailing
        # blanks ignored, variable and parameter names exactly.
        self.parameters = {
            r["nombre"]: r["valor"]
            for r in rows(db, "SELECT nombre, valor FROM parametro WHERE tipo_nomina = ?",
                          self.payroll_type)
            if r["valor"] is not None
        }
        self.variables = {
            (r["concepto"].rstrip(" "), r["variable"]): r["valor"]
            for r in rows(db, "SELECT concepto, variable, valor FROM variable_concepto")
            if r["valor"] is not None
        }
        self.balances = {
            (r["n_prestamo"].rstrip(" "), r["concepto"].rstrip(" ")): r["saldo"]
            for r in rows(db, "SELECT n_prestamo, concepto, saldo FROM saldo")
        }


class EngineHost(tavek.Host):
    """One thread's host: the payroll's tables, and a connection of its own."""

    ORDER = ") ORDER BY fecha, codigo, referencia, valor, valor_menos"

    def __init__(self, payroll, db_path):
        self.payroll = payroll
        self.db = sqlite3.connect(f"file:{db_path}?mode=ro", uri=True)
        self.stored = None
        self.stop_message = None

    def run_parameter(self, name, default):
        return self.payroll.parameters.get(name, default)

    def concept_variable(self, concept_code, variable, default):
        return self.payroll.variables.get((concept_code.rstrip(" "), variable), default)

    def balance(self, loan, concept_code):
        return self.payroll.balances.get((loan.rstrip(" "), concept_code.rstrip(" ")), 0.0) or 0.0

    def ledger(self, statement):
        try:
            found = rows(self.db, "SELECT * FROM (" + statement + self.ORDER)
        except sqlite3.Error as e:
            raise tavek.LedgerError("LIB statement failed", str(e)) from None
        return [{key.upper(): row[key] for key in row.keys()} for row in found]

    def store_loan(self, msp):
        self.stored = msp

    def stop(self, message):
        self.stop_message = message
        return "end"  # no one to ask: the run ends


def liquidate_share(payroll, db_path, loans, results):
    host = EngineHost(payroll, db_path)
    for index in loans:
        host.stored = None
        result = host.run(payroll.loans[index])
        if result["ended"]:
            results[index] = RuntimeError(host.stop_message)
            return
        results[index] = (result["entries"], host.stored)


def write(db, payroll, results):
    with db:  # one transaction
        db.execute("DELETE FROM liquidacion WHERE periodo = ?", (payroll.period,))
        for loan, (entries, stored) in zip(payroll.loans, results):
            msp = loan["MSP"]
            for orden, entry in enumerate(entries, start=1):
                db.execute(
                    "INSERT INTO liquidacion (periodo, n_prestamo, orden, empleado, concepto, "
                    "valor) VALUES (?, ?, ?, ?, ?, ?)",
                    (payroll.period, msp["N_Prestamo"], orden, msp["Empleado"],
                     entry["Concepto"], entry["Valor"]),
                )
            if stored is not None:
                db.execute(
                    "UPDATE msp SET f_prestamo = ?, valor = ?, plazo = ?, amortizacion = ?, "
                    "pag_interes = ?, i = ?, per_i = ?, per_gr_k = ?, f_ult_dscto = ?, "
                    "f_ult_int = ?, cuota = ?, tasa_adic = ?, calendar = ?, i_r = ? "
                    "WHERE n_prestamo = ?",
                    (stored["F_Prestamo"], stored["Valor"], stored["Plazo"],
                     stored["Amortizacion"], stored["Pag_Interes"].rstrip(" "), stored["I"],
                     stored["Per_I"], stored["Per_Gr_K"], stored["F_Ult_Dscto"],
                     stored["F_Ult_Int"], stored["Cuota"], stored["Tasa_Adic"],
                     stored["Calendar"], stored["I_R"], stored["N_Prestamo"]),
                )


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("db")
    parser.add_argument("period")
    args = parser.parse_args()

    db = sqlite3.connect(args.db)
    payroll = Payroll(db, args.period)
    threads = max(1, args.threads)
    results = [None] * len(payroll.loans)
    workers = [
        threading.Thread(
            target=liquidate_share,
            args=(payroll, args.db, range(t, len(payroll.loans), threads), results),
        )
        for t in range(threads)
    ]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    for r in results:
        if not isinstance(r, tuple):
            reason = r if r is not None else "a loan was not liquidated"
            print(f"sqlite_engine: {reason}; nothing was written", file=sys.stderr)
            return 1
    write(db, payroll, results)
    for loan, (entries, _) in zip(payroll.loans, results):
        for entry in entries:
            msp = loan["MSP"]
            print(f"{msp['Empleado']},{msp['N_Prestamo']},{entry['Concepto']},{entry['Valor']!r}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
