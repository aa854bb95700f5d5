# SPDX-License-Identifier: Apache-2.0
"""The installed package as a type checker, a loader and a caller see it:
its stubs declare the API the package has, its extension exports its init
function alone, its liquidate checks its arguments as the program checks its
options, and a callback's wrong answer fails the call naming the callback."""

import ast
import inspect
import shutil
import subprocess
from pathlib import Path

import pytest

import tavek

PACKAGE = Path(tavek.__file__).resolve().parent
LOAN = {"MSP": {"Empleado": "E001", "N_Prestamo": "P-17", "F_Prestamo": "2023-01-15",
                "Valor": 1000000, "Plazo": 360, "Amortizacion": 30, "Pag_Interes": "A",
                "I": 24, "Per_I": 30, "Cuota": 94560, "Calendar": "C"},
        "CMP": {"Cpto_K": "K001", "Cpto_I": "I001"},
        "CPR": {"F_Ini": "2024-03-01", "F_Fin": "2024-03-15"}, "TNM": {"Dias_P": 15}}


def stub_module():
    return ast.parse((PACKAGE / "__init__.pyi").read_text())


def public(name):
    return not name.startswith("_")


def stub_parameters(function):
    """(name, default) of each parameter, the default as its literal or
    the mark of none."""
    args = function.args
    defaults = [None] * (len(args.args) - len(args.defaults)) + list(args.defaults)
    return [(a.arg, inspect.Parameter.empty if d is None else ast.literal_eval(d))
            for a, d in zip(args.args, defaults)]


def runtime_parameters(function):
    return [(p.name, p.default) for p in inspect.signature(function).parameters.values()]


def test_the_package_is_typed():
    assert (PACKAGE / "py.typed").is_file()


def test_the_stubs_declare_the_public_api_as_it_is():
    tree = stub_module()
    declared = {}
    for node in tree.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and public(node.name):
            declared[node.name] = node
    assert set(declared) == set(tavek.__all__)
    for name, node in declared.items():
        runtime = getattr(tavek, name)
        if isinstance(node, ast.FunctionDef):
            assert stub_parameters(node) == runtime_parameters(runtime), name
            continue
        assert [ast.unparse(b) for b in node.bases] == [b.__name__ for b in runtime.__bases__
                                                       if b is not object], name
        methods = {n.name: n for n in node.body if isinstance(n, ast.FunctionDef)}
        assert set(methods) == {m for m in vars(runtime) if public(m)
                                and inspect.isfunction(getattr(runtime, m))}, name
        for method, stub in methods.items():
            assert stub_parameters(stub) == runtime_parameters(getattr(runtime, method)), \
                f"{name}.{method}"


def test_the_extension_exports_its_init_function_alone():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("no nm (binutils) to read the extension's dynamic symbols")
    run = subprocess.run([nm, "-D", "--defined-only", tavek._tavek.__file__],
                         capture_output=True, text=True, check=True)
    names = {line.split()[-1].split("@")[0] for line in run.stdout.splitlines()}
    # The version node of the linker's script has no name of its own.
    assert names == {"PyInit__tavek"}, sorted(names)[:20]


def answering(name, answer):
    """A Host whose callback `name` answers `answer`."""
    return type("Answering", (tavek.Host,), {name: lambda self, *args: answer})()


@pytest.mark.parametrize("callback, answer, error, message", [
    ("run_parameter", None, TypeError,
     r"^Host.run_parameter returned None \(NoneType\), not a str$"),
    ("concept_variable", 1, TypeError, r"^Host.concept_variable returned 1 \(int\), not a str$"),
    ("balance", "800000", TypeError, r"^Host.balance returned '800000' \(str\), not a number$"),
    ("balance", True, TypeError, r"^Host.balance returned True \(bool\), not a number$"),
    ("balance", float("nan"), ValueError, r"^Host.balance returned nan, not a finite amount$"),
    ("balance", float("-inf"), ValueError, r"^Host.balance returned -inf, not a finite amount$"),
    ("ledger", None, TypeError,
     r"^Host.ledger returned None \(NoneType\), not the rows \(an iterable of dicts\)$"),
    ("ledger", [["2023-07-31", "PRIMA"]], TypeError,
     r"^Host.ledger returned row 1 as \['2023-07-31', 'PRIMA'\] \(list\), "
     r"not a dict of the LIB fields$"),
    ("ledger", [{"FECHA": "2023-07-31"}, {"VALOR": "200000"}], TypeError,
     r"^Host.ledger returned row 2 with VALOR '200000' \(str\), not a number$"),
    ("ledger", [{"VALOR": float("inf")}], ValueError,
     r"^Host.ledger returned row 1 with VALOR inf, not a finite amount$"),
    ("ledger", [{"CODIGO": 7}], TypeError,
     r"^Host.ledger returned row 1 with CODIGO 7 \(int\), not a str$"),
])
def test_a_wrong_answer_fails_the_call_naming_the_callback(callback, answer, error, message):
    with pytest.raises(error, match=message):
        answering(callback, answer).run(LOAN)


def test_a_callback_answers_an_amount_in_any_number_form():
    from decimal import Decimal

    amounts = [answering("balance", b).run(LOAN)["entries"] for b in (800000, 800000.0,
                                                                      Decimal("800000"))]
    assert amounts[0] == amounts[1] == amounts[2] and amounts[0]


def test_a_ledger_row_takes_none_as_a_field_left_out():
    rows = [{"FECHA": "2023-07-31", "CODIGO": "PRIMA", "VALOR": 200000.0}]
    with_none = [dict(rows[0], VALOR_MENOS=None, REFERENCIA=None)]
    assert answering("ledger", with_none).run(LOAN) == answering("ledger", rows).run(LOAN)


@pytest.mark.parametrize("arguments, error, message", [
    ({"threads": 0}, ValueError, r"^threads: 0 is not a count of threads: give 1 or more$"),
    ({"threads": -2}, ValueError, r"^threads: -2 is not a count of threads: give 1 or more$"),
    ({"threads": 2.5}, TypeError, r"^threads: expected a whole number or None, got 2.5$"),
    ({"threads": True}, TypeError, r"^threads: expected a whole number or None, got True$"),
    ({"threads": "4"}, TypeError, r"^threads: expected a whole number or None, got '4'$"),
    ({"dry_run": "no"}, TypeError, r"^dry_run: expected True or False, got 'no'$"),
    ({"on_ledger_error": "ask"}, ValueError,
     r"""^on_ledger_error is "stop" or "continue", not 'ask'$"""),
    ({"on_ledger_error": "STOP"}, ValueError,
     r"""^on_ledger_error is "stop" or "continue", not 'STOP'$"""),
    ({"period": 202402}, TypeError, r"^period: expected the period's code \(str\), got int$"),
])
def test_liquidate_checks_its_arguments_as_the_program_its_options(tmp_path, arguments, error,
                                                                    message):
    db = tmp_path / "payroll.sqlite"  # never opened: the arguments are refused first
    call = {"db": db, "period": "2024-02-MEN", **arguments}
    with pytest.raises(error, match=message):
        tavek.liquidate(**call)
    assert not db.exists()
