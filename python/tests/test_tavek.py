# SPDX-License-Identifier: Apache-2.0
"""The tavek package against the tavek program: simulate gives what `tavek
simulate` gives, a Host of one's own gives what the in-memory host gives,
liquidate and a Python engine write what `tavek liquidate` writes.

The programs they compare with: the tavek program, TAVEK_BINARY or else
`tavek` on the PATH or built in the source tree's build/FLAVOUR (as
scripts/build.sh builds it); the C engine of examples/c_host, TAVEK_C_HOST
or else built there."""

import copy
import decimal
import json
import os
import re
import shutil
import sqlite3
import subprocess
import sys
from pathlib import Path

import pytest

import tavek

ROOT = Path(__file__).resolve().parents[2]
LOAN = json.loads((ROOT / "examples" / "loan.json").read_text())
PERIOD = "2024-02-MEN"


# The project's builds, the release build with tests first.
BUILDS = sorted((ROOT / "build").glob("*/CMakeCache.txt"),
                key=lambda cache: (cache.parent.name != "release-tests", cache.parent.name))


def built(relative):
    """The program `relative` of the first build that has it, or None."""
    for cache in BUILDS:
        path = cache.parent / relative
        if path.is_file():
            return str(path)
    return None


@pytest.fixture(scope="session")
def program():
    path = os.environ.get("TAVEK_BINARY") or shutil.which("tavek") or built("cli/tavek")
    if not path:
        pytest.fail("no tavek program to compare with: name it with TAVEK_BINARY, put it on "
                    "the PATH, or build it (scripts/build.sh release-tests)")
    return path


@pytest.fixture
def demo_db(program, tmp_path):
    db = tmp_path / "payroll.sqlite"
    subprocess.run([program, "init", "--db", db, "--demo"], check=True, capture_output=True)
    return db


def program_simulate(program, case, tmp_path):
    path = tmp_path / "case.json"
    path.write_text(json.dumps(case))
    run = subprocess.run([program, "simulate", path], capture_output=True, text=True)
    return run.returncode, run.stdout, run.stderr


# Cases of every shape the end-to-end suite runs that the program accepts.
E2E_CASES = sorted(
    p for p in (ROOT / "tests" / "e2e" / "cases").glob("*.json") if not p.name.startswith("bad_")
)


@pytest.mark.parametrize("case_file", [ROOT / "examples" / "loan.json"] + E2E_CASES,
                         ids=lambda p: p.stem)
def test_simulate_gives_what_the_program_gives(program, case_file, tmp_path):
    case = json.loads(case_file.read_text())
    status, out, err = program_simulate(program, case, tmp_path)
    if status == 0:
        assert tavek.simulate(case) == json.loads(out)
    else:
        with pytest.raises((tavek.CaseError, tavek.CallFailed, tavek.CallEnded)):
            tavek.simulate(case)


def test_simulate_names_the_field_of_a_bad_case():
    case = copy.deepcopy(LOAN)
    case["MSP"]["F_Prestamo"] = "2023-02-30"
    with pytest.raises(tavek.CaseError, match="MSP.F_Prestamo"):
        tavek.simulate(case)


class CaseHost(tavek.Host):
    """A host of its own over the data of a simulate case."""

    def __init__(self, case):
        self.case = case
        self.stores, self.lines, self.statements, self.stops = [], [], [], []

    def run_parameter(self, name, default):
        return self.case.get("parameters", {}).get(name, default)

    def concept_variable(self, concept_code, variable, default):
        return self.case.get("concept_variables", {}).get(concept_code.rstrip(), {}).get(
            variable, default)

    def balance(self, loan, concept_code):
        return self.case.get("balances", {}).get(loan.rstrip(), {}).get(concept_code.rstrip(), 0)

    def ledger(self, statement):
        self.statements.append(statement)
        if "LIB_error" in self.case:
            failure = self.case["LIB_error"]
            raise tavek.LedgerError(failure["error"], failure.get("message", ""))
        return sorted(self.case.get("LIB", []), key=lambda row: row["FECHA"])

    def store_loan(self, msp):
        self.stores.append(msp)

    def trace(self, line):
        self.lines.append(line)

    def stop(self, message):
        self.stops.append(message)
        return self.case.get("stop_answer", "continue")


