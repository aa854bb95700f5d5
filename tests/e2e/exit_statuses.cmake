# SPDX-License-Identifier: Apache-2.0
# The program's exit statuses, one list for every command, and `-` as standard
# input and output: each status is
# reached here through the real `tavek` and compared with the number the
# README and `tavek --help` give it. The status of a lost commit (4) needs a
# server that goes away: the database fault tests reach it.
#   cmake -DTAVEK=path/to/tavek -DCASE_DIR=tests/e2e/cases -DWORK_DIR=dir -P exit_statuses.cmake
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})
set(failures "")

# expect(STATUS DESCRIPTION STDERR_PART ARGS...): runs tavek ARGS, with
# standard input empty; the status must be STATUS and standard error (or
# standard output, for --help) must hold STDERR_PART.
# The variable `input`, when set, names the file standard input reads.
function(expect status description part)
  if(NOT input)
    set(input /dev/null)
  endif()
  execute_process(COMMAND ${TAVEK} ${ARGN}
    WORKING_DIRECTORY ${WORK_DIR} INPUT_FILE ${input} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE got)
  string(FIND "${err}${out}" "${part}" found)
  if(NOT got STREQUAL "${status}" OR found EQUAL -1)
    set(failures "${failures}\n${description}: status ${got} (want ${status}), output:\n${err}${out}"
        PARENT_SCOPE)
  endif()
endfunction()

set(db ${WORK_DIR}/payroll.sqlite)
expect(0 "init" "Loaded the demo payroll" init --db ${db} --demo)
expect(0 "a dry run" "8 installments would be stored" liquidate --db ${db} --period 2024-02-MEN
       --dry-run --out ${WORK_DIR}/entries.txt)
expect(0 "a run that is done" "period 2024-02-MEN: 24 loans" liquidate --db ${db} --period
       2024-02-MEN --out ${WORK_DIR}/entries.txt)
expect(0 "entries as JSON lines" "\n{\"empleado\":\"E0101\",\"n_prestamo\":\"P24001\",\"concepto\":\"K100\""
       liquidate --db ${db} --period 2024-02-MEN --dry-run --format jsonl)
expect(0 "the period's page" "the page is in ${WORK_DIR}/period.html" report --db ${db}
       --period 2024-02-MEN --html ${WORK_DIR}/period.html)
expect(0 "the period's page and its totals" "\nTOTAL " report --db ${db}
       --period 2024-02-MEN --html ${WORK_DIR}/period.html --by class)
expect(0 "the help" "6  the input was refused" --help)
expect(0 "a command's help" "2  the command line is wrong" liquidate --help)

expect(1 "a database that is not there" "nothing of period x was written"
       liquidate --db ${WORK_DIR}/missing.sqlite --period x)

expect(1 "a page of a database that is not there" "no page of period x was written"
       report --db ${WORK_DIR}/missing.sqlite --period x --html ${WORK_DIR}/x.html)

expect(2 "a mistyped command" "did you mean liquidate?" liquidat)
expect(2 "a page with no file" "--html" report --db ${db} --period 2024-02-MEN --html)
expect(2 "details with no page" "--details requires --html" report --db ${db}
       --period 2024-02-MEN --details 3)
expect(2 "no threads" "give a whole number from 1 up" liquidate --db ${db} --period 2024-02-MEN
       --threads 0)
expect(2 "a format by its number" "\"1\" is not one of table|csv|json|jsonl" liquidate --db ${db}
       --period 2024-02-MEN --format 1)
expect(2 "an option missing" "--period" liquidate --db ${db})
expect(2 "an unknown option" "did you mean --period?" liquidate --db ${db} --perod 2024-02-MEN)
# The parser's findings, named as the program's other usage errors are.
expect(2 "no command" "tavek: A subcommand is required")
expect(2 "an option missing, named" "tavek liquidate: --period is required" liquidate --db ${db})
expect(2 "a value missing" "tavek report: --html: 1 required TEXT missing" report --db ${db}
       --period 2024-02-MEN --html)
expect(2 "an option that needs another" "tavek report: --details requires --html" report --db ${db}
       --period 2024-02-MEN --details 3)
expect(2 "a word too many" "tavek simulate: The following argument was not expected: b"
       simulate a b)
expect(2 "a count out of range" "tavek simulate: --periods: Value 0 not in range 1 to 100000"
       simulate a --periods 0)
