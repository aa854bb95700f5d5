#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# A payroll engine with a host of its own liquidates the demo payroll as
# `tavek liquidate` does: the same entries and the same stored loans, byte
# for byte, and nothing else of the database changed.
#
#   same_as_liquidate.sh TAVEK ENGINE [ARGS...]
#
# ENGINE is run as `ENGINE [ARGS...] DB PERIOD` on a copy of the demo database.
set -euo pipefail
tavek=$1
shift
period=2024-02-MEN
work=$(mktemp -d "${TMPDIR:-/tmp}/tavek-engine.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$tavek" init --db "$work/reference.sqlite" --demo >/dev/null
cp "$work/reference.sqlite" "$work/engine.sqlite"
cp "$work/reference.sqlite" "$work/before.sqlite"
if ! "$tavek" liquidate --db "$work/reference.sqlite" --period "$period" --format csv \
  >/dev/null 2>"$work/reference.err"; then
  cat "$work/reference.err" >&2
  exit 1
fi
"$@" "$work/engine.sqlite" "$period" >"$work/engine.out"

# Amounts as 17 significant digits, which tell any two doubles apart.
results() {
  sqlite3 "$1" "SELECT periodo, n_prestamo, orden, empleado, concepto, printf('%!.17g', valor)
                FROM liquidacion ORDER BY periodo, n_prestamo, orden"
  sqlite3 "$1" "SELECT empleado, n_prestamo, f_prestamo, printf('%!.17g', valor), plazo,
                       amortizacion, pag_interes, printf('%!.17g', i), per_i, per_gr_k,
                       f_ult_dscto, f_ult_int, printf('%!.17g', cuota),
                       printf('%!.17g', tasa_adic), calendar, printf('%!.17g', i_r)
                FROM msp ORDER BY n_prestamo"
  # What tavek liquidate keeps for tavek close to post the period is its
  # own: an engine with a host of its own posts its periods itself; and so
  # is its record of who ran it.
  sqlite3 "$1" .dump |
    grep -v -E '^INSERT INTO (liquidacion_corrida|contabilizacion|cierre|auditoria) '
}
results "$work/reference.sqlite" >"$work/reference.txt"
results "$work/before.sqlite" >"$work/before.txt"
results "$work/engine.sqlite" >"$work/engine.txt"
entries=$(sqlite3 "$work/reference.sqlite" "SELECT count(*) FROM liquidacion")
# The run must have something to show: entries, and installments stored.
if [ "$entries" -eq 0 ] || cmp -s "$work/before.txt" "$work/reference.txt"; then
  echo "the reference run wrote no entries or stored no loan" >&2
  exit 1
fi
if ! cmp -s "$work/reference.txt" "$work/engine.txt"; then
  echo "the engine's database differs from the reference run's:" >&2
  diff "$work/reference.txt" "$work/engine.txt" | head -20 >&2
  exit 1
fi
# What the engine printed: one line per entry.
if [ "$(wc -l <"$work/engine.out")" -ne "$entries" ]; then
  echo "the engine printed $(wc -l <"$work/engine.out") entries, not $entries" >&2
  exit 1
fi
echo "same entries ($entries) and stored loans as tavek liquidate"