@pytest.mark.parametrize("change", [
    lambda c: None,
    lambda c: c["parameters"].update({"MSP:TpCalcInt": "D"}),
    lambda c: c["MSP"].update({"Cuota": 94560.0}),
    lambda c: c.update({"LIB_error": {"error": "no such table", "message": "LIB is gone"}}),
], ids=["worked_loan", "day_mode", "installment_given", "ledger_fails_and_goes_on"])
def test_a_host_of_ones_own_gives_what_the_memory_host_gives(change):
    case = copy.deepcopy(LOAN)
    change(case)
    expected = tavek.simulate(case)
    host = CaseHost(case)
    result = host.run(case)
    assert result["entries"] == expected["entries"]
    assert result["MSP"] == expected["MSP"]
    assert host.stores == expected["stores"]
    assert host.lines == expected["trace"]
    assert host.statements == expected["sql"]
    assert host.stops == expected["stop_messages"]
    assert not result["ended"]


def test_the_user_ends_the_run_at_a_stop_message():
    case = copy.deepcopy(LOAN)
    case["LIB_error"] = {"error": "no such table", "message": "LIB is gone"}
    case["stop_answer"] = "end"
    host = CaseHost(case)
    result = host.run(case)
    assert result["ended"]
    assert host.stops == ["no such table LIB  LIB is gone"]


def test_an_exception_of_a_callback_comes_out_of_run():
    class Failing(CaseHost):
        def balance(self, loan, concept_code):
            raise ZeroDivisionError("no balance for " + loan)

    with pytest.raises(ZeroDivisionError, match="no balance for P-17"):
        Failing(LOAN).run(LOAN)


def test_the_default_host_is_a_host_with_no_data():
    records = {name: LOAN[name] for name in ("MSP", "CMP", "CPR", "TNM")}
    records["CPR"] = {"F_Ini": "2024-04-01", "F_Fin": "2024-04-30"}
    expected = tavek.simulate(records)
    result = tavek.Host().run(records)
    assert expected["stores"], "the installment is computed and stored"
    assert result["entries"] == expected["entries"]
    assert result["MSP"] == expected["MSP"]


@pytest.mark.parametrize("record, field, value", [
    ("MSP", "Plazo", "many"),
    ("MSP", "Plazo", 360.5),
    ("MSP", "Plazo", 2**31),
    ("MSP", "Empleado", "E" * 21),
    ("MSP", "Pag_Interes", "AV"),
    ("MSP", "F_Prestamo", "2023-02-30"),
    ("MSP", "Valor", float("inf")),
    ("CMP", "Cpto_I", 17),
    ("CMP", "Unknown", "x"),
])
def test_a_bad_record_names_its_field(record, field, value):
    loan = copy.deepcopy(LOAN)
    loan[record][field] = value
    with pytest.raises(tavek.CaseError, match=f"{record}(\\.{field})?:"):
        tavek.Host().run(loan)


class Untouched(tavek.Host):
    """A host that notes every callback the procedure makes."""

    def __init__(self):
        self.calls = []

    def __getattribute__(self, name):
        if name in ("run_parameter", "concept_variable", "balance", "ledger", "store_loan",
                    "trace", "stop", "clipboard"):
            object.__getattribute__(self, "calls").append(name)
        return object.__getattribute__(self, name)


def with_field(record, field, value):
    def change(loan):
        loan[record][field] = value
        return loan
    return change


# A loan the program would refuse, the type of fault, and what the error says.
@pytest.mark.parametrize("change, error, message", [
    (with_field("MSP", "Empleado", "E0\x0001"), ValueError,
     "MSP.Empleado: a text cannot hold a NUL character"),
    (with_field("MSP", "Empleado", "E\ud800"), ValueError,
     "MSP.Empleado: holds a character that UTF-8 cannot encode"),
    (with_field("MSP", "Valor", float("nan")), ValueError, r"MSP.Valor: not a number \(NaN\)"),
    (with_field("MSP", "Plazo", 2**80), ValueError, "MSP.Plazo: number .* does not fit a LONG"),
    (with_field("MSP", "Valor", 10**400), ValueError, "MSP.Valor: number inf is out of range"),
    (with_field("MSP", "Valor", decimal.Decimal("1000000")), TypeError,
     "MSP.Valor: expected a text, a number or None, got decimal.Decimal"),
    (with_field("MSP", "Valor", [1000000]), TypeError, "MSP.Valor: expected a number, got a list"),
    (with_field("MSP", "Plazo", True), TypeError, "MSP.Plazo: expected a number, got true or false"),
    (with_field("CMP", "Cpto_K", None), TypeError, "CMP.Cpto_K: expected a text, got null"),
    (with_field("TNM", 15, "Dias_P"), TypeError, "TNM: a field's name is a text, got int"),
    (lambda loan: [loan], TypeError, "loan: expected a dict of records, got list"),
    (lambda loan: json.dumps(loan), TypeError, "loan: expected a dict of records, got str"),
    (lambda loan: {name.lower(): record for name, record in loan.items()}, ValueError,
     r"loan: unknown record 'msp' \(the records are MSP, CMP, CPR and TNM\)"),
    (lambda loan: {**loan, 7: {}}, TypeError, "loan: a record's name is a text, got int"),
    (lambda loan: {**loan, "CPR": ["2024-03-01", "2024-03-15"]}, TypeError,
     "CPR: expected a dict of fields, got list"),
], ids=["nul_in_code", "lone_surrogate", "nan", "huge_long", "huge_real", "decimal", "list_field", "bool_long", "none_text", "field_name_int",
        "loan_list", "loan_str", "lower_case_records", "record_name_int", "record_list"])
