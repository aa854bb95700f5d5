#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# check_pages.sh PROGRAM DIR: each manual page in DIR says, as groff sets it,
# every line of the help it was made from (tavek.1 the program's, tavek-C.1
# that of command C), and DIR has a page for each command and no other.
# Skipped (status 77) where groff is missing.
set -eu
program=$1
dir=$2
if ! command -v groff >/dev/null; then
  echo "check_pages: groff is missing (Debian: groff-base); skipped"
  exit 77
fi

# Text as one line of words, however it was wrapped.
words() { tr -s ' \t\n' '   ' | sed 's/^ //; s/ $//'; }

failures=$(mktemp)
trap 'rm -f "$failures"' EXIT

# check PAGE [COMMAND]
check() {
  page=$1
  shift
  if [ ! -f "$page" ]; then
    echo "no page $page" >>"$failures"
    return
  fi
  text=$(groff -man -Tascii -P-c -P-b -P-o -P-u "$page" | words)
  "$program" "$@" --help | sed '2s|^Usage: [^ ]*|tavek|' | while IFS= read -r line; do
    case $line in
      '' | Options: | Positionals: | Subcommands:) continue ;;
    esac
    want=$(printf '%s\n' "$line" | words)
    case $text in
      *"$want"*) ;;
      *) printf '%s lacks: %s\n' "$page" "$want" >>"$failures" ;;
    esac
  done
}

check "$dir/tavek.1"
commands=$("$program" --help | sed -n '/^Subcommands:/,/^$/p' | awk 'NR > 1 && NF { print $1 }')
for command in $commands; do
  check "$dir/tavek-$command.1" "$command"
done
for page in "$dir"/*.1; do
  name=$(basename "$page" .1)
  [ "$name" = tavek ] && continue
  printf '%s\n' $commands | grep -qx "${name#tavek-}" || echo "$page is of no command" >>"$failures"
done

if [ -s "$failures" ]; then
  cat "$failures"
  exit 1
fi
echo "check_pages: $(printf '%s\n' $commands | wc -l) command pages and tavek.1 say their help"