expect(2 "a schedule's format with no schedule asked"
       "tavek simulate: --format and --chart need --periods or --until-paid"
       simulate ${CASE_DIR}/day_mode.json --format csv)

expect(3 "entries that cannot be shown" "was written to the database all the same"
       liquidate --db ${db} --period 2024-02-MEN --out /dev/full)
expect(1 "stored entries that cannot be shown" "tavek entries: cannot write"
       entries --db ${db} --period 2024-02-MEN --out /dev/full)

expect(5 "simulate ended at a stop message" "run ended by the user"
       simulate ${CASE_DIR}/ledger_failure_end.json)

expect(6 "a case file that cannot be read" "cannot open the file"
       simulate ${WORK_DIR}/no-such-case.json)
expect(6 "a table that does not exist" "there is no table" import --db ${db} loans ${db})
# A CSV file that cannot be read: the system's reason.
expect(6 "a CSV file that is not there"
       "cannot read ${WORK_DIR}/none.csv: No such file or directory; nothing was written"
       import --db ${db} cmp ${WORK_DIR}/none.csv)
expect(6 "a CSV file that is a directory" "cannot read ${WORK_DIR}: Is a directory"
       import --db ${db} cmp ${WORK_DIR})
execute_process(COMMAND id -u OUTPUT_VARIABLE uid OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT uid STREQUAL "0")  # root reads every file
  file(WRITE ${WORK_DIR}/unreadable.csv "clase,nombre\n")
  file(CHMOD ${WORK_DIR}/unreadable.csv PERMISSIONS OWNER_WRITE)
  expect(6 "a CSV file that may not be read"
         "cannot read ${WORK_DIR}/unreadable.csv: Permission denied"
         import --db ${db} cmp ${WORK_DIR}/unreadable.csv)
endif()
expect(6 "liquidating a period that does not exist"
       "the period \"2030-01-MEN\" does not exist\nnothing of period 2030-01-MEN was written"
       liquidate --db ${db} --period 2030-01-MEN)
file(WRITE ${WORK_DIR}/bad.csv "clase,nombre\nA1,\"open\n")
expect(6 "a CSV file refused" "was not imported" import --db ${db} cmp ${WORK_DIR}/bad.csv)
expect(6 "an output that is the database" "is the database"
       liquidate --db ${db} --period 2024-02-MEN --out ${db})
expect(6 "the demo into a database with a schema" "only goes into a new database"
       init --db ${db} --demo)
expect(6 "the page of a period that does not exist" "the period \"2030-01-MEN\" does not exist"
       report --db ${db} --period 2030-01-MEN --html ${WORK_DIR}/period.html)
expect(6 "a page that would be the database" "a file of the database"
       report --db ${db} --period 2024-02-MEN --html ${db})
expect(6 "a page and its totals both on standard output" "would both go to standard output"
       report --db ${db} --period 2024-02-MEN --html - --format csv)

# `-` is standard input or output wherever the program reads or writes a file.
set(input ${CASE_DIR}/ledger_failure_continue.json)
expect(0 "simulate -" "\"entries\"" simulate -)
set(input ${CASE_DIR}/bad_text_too_long.json)
expect(6 "simulate - with a bad case" "standard input: CMP.Cpto_I: text \"I0001\" is 5 bytes long"
       simulate -)
file(WRITE ${WORK_DIR}/classes.csv "clase,nombre\nZZ1,from standard input\n")
set(input ${WORK_DIR}/classes.csv)
expect(0 "import -" "Imported 1 row into cmp." import --db ${db} cmp -)
set(input ${WORK_DIR}/bad.csv)
expect(6 "import - refused" "standard input:2:2: the quoted field" import --db ${db} cmp -)
unset(input)
expect(0 "report --html -" "<title>Loan deductions of period 2024-02-MEN</title>" report
       --db ${db} --period 2024-02-MEN --html -)
expect(0 "--out -" "E0101,P24001,K100," liquidate --db ${db} --period 2024-02-MEN --dry-run
       --format csv --out -)
expect(6 "--trace - with the entries on standard output" "would both go to standard output"
       liquidate --db ${db} --period 2024-02-MEN --dry-run --trace -)
expect(0 "--trace - with --out FILE" "dry run: nothing was written" liquidate --db ${db}
       --period 2024-02-MEN --dry-run --trace - --out ${WORK_DIR}/entries.txt)