def test_run_refuses_a_loan_the_program_refuses(change, error, message):
    host = Untouched()
    with pytest.raises(tavek.CaseError, match=f"^{message}") as raised:
        host.run(change(copy.deepcopy(LOAN)))
    assert isinstance(raised.value, error)
    assert host.calls == [], "nothing runs for a refused loan"


# Only the two answers of a stop message: the run must not go on (or end) at
# a word the user never gave.
@pytest.mark.parametrize("answer", ["END", "Continue", "maybe", " end", "", None, True])
def test_stop_answers_end_or_continue_exactly(answer):
    case = copy.deepcopy(LOAN)
    case["LIB_error"] = {"error": "no such table", "message": "LIB is gone"}
    case["stop_answer"] = answer
    host = CaseHost(case)
    with pytest.raises(ValueError, match=f"^Host.stop returned {re.escape(repr(answer))}; "
                                         'it answers "end" or "continue"$'):
        host.run(case)
    assert host.stops == ["no such table LIB  LIB is gone"]
    assert host.stores == []


def test_records_take_the_forms_of_a_case_file():
    loan = copy.deepcopy(LOAN)
    loan["MSP"]["Plazo"] = 360.0  # a whole LONG, as a case file takes it
    loan["MSP"]["F_Ult_Int"] = ""  # no date
    expected = tavek.simulate(loan)
    assert CaseHost(loan).run(loan)["entries"] == expected["entries"]


def table_dump(db):
    """The database as SQL, but for the time each run row says its run was
    done (two runs a second apart are the same run), and for what only the
    record of who did what tells apart: when, who, with which options."""
    def kept(line):
        if line.startswith('INSERT INTO "liquidacion_corrida"'):
            return re.sub(r"'\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z'", "'(time)'", line)
        if line.startswith('INSERT INTO "auditoria"'):
            command = re.search(r"'(init|liquidate)'", line)
            return 'INSERT INTO "auditoria" (%s)' % (command.group(1) if command else "?")
        return line
    with sqlite3.connect(db) as c:
        return [kept(line) for line in c.iterdump()]


def test_liquidate_writes_what_the_program_writes(program, demo_db, tmp_path):
    reference = tmp_path / "reference.sqlite"
    shutil.copy(demo_db, reference)
    subprocess.run([program, "liquidate", "--db", reference, "--period", PERIOD, "--format", "csv"],
                   check=True, capture_output=True)
    result = tavek.liquidate(demo_db, PERIOD, threads=3)
    assert table_dump(demo_db) == table_dump(reference)
    with sqlite3.connect(reference) as c:
        written = c.execute("SELECT empleado, n_prestamo, concepto, valor FROM liquidacion "
                            "WHERE periodo = ? ORDER BY n_prestamo, orden", (PERIOD,)).fetchall()
    assert [(e["empleado"], e["n_prestamo"], e["concepto"], e["valor"])
            for e in result["entries"]] == written
    assert result["loans"] == 24 and result["stored"] > 0


def test_liquidate_of_no_such_period_writes_nothing(demo_db):
    before = table_dump(demo_db)
    with pytest.raises(tavek.LiquidationError, match="does not exist"):
        tavek.liquidate(demo_db, "1999-01-MEN")
    assert table_dump(demo_db) == before


def test_liquidate_refuses_no_threads_as_the_program_does(demo_db):
    before = table_dump(demo_db)
    with pytest.raises(ValueError, match="threads: 0 is not a count of threads"):
        tavek.liquidate(demo_db, PERIOD, threads=0)
    assert table_dump(demo_db) == before


