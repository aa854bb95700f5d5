#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# check_completion.sh PROGRAM SCRIPT [ZSH_SCRIPT]: the bash completion SCRIPT, sourced
# and called as bash calls it, offers the program's commands, each
# command's options as its help lists them, the words of a choice, and the
# periods, payroll types and loans of a --db (a demo database made here);
# a --db that does not exist is never opened, so never created. The zsh
# completion, where zsh is installed, is read without a syntax error.
set -uo pipefail
program=$1
source "$2"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
"$program" init --db demo.db --demo >/dev/null || exit 1

failures=0
# offers WORDS... :: EXPECTED...: completing the last of WORDS offers each
# of EXPECTED; with == in place of ::, nothing else. Bash gives a --name=value
# as three words.
offers() {
  local words=() exact=0
  while [[ $1 != :: && $1 != == ]]; do
    words+=("$1")
    shift
  done
  [[ $1 == == ]] && exact=1
  shift
  COMP_WORDS=("$program" "${words[@]}")
  COMP_CWORD=${#words[@]}
  COMPREPLY=()
  _tavek
  local got=" ${COMPREPLY[*]} " want
  for want in "$@"; do
    if [[ $got != *" $want "* ]]; then
      echo "tavek ${words[*]}<TAB> offers [${got}], not $want"
      failures=$((failures + 1))
    fi
  done
  if ((exact)) && ((${#COMPREPLY[@]} != $#)); then
    echo "tavek ${words[*]}<TAB> offers [${got}], where only [$*] is wanted"
    failures=$((failures + 1))
  fi
}

commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
# shellcheck disable=SC2086
offers '' :: $commands
offers - == -h --help --version
for command in $commands; do
  options=$("$program" "$command" --help | sed -n '/^Options:/,/^$/p' |
    awk 'NR > 1 && /^  -/ { split($1, names, ","); for (i in names) print names[i] }')
  # shellcheck disable=SC2086
  offers "$command" - :: $options
done

offers li == liquidate
offers liquidate --format '' == table csv json jsonl
offers liquidate --format = == table csv json jsonl
offers liquidate --format = j == json jsonl
offers report --by '' == concept class employee loan
offers schedule --format c == csv
offers liquidate --on-ledger-error '' == stop continue ask
offers liquidate --db demo.db --period '' == 2024-02-MEN 2024-02-Q2
offers close --db = demo.db --period 2024-02-Q == 2024-02-Q2
offers periods --db demo.db --add-next '' == MEN QUI
offers liquidate --db demo.d == demo.db
offers simulate demo.d == demo.db
if command -v sqlite3 >/dev/null; then
  offers schedule --db demo.db --loan P2400 :: P24001 P24002
else
  echo "completion: sqlite3 is missing; loan numbers not checked"
fi
# Bash splits a URI at its colons; the database is the URI whole.
COMP_WORDS=("$program" liquidate --db postgresql : //u@h : 5432/pay --period '')
COMP_CWORD=9
db=$(_tavek_db)
if [[ $db != postgresql://u@h:5432/pay ]]; then
  echo "a --db given as a URI is taken as \"$db\""
  failures=$((failures + 1))
fi
offers liquidate --db missing.db --period '' ==
if [[ -e missing.db ]]; then
  echo "completing a period opened (and so created) a --db that did not exist"
  failures=$((failures + 1))
fi

if (($# > 2)); then
  if command -v zsh >/dev/null; then
    zsh -n "$3" || failures=$((failures + 1))
  else
    echo "completion: zsh is missing; its completion not read"
  fi
fi

if ((failures)); then exit 1; fi
echo "completion: the commands, their options, choices and the database's words offered"
