# SPDX-License-Identifier: Apache-2.0
"""Loan deductions of a payroll period, for Python programs.

- ``simulate(case)`` runs one loan of one period on the in-memory host, as
  ``tavek simulate`` does: the case and the result are the dicts of its JSON
  files.
- ``Host`` is the host of a payroll engine of your own: subclass it, answer
  the callbacks from your records, and ``run`` the procedure for each loan.
- ``liquidate(db, period, threads=...)`` liquidates a period of a payroll
  database on the reference host, as ``tavek liquidate`` does.

Records are dicts with the field names of the case files: texts as str,
dates as "YYYY-MM-DD" or None, amounts as float, whole numbers as int.
"""

import json
import os
from collections.abc import Mapping

from . import _tavek

__version__ = _tavek.version
__all__ = [
    "Host",
    "LedgerError",
    "CaseError",
    "CaseTypeError",
    "CallFailed",
    "CallEnded",
    "LiquidationError",
    "simulate",
    "liquidate",
]


class CaseError(ValueError):
    """A case that cannot be run as given; the message names the field."""


class CaseTypeError(CaseError, TypeError):
    """A loan, record or field of the wrong type given to ``Host.run`` (a
    list for the loan, a number for a text): a CaseError, and a TypeError."""


class CallFailed(RuntimeError):
    """The call could not finish by the procedure's rules (a failing service)."""


class CallEnded(RuntimeError):
    """The user ended the run at a stop message."""


class LiquidationError(RuntimeError):
    """A liquidation that wrote nothing; the message says why."""


class LedgerError(Exception):
    """Raised by ``Host.ledger`` for a statement that failed:
    ``LedgerError(error, message)``, the error text of the operation and the
    driver's own message. The procedure shows them in a stop message."""


def simulate(case):
    """Runs a ``tavek simulate`` case (a dict) and gives its result (a dict)."""
    status, text = _tavek.simulate_json(json.dumps(case))
    if status == "ok":
        return json.loads(text)
    if status == "bad_case":
        raise CaseError(text)
    if status == "ended":
        raise CallEnded(f"run ended by the user at the stop message: {text}")
    raise CallFailed(f"the call failed: {text}")


def liquidate(db, period, threads=None, dry_run=False, on_ledger_error="stop"):
    """Liquidates ``period`` of the payroll database ``db`` (an SQLite file or
    a PostgreSQL URI) on the reference host, in one transaction, replacing
    the period's entries. Gives a dict: period, loans, not_due, stored, and
    the entries (empleado, n_prestamo, concepto, valor) in loan order.

    The arguments mean what ``tavek liquidate``'s options mean, with the
    same defaults and checks: ``threads`` is a count from 1 up, of which a
    run uses at most one per core, and None (the default) one per core;
    ``dry_run`` (True or False) computes the entries and writes nothing;
    ``on_ledger_error`` is "stop" (the run writes nothing) or "continue"."""
    if not isinstance(period, str):
        raise TypeError(f"period: expected the period's code (str), got {type(period).__name__}")
    if threads is None:
        threads = 0  # one per core
    elif isinstance(threads, bool) or not isinstance(threads, int):
        raise TypeError(f"threads: expected a whole number or None, got {threads!r}")
    elif threads < 1:
        raise ValueError(f"threads: {threads} is not a count of threads: give 1 or more")
    if not isinstance(dry_run, bool):
        raise TypeError(f"dry_run: expected True or False, got {dry_run!r}")
    if on_ledger_error not in ("stop", "continue"):
        # The program's "ask" needs someone at a terminal to answer.
        raise ValueError(f'on_ledger_error is "stop" or "continue", not {on_ledger_error!r}')
    try:
        return _tavek.liquidate(os.fspath(db), period, threads, dry_run, on_ledger_error)
    except RuntimeError as e:
        raise LiquidationError(str(e)) from None


class Host:
    """The host of one payroll engine. Subclass it and override what your
    records answer; the defaults are those of a host with no data. Calls of
    ``run`` on one Host are made on one thread at a time."""

    def run_parameter(self, name, default):
        """The value (str) of a run parameter, or ``default``."""
        return default

    def concept_variable(self, concept_code, variable, default):
        """The value (str) of a variable of a payroll concept, or ``default``."""
        return default

    def balance(self, loan, concept_code):
        """The outstanding balance (float) of a loan on a concept."""
        return 0.0

    def ledger(self, statement):
        """The rows of the ledger statement (an SQL SELECT on the table LIB),
        in order: dicts with FECHA ("YYYY-MM-DD"), CODIGO, VALOR, VALOR_MENOS
        and REFERENCIA. Raise LedgerError when the statement fails."""
        return []

    def store_loan(self, msp):
        """Stores the loan record (a dict) with its new installment."""

    def trace(self, line):
        """Appends a trace line (trailing blanks removed)."""

    def stop(self, message):
        """Shows a stop message; returns "continue" or "end", in exactly
        these words: any other answer fails the run with ValueError."""
        return "continue"

    def clipboard(self, text):
        """Puts a text on the clipboard."""

    def run(self, loan):
        """Runs the procedure once for ``loan``: a dict with the records MSP,
        CMP, CPR and TNM. Gives a dict: the entries (Concepto, Valor) in the
        order the procedure made them, the loan buffer MSP after the call,
        and ``ended``, true when the user ended it at a stop message. An
        exception a callback raises comes out of ``run``.

        The records are read as ``tavek simulate`` reads a case's: a bad one
        raises CaseError (CaseTypeError, also a TypeError, for a wrong type)
        naming the record or field, before any callback is called. The
        other sections of a case (``parameters``, ``LIB``, ...) may be
        there and are left alone: the callbacks answer them."""
        return _tavek.run_on_host(self, dict(loan) if isinstance(loan, Mapping) else loan)