if(EXISTS ${WORK_DIR}/-)
  set(failures "${failures}\n--out - or --trace - made a file named -")
endif()

# --delimiter: fields separated by another character than the comma.
file(WRITE ${WORK_DIR}/semicolons.csv "clase;nombre\nZZ2;Prestamo; con punto y coma\n")
expect(6 "semicolons without --delimiter" "has no column" import --db ${db} cmp
       ${WORK_DIR}/semicolons.csv)
# (A semicolon cannot be an argument here: CMake splits lists at it. The
# database tests import with --delimiter ";".)
file(WRITE ${WORK_DIR}/tabs.csv "clase\tnombre\nZZ2\t\"Prestamo; con coma, y punto\"\n")
expect(0 "--delimiter \\t" "Imported 1 row into cmp." import --db ${db} cmp ${WORK_DIR}/tabs.csv
       --delimiter "\\t")
expect(2 "a quote as the delimiter" "cannot separate fields" import --db ${db} cmp
       ${WORK_DIR}/semicolons.csv --delimiter "\"")
expect(0 "the import's help" "Numbers still take a decimal point" import --help)

# check: warnings only, then an error. The demo has a loan without a balance row.
expect(7 "a payroll with warnings" "0 errors, 1 warning" check --db ${db} --period 2024-02-MEN)
file(WRITE ${WORK_DIR}/sub_periods.csv "concepto,variable,valor\nI300,MSP:NPer,12\n")
expect(0 "a concept variable of two characters" "Imported 1 row" import --db ${db}
       variable_concepto ${WORK_DIR}/sub_periods.csv)
expect(8 "a payroll with an error" "is read as \"1\"" check --db ${db} --period 2024-02-MEN)
expect(0 "the help of check" "8  check: errors were found" check --help)
# A period's state (9) and a liquidation the database no longer matches (10).
expect(0 "the help lists the period statuses" "10  the database changed since the period's" --help)
expect(0 "the close's help" "without running the procedure" close --help)
# The help of close and reopen gives their refusals the statuses of the table.
expect(0 "the close's help: a period's state" "never liquidated or closed already (9)" close --help)
expect(0 "the close's help: a change since" "since its liquidation (10: liquidate it again)"
       close --help)
expect(0 "the reopen's help: a period's state" "the last closed of its payroll type (9)"
       reopen --help)
expect(0 "the reopen's help: a change since" "what the close wrote (10)" reopen --help)
expect(9 "closing a period never liquidated" "period 2024-02-Q2 has not been liquidated"
       close --db ${db} --period 2024-02-Q2)
expect(9 "the totals of a period never liquidated" "period 2024-02-Q2 has not been liquidated"
       report --db ${db} --period 2024-02-Q2)
expect(0 "a fortnight liquidated" "period 2024-02-Q2: 12 loans" liquidate --db ${db}
       --period 2024-02-Q2 --out ${WORK_DIR}/entries.txt)
file(WRITE ${WORK_DIR}/variables.csv "concepto,variable,valor\nI300,MSP:Nueva,1\n")
expect(0 "a concept variable added" "Imported 1 row" import --db ${db} variable_concepto
       ${WORK_DIR}/variables.csv)
expect(10 "closing after a change" "the concept variables changed" close --db ${db}
       --period 2024-02-Q2)
expect(0 "liquidated again" "period 2024-02-Q2: 12 loans" liquidate --db ${db}
       --period 2024-02-Q2 --out ${WORK_DIR}/entries.txt)
expect(0 "closed" "Closed period 2024-02-Q2" close --db ${db} --period 2024-02-Q2)
expect(9 "liquidating a closed period" "period 2024-02-Q2 is closed" liquidate --db ${db}
       --period 2024-02-Q2 --dry-run)
expect(9 "reopening a period not closed" "period 2024-02-MEN is not closed" reopen --db ${db}
       --period 2024-02-MEN)
expect(6 "adding a period under a code in use" "the code 2024-02-MEN is taken" periods
       --db ${db} --add-next QUI --code 2024-02-MEN)
expect(0 "the fortnight reopened" "Reopened period 2024-02-Q2" reopen --db ${db}
       --period 2024-02-Q2)
expect(0 "the periods listed" "2024-02-Q2   QUI   2024-02-16  2024-02-29  liquidated" periods
       --db ${db})

if(failures)
  message(FATAL_ERROR "exit statuses:${failures}")
endif()