@pytest.mark.parametrize("threads", [1, 4])
def test_a_python_engine_with_its_own_host_writes_what_liquidate_writes(program, threads):
    engine = [sys.executable, str(ROOT / "python" / "examples" / "sqlite_engine.py"),
              "--threads", str(threads)]
    run = subprocess.run([str(ROOT / "tests" / "embed" / "same_as_liquidate.sh"), program]
                         + engine, capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def demo_cases(db):
    """Each loan of the demo period as a `tavek simulate` case, with the
    run parameters, concept variables, balances and ledger it has there."""
    c = sqlite3.connect(db)
    c.row_factory = sqlite3.Row
    p = c.execute("SELECT cpr.tipo_nomina, cpr.f_ini, cpr.f_fin, tnm.* FROM cpr JOIN tnm "
                  "ON tnm.tipo_nomina = cpr.tipo_nomina WHERE periodo = ?", (PERIOD,)).fetchone()
    parameters = {r["nombre"]: r["valor"] for r in c.execute(
        "SELECT nombre, valor FROM parametro WHERE tipo_nomina = ? AND valor IS NOT NULL",
        (p["tipo_nomina"],))}
    variables = {}
    for r in c.execute("SELECT * FROM variable_concepto WHERE valor IS NOT NULL"):
        variables.setdefault(r["concepto"], {})[r["variable"]] = r["valor"]
    for m in c.execute("SELECT msp.*, cmp.cpto_k, cmp.cpto_i, cmp.vlr_i_exc, cmp.cpto_adic, "
                       "cmp.vlr_min_adic FROM msp JOIN cmp ON cmp.clase = msp.clase "
                       "WHERE msp.tipo_nomina = ? ORDER BY n_prestamo", (p["tipo_nomina"],)):
        balances = {r["concepto"]: r["saldo"] for r in c.execute(
            "SELECT concepto, saldo FROM saldo WHERE n_prestamo = ?", (m["n_prestamo"],))}
        ledger = [{"FECHA": r["fecha"], "CODIGO": r["codigo"] or "", "VALOR": r["valor"] or 0.0,
                   "VALOR_MENOS": r["valor_menos"] or 0.0, "REFERENCIA": r["referencia"] or ""}
                  for r in c.execute(
                      "SELECT * FROM lib WHERE empleado = ? AND n_prestamo = ? "
                      "ORDER BY fecha, codigo, referencia, valor, valor_menos",
                      (m["empleado"], m["n_prestamo"]))]
        yield {
            "MSP": {"Empleado": m["empleado"], "N_Prestamo": m["n_prestamo"],
                    "F_Prestamo": m["f_prestamo"], "Valor": m["valor"] or 0.0,
                    "Plazo": m["plazo"] or 0, "Amortizacion": m["amortizacion"],
                    "Pag_Interes": (m["pag_interes"] or "")[:1], "I": m["i"] or 0.0,
                    "Per_I": m["per_i"] or 0, "Per_Gr_K": m["per_gr_k"] or 0,
                    "F_Ult_Dscto": m["f_ult_dscto"], "F_Ult_Int": m["f_ult_int"],
                    "Cuota": m["cuota"] or 0.0, "Tasa_Adic": m["tasa_adic"] or 0.0,
                    "Calendar": m["calendar"] or "", "I_R": m["i_r"] or 0.0},
            "CMP": {"Cpto_K": m["cpto_k"] or "", "Cpto_I": m["cpto_i"] or "",
                    "Vlr_I_Exc": m["vlr_i_exc"] or 0.0, "Cpto_Adic": m["cpto_adic"] or "",
                    "Vlr_Min_Adic": m["vlr_min_adic"] or 0.0},
            "CPR": {"F_Ini": p["f_ini"], "F_Fin": p["f_fin"]},
            "TNM": {"Div_Adic": p["div_adic"] or 0.0, "Mult_Adic": p["mult_adic"] or 0.0,
                    "Dias_P": p["dias_p"] or 0.0},
            "parameters": parameters,
            "concept_variables": variables,
            "balances": {m["n_prestamo"]: balances} if balances else {},
            "LIB": ledger,
        }


def test_the_c_engine_gives_the_entries_of_tavek_simulate(program, demo_db, tmp_path):
    """examples/c_host on the demo payroll, against `tavek simulate` of each
    of its loans."""
    c_host = os.environ.get("TAVEK_C_HOST") or built("examples/c_host/c_host")
    if not c_host:
        pytest.fail("no C engine (examples/c_host) to compare with: name it with TAVEK_C_HOST, "
                    "or build it (scripts/build.sh release-tests)")
    expected = []
    for case in list(demo_cases(demo_db)):  # read before the engine stores its loans
        status, out, err = program_simulate(program, case, tmp_path)
        assert status == 0, err
        for entry in json.loads(out)["entries"]:
            expected.append([case["MSP"]["Empleado"], case["MSP"]["N_Prestamo"],
                             entry["Concepto"], entry["Valor"]])
    assert len(expected) > 20
    run = subprocess.run([c_host, "--threads", "3", demo_db, PERIOD], capture_output=True,
                         text=True, check=True)
    printed = [line.split(",") for line in run.stdout.splitlines()]
    assert [[e, n, k, float(v)] for e, n, k, v in printed] == expected
