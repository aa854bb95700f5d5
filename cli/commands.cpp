// SPDX-License-Identifier: Apache-2.0
// The options of every command, in the one unit that sees the command-line
// parser: each add_X declares its command's options and help, and its
// callback hands them to the command's run_X, which lives in the command's
// own unit, apart from the parser.
#include "commands.h"

#include <fmt/format.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "check_command.h"
#include "cli/exit_status.h"
#include "close_command.h"
#include "entries_command.h"
#include "explain_command.h"
#include "history_command.h"
#include "import_command.h"
#include "init_command.h"
#include "journal_command.h"
#include "liquidate_command.h"
#include "periods_command.h"
#include "report_command.h"
#include "schedule/projection.h"
#include "schedule_command.h"
#include "simulate_command.h"
#include "sqlhost/import.h"
#include "sqlhost/review.h"
#include "statement_command.h"
#include "usage.h"

namespace cli {

namespace {

// How a schedule is shown, the same for simulate and schedule: its format,
// and a chart drawn beside it or in its place.
void add_schedule_outputs(CLI::App& command, std::string& format, std::string& chart_file) {
  // The word is matched exactly and kept as a string, so `csv` passes and `CSV` is refused during
  // the parse. Both reference parameters point into the caller's options, which must outlive the
  // parse, since the parser writes to them after this function has returned.
  command.add_option("--format", format, "the schedule as table (default), csv or json")
      ->check(CLI::IsMember({"table", "csv", "json"}));
  // The parser does not tie --chart to --format. With `--chart -` the format keeps its value, so
  // putting the chart in the schedule's place is left to the command's run function.
  command
      .add_option("--chart", chart_file,
                  "also draw the schedule as an SVG file (-: standard output, instead of the "
                  "schedule)")
      ->check(output_name());
}

}  // namespace

// The pattern here is shared by the commands below. The options sit in a shared_ptr because the
// parser fills them after this function has returned. The callback holds one owner while the
// command exists, and the Runner it assigns holds another, so the options can outlive the parser.
// `run` is captured by reference, so the caller's Runner must stay alive until the parse is over.
// The callback merely stores the work; it begins when the caller invokes `run`.
void add_simulate(CLI::App& app, Runner& run) {
  auto options = std::make_shared<SimulateOptions>();
  auto* command = app.add_subcommand("simulate", "Run one loan of one period from a case file");
  command->footer(std::string{exit_status::kHelp});
  command->add_option("CASE", options->case_file, "case file (JSON); - reads standard input")
      ->required();
  // Both ends are included: 1 and 100000 pass, 0 and 100001 are refused before run_simulate is
  // reached. --periods and --until-paid may be given together, as neither excludes the other.
  command
      ->add_option("--periods", options->periods,
                   "print the loan's schedule over this many periods, the case's first")
      ->check(CLI::Range(1, 100000));
  // The limit is formatted in from schedule::kUntilPaidLimit, so the help follows the constant
  // when it changes.
  command->add_flag("--until-paid", options->until_paid,
                    fmt::format("stop the schedule after the period that pays the loan off "
                                "(at most {} periods without --periods)",
                                schedule::kUntilPaidLimit));
  add_schedule_outputs(*command, options->format, options->chart_file);
  command->callback([&run, options] {
    run = [options] { return run_simulate(*options, std::cin, std::cout, std::cerr); };
  });
}

// A loan can come from a case file or from a database, and both ways share this one command and
// one ExplainOptions.
void add_explain(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ExplainOptions>();
  auto* command = app.add_subcommand(
      "explain", "Tell step by step why a loan gets its amounts: a case's, or one of a database");
  // The placeholders are filled in order: the stale status, the refused status, then the common
  // help. A sentence moved within this text must take its argument along, or the help would name
  // the wrong status.
  command->footer(fmt::format(
      "A loan of the database (--db, --period, --loan) is run as the period's run would run "
      "it, with its trace gathered whatever MSP:TAVEK says, and nothing is written; its amounts "
      "are the entries `tavek liquidate` writes for it. A period already posted is told as its "
      "liquidation saw the loan, with the entries the run wrote; when what that needs changed "
      "since, the message says what (status {}). A period or loan that does not exist, a loan "
      "of another payroll type than the period, or one a posted period's liquidation did not "
      "take, is refused (status {}).\n{}",
      exit_status::kStale, exit_status::kInputRefused, exit_status::kHelp));
  // Optional, unlike simulate's CASE, because a database loan can take its place. Nothing here
  // links CASE, --db, --period and --loan, so run_explain receives whatever combination was typed,
  // even none of them.
  command->add_option("CASE", options->case_file, "case file (JSON); - reads standard input");
  command->add_option("--db", options->db,
                      "SQLite file or PostgreSQL URI: explain one of its loans");
  command->add_option("--period", options->period,
                      "with --db: the period (CPR) to liquidate it in");
  command->add_option("--loan", options->loan, "with --db: the loan number (MSP:N_Prestamo)");
  // Each word is paired with the value stored for it: `--format json` leaves ExplainFormat::kJson
  // in the options, so run_explain works with an enum and not with text.
  add_choice(*command, "--format", options->format,
             {{"text", ExplainFormat::kText}, {"json", ExplainFormat::kJson}},
             "the account as text (the default) or json");
  command->callback([&run, options] {
    run = [options] { return run_explain(*options, std::cin, std::cout, std::cerr); };
  });
}

// Init reads no standard input, so its runner is given the two output streams alone, in contrast
// to simulate, explain and import.
void add_init(CLI::App& app, Runner& run) {
  auto options = std::make_shared<InitOptions>();
  auto* command =
      app.add_subcommand("init", "Create (or upgrade) the payroll schema of a database");
  command->footer(std::string{exit_status::kHelp});
  command->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  command->add_flag("--demo", options->demo, "Fill the new database with a demo payroll");
  command->callback(
      [&run, options] { run = [options] { return run_init(*options, std::cout, std::cerr); }; });
}

namespace {

// --delimiter: one character that can separate fields; `\t` stands for a
// tab, which is awkward to type at a shell.
std::optional<char> delimiter_named(std::string_view value) {
  // A shell passes an unquoted or quoted backslash sequence in its own way; what is matched here
  // is the two characters backslash and t. A real tab is one character and takes the path below.
  if (value == "\\t") return '\t';
  // The size is tested first because front() on an empty string is undefined. Size counts bytes,
  // so a character that UTF-8 writes in two bytes is refused as well.
  if (value.size() != 1 || !sqlhost::usable_csv_delimiter(value.front())) return std::nullopt;
  return value.front();
}

// CLI11 takes an empty string from a validator as acceptance and anything else as the message of
// the refusal. The check reuses delimiter_named, so what passes here is exactly what the option's
// own function can convert.
CLI::Validator one_delimiter() {
  return CLI::Validator(
      [](std::string& value) {
        if (delimiter_named(value)) return std::string{};
        // A single character that gets this far was turned down by usable_csv_delimiter, so the
        // message speaks of its meaning in a CSV file and not of its length.
        if (value.size() == 1)
          return fmt::format(
              "{:?} cannot separate fields: it would be read as a quote or the "
              "end of a row",
              value);
        // Reached by an empty value and by longer ones such as `;;`. The `{:?}` form quotes and
        // escapes the value, so blanks and control characters can be seen in the message.
        return fmt::format("{:?} is not one character: give one, such as ; or \\t for a tab",
                           value);
      },
      "");
}

}  // namespace

// TABLE and FILE are positional and filled in the order they are declared here: in `import --db
// p.db loans rows.csv`, `loans` is the table and `rows.csv` the file. Swapping the two
// declarations would swap their meaning for existing scripts.
void add_import(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ImportOptions>();
  auto* command = app.add_subcommand("import", "Load the rows of a CSV file into a table");
  command->footer(std::string{exit_status::kHelp});
  command->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("TABLE", options->table, "table to load")->required();
  command->add_option("FILE", options->file, "CSV file with a header row; - reads standard input")
      ->required();
  // A function is used in place of a plain binding because the typed text is not the stored value:
  // the two characters `\t` become one tab. The dereference relies on one_delimiter, which CLI11
  // runs before this function; without that check an unusable value would dereference an empty
  // optional. When the option is absent the function is not called and the default of
  // ImportOptions stays.
  command
      ->add_option_function<std::string>(
          "--delimiter",
          [options](const std::string& value) { options->delimiter = *delimiter_named(value); },
          "the character between fields (default ,); ; for spreadsheets that write a decimal "
          "comma, \\t for a tab. Numbers still take a decimal point")
      ->type_name("C")
      ->check(one_delimiter());
  command->callback([&run, options] {
    run = [options] { return run_import(*options, std::cin, std::cout, std::cerr); };
  });
}

void add_liquidate(CLI::App& app, Runner& run) {
  auto o = std::make_shared<LiquidateOptions>();
  auto* command = app.add_subcommand("liquidate", "Liquidate the loans of a payroll period");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period, "the period (CPR) to liquidate")->required();
  command->add_option("--threads", o->threads, "threads (default and most: one per core)")
      ->check(whole_number_from_one());
  // The need for an --out beside `--trace -` is stated in the help but not declared to the parser,
  // so the pair reaches run_liquidate as typed.
  command->add_option("--trace", o->trace,
                      "trace file, one record a line, trailing blanks removed; -: standard "
                      "output, with --out FILE");
  add_choice(*command, "--format", o->format,
             {{"table", EntryFormat::kTable},
              {"csv", EntryFormat::kCsv},
              {"json", EntryFormat::kJson},
              {"jsonl", EntryFormat::kJsonLines}},
             "entries as table, csv, json or jsonl (one JSON object a line)");
  command->add_option("--out", o->out, "file for the entries (default, or -: standard output)");
  command->add_flag("--dry-run", o->dry_run, "compute and show the entries, write nothing");
  // `ask` is accepted here even when there is no terminal. Whether someone can answer is found out
  // at the start of the run and passed separately as can_ask.
  add_choice(*command, "--on-ledger-error", o->on_ledger_error,
             {{"stop", sqlhost::LedgerErrorPolicy::kStop},
              {"continue", sqlhost::LedgerErrorPolicy::kContinue},
              {"ask", sqlhost::LedgerErrorPolicy::kAsk}},
             "at a failed ledger statement: stop, continue or ask (ask stops when no "
             "one can answer)");
  command->footer(
      fmt::format("The entries go out once the period is committed: a run that fails shows none. "
                  "An --out or --trace file is written beside its name and takes it only then; a "
                  "new one, and the trace always, is readable by its owner alone, and an existing "
                  "--out keeps its permissions. Neither may be the database or one of its "
                  "files. --trace - shows the trace on standard output once the period is "
                  "committed, like the entries, which then need an --out of their own. As the "
                  "run goes it prints, once, what tavek check finds in the payroll's rows, "
                  "looked for alongside it, and goes on.\n{}\n",
                  exit_status::kHelp));
  // Besides the parsed options, the runner fills in what the terminal can do. The captured pointer
  // is const inside the lambda, but the options it points to are not, so they can still be changed
  // there. This is done when the run starts, not while the options are declared.
  command->callback([&run, o] {
    run = [o] {
      // Standard error is tested, not standard output, so redirecting the entries to a file leaves
      // progress on, while `2>log` turns it off.
      o->progress = ::isatty(STDERR_FILENO) != 0;
      const char* term = std::getenv("TERM");
      // TERM may be unset, and building a string_view from a null pointer is undefined, so the
      // null test has to come first. An unset TERM and `dumb` both mean that lines cannot be
      // erased.
      o->can_erase = term != nullptr && std::string_view{term} != "dumb";
      // Both ends have to be a terminal. With `< answers.txt` or `2>log` this is false, even if
      // the other stream is still one.
      o->can_ask = ::isatty(STDIN_FILENO) != 0 && ::isatty(STDERR_FILENO) != 0;
      return run_liquidate(*o, std::cout, std::cerr, std::cin);
    };
  });
}

// The parser opens no database, so a loan or period that does not exist passes here and comes to
// light in run_schedule. What is checked at this point is the form of the command line: the
// required options, the range of --periods and the choice of format.
void add_schedule(CLI::App& app, Runner& run) {
  auto options = std::make_shared<ScheduleOptions>();
  auto* command = app.add_subcommand(
      "schedule", "Project a loan of the database over the periods ahead, writing nothing");
  command->footer(fmt::format(
      "The loan is projected as it stands: through its payroll type's periods that are still "
      "to be posted, in the order of their dates, then through the periods that follow them "
      "(monthly types by calendar months, types of 15 days by the 1st-15th and the 16th-last, "
      "others by TNM:Dias_P days), each liquidated and posted on a copy; nothing is written to "
      "the database. The ledger counts as it stands in every period, as the run counts it. "
      "Without --periods or --until-paid the schedule runs until the loan is paid, at most {} "
      "periods. It stops early, with a note and status 0, at the end of the calendar "
      "(9999-12-31), and, until paid, at a loan whose balance has not fallen in four years of "
      "periods in which the interest takes the whole installment. A loan or period that does not "
      "exist, a period of another payroll type, a loan "
      "with no balance row on its capital concept, and a chart that would replace the database "
      "are refused (status {}).\n{}",
      schedule::kUntilPaidLimit, exit_status::kInputRefused, exit_status::kHelp));
  command->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--loan", options->loan, "the loan number (MSP:N_Prestamo)")->required();
  command->add_option("--period", options->period,
                      "begin with this period, as liquidating it now would, leaving out the "
                      "periods before it (default: the first still to be posted)");
  // The same bounds as simulate's --periods; the two are separate literals, so a change to one has
  // to be made in the other.
  command->add_option("--periods", options->periods, "at most this many periods")
      ->check(CLI::Range(1, 100000));
  // May be joined with --periods, in which case the schedule ends at whichever comes first: with
  // `--until-paid --periods 12`, a loan paid off in period 9 stops there.
  command->add_flag("--until-paid", options->until_paid,
                    "stop after the period that pays the loan off (with --periods: or after "
                    "that many)");
  // The operations are stored as typed and in the order given; no check is attached here, so a
  // malformed one is not caught by the parser.
  command->add_option("--what-if", options->what_if,
                      "try an operation without writing it: pay=AMOUNT (the installment kept), "
                      "skip=PERIOD, settle=PERIOD, rate=R, installment=X; repeatable, in order");
  add_schedule_outputs(*command, options->format, options->chart_file);
  command->callback([&run, options] {
    run = [options] { return run_schedule(*options, std::cout, std::cerr); };
  });
}

// The options declared here fill the CheckOptions that run_check reads. Leaving --period out keeps
// the string empty, which run_check takes as a request for every payroll, so the option must not
// be given a default text.
void add_check(CLI::App& app, Runner& run) {
  auto o = std::make_shared<CheckOptions>();
  auto* command = app.add_subcommand(
      "check", "Look at a payroll before its run: settings and loans that are wrong or suspicious");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period,
                      "the period (CPR) whose payroll to look at, each loan's call run as the "
                      "period's run would, writing nothing (default: every payroll, rows only)");
  // This does not start a trace. It tells the check that the coming run will keep one, which
  // run_check hands on as trace_requested.
  command->add_flag("--trace", o->trace, "the run will keep a trace: say when no loan is traced");
  command
      ->add_option("--threads", o->threads,
                   "threads for the loans' calls, as liquidate takes them (default and most: one "
                   "per core)")
      ->check(whole_number_from_one());
  add_choice(*command, "--format", o->format,
             {{"text", CheckFormat::kText}, {"json", CheckFormat::kJson}},
             "findings as text, one line each (the default), or json");
  std::string rules;
  // The list is built from check_rules(), so a rule added there appears in the help without a
  // change here. Names are padded to 29 columns: after two blanks, the name and one blank, the
  // explanation starts after 32 characters. A longer name is not cut; it pushes its explanation to
  // the right.
  for (const auto& rule : sqlhost::check_rules())
    rules += fmt::format("  {:<29} {}\n", rule.name, rule.what);
  // The rules go in as an argument and not as part of the format string, so a brace in a rule's
  // text would be printed as it is.
  command->footer(fmt::format(
      "Each finding is one line: error or warning, the table, the row's key, the field, and "
      "what the run will make of it; errors first. Nothing is written. The rules:\n{}\n"
      "Nothing found is status {}; a period that does not exist, {}.\n{}\n",
      rules, exit_status::kOk, exit_status::kInputRefused, exit_status::kHelp));
  command->callback([&run, o] { run = [o] { return run_check(*o, std::cout, std::cerr); }; });
}

// Reads what a run has stored and has no thread or ledger options, since nothing is computed
// again.
void add_entries(CLI::App& app, Runner& run) {
  auto o = std::make_shared<EntriesOptions>();
  auto* command = app.add_subcommand(
      "entries", "Print a liquidated period's entries again, as its run printed them");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period, "the period (CPR) whose entries to print")->required();
  // One option selects between two families of output. Each word sets a single member of the
  // stored struct and leaves the other at its default: `csv` sets `entries`, `payslip-csv` sets
  // `payslip`. The whole struct is assigned at once, so a choice from one family cannot be
  // combined with one from the other.
  add_choice(*command, "--format", o->format,
             {{"table", {.entries = EntryFormat::kTable}},
              {"csv", {.entries = EntryFormat::kCsv}},
              {"json", {.entries = EntryFormat::kJson}},
              {"jsonl", {.entries = EntryFormat::kJsonLines}},
              {"payslip-csv", {.payslip = PayslipFormat::kCsv}},
              {"payslip-jsonl", {.payslip = PayslipFormat::kJsonLines}}},
             "entries as table, csv, json or jsonl, as liquidate prints them; payslip-csv or "
             "payslip-jsonl: as payslip lines");
  command->add_option("--out", o->out, "file for the entries (default, or -: standard output)");
  command->footer(fmt::format(
      "The entries of table liquidacion, loan by loan and in each loan's order, exactly as the "
      "liquidate run that wrote them printed them in the same format. A period never liquidated, "
      "or with nothing due, has none.\n"
      "payslip-csv and payslip-jsonl give the same entries in the same order, each with its "
      "concept's name (from cuenta_concepto), its kind (capital, interest or surcharge, as the "
      "loan's class names the concept), the loan's balance once the period is posted and the "
      "installment deducted (n of N); what is not known is empty (null).\n{}\n",
      exit_status::kHelp));
  command->callback([&run, o] { run = [o] { return run_entries(*o, std::cout, std::cerr); }; });
}

// Journals a closed period, or with --draft one that is merely liquidated. The parser cannot know
// a period's state, so that refusal comes from run_journal with kPeriodState.
void add_journal(CLI::App& app, Runner& run) {
  auto o = std::make_shared<JournalCommandOptions>();
  auto* command = app.add_subcommand(
      "journal", "A closed period's entries as double-entry lines on the accounts of each concept");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", o->period, "the period (CPR) to journal")->required();
  add_choice(*command, "--format", o->format,
             {{"csv", JournalFormat::kCsv},
              {"json", JournalFormat::kJson},
              {"accounting-csv", JournalFormat::kAccountingCsv}},
             "lines as csv (the default), json, or accounting-csv (date, account, debit, credit, "
             "description, reference)");
  // --by and --format are independent, so the three groupings and the three formats give nine
  // combinations, and the parser accepts them all.
  add_choice(*command, "--by", o->by,
             {{"entry", sqlhost::JournalBy::kEntry},
              {"employee", sqlhost::JournalBy::kEmployee},
              {"account", sqlhost::JournalBy::kAccount}},
             "two lines for each entry (the default), for each employee and concept, or one "
             "for each account and side");
  command->add_flag("--draft", o->draft,
                    "journal a liquidated period that is not closed yet (its entries may change)");
  command->add_option("--out", o->out, "file for the lines (default, or -: standard output)");
  // The first status is for the period's state, the second for a concept without an account; the
  // arguments below follow that order.
  command->footer(fmt::format(
      "Each entry debits its concept's cuenta_debito and credits its cuenta_credito "
      "(table cuenta_concepto), on the period's last day. Amounts are to the cent; what a "
      "concept's lines leave of its total to the cent is booked on two lines of its own, "
      "marked rounding. Debits equal credits, and the program checks that they do before anything "
      "goes out. A "
      "period not closed (without --draft) or never liquidated is refused (status {}), and so "
      "is a period with entries of a concept that has no account (status {}); nothing is "
      "written then.\n{}\n",
      exit_status::kPeriodState, exit_status::kInputRefused, exit_status::kHelp));
  command->callback([&run, o] { run = [o] { return run_journal(*o, std::cout, std::cerr); }; });
}

// Two reports share this command: the totals or page of a period, and the list of outstanding
// loans. The option pointers are kept in local variables because the rules between the options,
// and the callback, need to refer to them.
void add_report(CLI::App& app, Runner& run) {
  auto o = std::make_shared<ReportOptions>();
  auto* command = app.add_subcommand(
      "report",
      "Totals of a liquidated period's entries, from what was stored, and its page for a browser");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  // Not marked required, because --outstanding can stand in its place. The callback below makes
  // sure that one of the two was given.
  auto* period = command->add_option("--period", o->period, "the period (CPR) to report");
  auto* outstanding = command->add_flag(
      "--outstanding", o->outstanding,
      "instead of a period: every loan with a balance, and what pays it off at the end of the "
      "next period");
  // `needs` works in one direction: --as-of without --outstanding is refused, while --outstanding
  // alone is fine and shows the balances as they stand.
  command
      ->add_option("--as-of", o->as_of,
                   "with --outstanding: the balances a closed period's close left (default: as "
                   "they stand)")
      ->needs(outstanding);
  // In CLI11 an exclusion holds both ways, so this one call refuses the pair whichever option is
  // typed first.
  period->excludes(outstanding);
  auto* by = add_choice(*command, "--by", o->by,
                        {{"concept", sqlhost::TotalsBy::kConcept},
                         {"class", sqlhost::TotalsBy::kClass},
                         {"employee", sqlhost::TotalsBy::kEmployee},
                         {"loan", sqlhost::TotalsBy::kLoan}},
                        "a total for each concept (the default), loan class, employee or loan");
  // Not excluded with --outstanding, unlike --by and --html, so the format and the decimals can be
  // chosen for either report.
  auto* format = add_choice(
      *command, "--format", o->format,
      {{"table", ReportFormat::kTable}, {"csv", ReportFormat::kCsv}, {"json", ReportFormat::kJson}},
      "totals as table (the default), csv or json");
  auto* decimals =
      command->add_option("--decimals", o->decimals, "decimals of the table's amounts (default 2)")
          ->check(CLI::Range(0, 8));
  auto* html =
      command
          ->add_option(
              "--html", o->html,
              "write the period's page, to look at in a browser, to this file (-: standard output)")
          ->check(output_name())
          ->excludes(outstanding);
  by->excludes(outstanding);
  // Needing --html also keeps --details away from --outstanding, because --html excludes that
  // flag. 0 is in the range and means that no loan gets an explanation or chart.
  command
      ->add_option("--details", o->details,
                   fmt::format("with --html: the first this many loans get their explanation and "
                               "schedule chart (default {}; 0: none)",
                               PageOptions::kDetailsLimit))
      ->check(CLI::Range(0, 1000000))
      ->needs(html);
  // Five placeholders, filled in order: the chart's period limit, the status for a refused page,
  // the status for an unknown --as-of, the one for a period not closed, and the common help.
  // kInputRefused is passed twice because plain `{}` placeholders each take an argument of their
  // own.
  command->footer(fmt::format(
      "Each row counts the stored entries of its key and sums their amounts as stored; the last "
      "row (TOTAL in the table, an empty key in csv, \"total\" in json) is every entry of the "
      "period. A loan's class is its class in table msp. --decimals rounds the table's amounts "
      "for reading; csv and json carry them exactly.\n"
      "With --html the period's page is written to its file (mode 0600: it names employees and "
      "what they owe), and the totals are not written unless --by, --format or --decimals is "
      "given too. On the page, the first --details loans in loan order get the explanation of "
      "their amounts, as `tavek explain --db` tells it, and a chart of their schedule from the "
      "period on, until paid and at most {} periods, as `tavek schedule --db` projects it; "
      "nothing is written to the database. A loan whose explanation or schedule cannot be made "
      "gets a note saying why. A page that would replace the database or is a directory, and "
      "--html - with the totals (both on standard output), are refused (status {}); a page that "
      "cannot be written leaves the file that was there.\n"
      "With --outstanding, instead of a period: every loan with a balance on its capital "
      "concept (table saldo; with --as-of P, the balance P's close left, for the loans of P's "
      "payroll type), its installment, the installments of its term posted (N of the term's) "
      "and left, the date its next installment falls due and what pays it off at the end of the "
      "next period of its payroll type: the balance and that period's interest, as its run "
      "works it out (a dry run, nothing written; for a period posted already, the interest its "
      "run booked). Totals by class and in all follow. An --as-of that does not exist is "
      "refused ({}), one not closed too ({}).\n"
      "{}\n",
      kChartPeriods, exit_status::kInputRefused, exit_status::kInputRefused,
      exit_status::kPeriodState, exit_status::kHelp));
  // The option pointers belong to the command and are valid while the parser exists. They are
  // therefore read here, during the parse, and not inside the runner, which captures the options
  // alone and may be called later.
  command->callback([&run, o, by, format, decimals, period, outstanding] {
    // "One of the two" cannot be said with required() on either option. Throwing CLI11's own
    // RequiredError from the callback makes the omission a parse error like that of a missing
    // required option.
    if (period->count() == 0 && outstanding->count() == 0)
      throw CLI::RequiredError("--period or --outstanding");
    // Counts what was typed, not what the values are: `--html p.html --format table` asks for the
    // totals too, although table is the default, while `--html p.html` alone gives 0 and the page
    // only. Comparing the stored values with their defaults could not tell these apart.
    o->totals_too = by->count() + format->count() + decimals->count() > 0;
    run = [o] { return run_report(*o, std::cout, std::cerr); };
  });
}

// --loan names one loan and --employee covers the loans of a person. The two exclude each other,
// and the callback requires one of them, so run_statement is handed exactly one selection.
void add_statement(CLI::App& app, Runner& run) {
  auto o = std::make_shared<StatementOptions>();
  auto* command = app.add_subcommand(
      "statement", "A borrower's statement: a loan across the periods its payroll posted");
  command->add_option("--db", o->db, "SQLite file or PostgreSQL URI")->required();
  auto* loan = command->add_option("--loan", o->loan, "the loan number (MSP:N_Prestamo)");
  auto* employee =
      command->add_option("--employee", o->employee, "each loan of this employee, in loan order");
  loan->excludes(employee);
  // --from and --to are passed on as text. Their order is not compared here, because period codes
  // have to be placed by the payroll's calendar and not by their spelling.
  command->add_option("--from", o->from,
                      "the first period to show, of the loan's payroll type (default: the first "
                      "posted)");
  command->add_option("--to", o->to, "the last period to show (default: the last posted)");
  add_choice(*command, "--format", o->format,
             {{"table", StatementFormat::kTable},
              {"csv", StatementFormat::kCsv},
              {"json", StatementFormat::kJson},
              {"html", StatementFormat::kHtml}},
             "the statement as table (the default), csv, json or html (a page to print on A4)");
  // The output name is checked during the parse by output_name(), the same validator that --chart
  // and --html use.
  command->add_option("--out", o->out, "file for the statement (default, or -: standard output)")
      ->check(output_name());
  command->footer(fmt::format(
      "For each loan: its balance before the first period shown, one line for each closed "
      "period of its payroll type (the balance the run found, the capital the close posted, the "
      "interest and surcharge entries, the balance after), its ledger movements in the period "
      "each falls in, with whether the run counts them, and the balance as table saldo holds it "
      "now. The opening less the capital posted, with what changed the balance outside the "
      "closes, is the balance now. Amounts are those the run and the close wrote; the table and "
      "the page show two decimals, csv and json carry them exactly. Nothing is written to the "
      "database. A new --out file is readable by its owner alone. A loan, employee or period "
      "that is not there or of another payroll type, a --from after --to, and an --out that is "
      "the database are refused ({}).\n{}\n",
      exit_status::kInputRefused, exit_status::kHelp));
  command->callback([&run, o, loan, employee] {
    // Both counts at zero means that no loan was selected. The case of both being given does not
    // reach this test as a valid one, since the exclusion above refuses it.
    if (loan->count() == 0 && employee->count() == 0)
      throw CLI::RequiredError("--loan or --employee");
    run = [o] { return run_statement(*o, std::cout, std::cerr); };
  });
}

namespace {

// Close and reopen take the same two options and have run functions of the same signature, so one
// helper declares both and receives the function to run as a pointer. A command that needs a
// further option does not fit here and would need an add function of its own.
void add_period_command(CLI::App& app, Runner& run, const std::string& name,
                        const std::string& description, const std::string& footer,
                        int (*command)(const PeriodOptions&, std::ostream&, std::ostream&)) {
  auto options = std::make_shared<PeriodOptions>();
  auto* sub = app.add_subcommand(name, description);
  sub->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  sub->add_option("--period", options->period, "the period (CPR)")->required();
  // The footer arrives already formatted and is inserted as an argument, so it is not scanned for
  // placeholders a second time.
  sub->footer(fmt::format("{}\n{}\n", footer, exit_status::kHelp));
  // `command` is captured by value because it is a parameter that is gone once this function
  // returns; `run` is a reference to the caller's Runner and may be captured as one.
  sub->callback([&run, options, command] {
    run = [options, command] { return command(*options, std::cout, std::cerr); };
  });
}

}  // namespace

void add_close(CLI::App& app, Runner& run) {
  // The footer uses numbered placeholders because one status is named twice: {0} is kPeriodState
  // in both places and {1} is kStale. fmt does not allow numbered and plain placeholders in one
  // string, so a status added here needs a number too.
  add_period_command(
      app, run, "close", "Post a liquidated period to its loans and mark it closed",
      fmt::format(
          "Posts the period's last liquidation, in one transaction, without running the "
          "procedure again: each loan's balance on its capital concept falls by the capital "
          "entry the run booked, its last deduction and interest dates move to the installment "
          "deducted and the last day interest was charged for, and the fields the run filled in "
          "the loan buffer only are stored. Refused, with nothing written, for a period never "
          "liquidated or closed already ({0}), with an earlier period of its payroll type still "
          "open ({0}), or when the loans, balances, ledger, run parameters, concept variables, "
          "classes, payroll type or period dates changed since its liquidation ({1}: liquidate "
          "it again).",
          exit_status::kPeriodState, exit_status::kStale),
      run_close);
}

void add_reopen(CLI::App& app, Runner& run) {
  // Each status is named once here, so plain placeholders do: the first is kPeriodState, for a
  // period that is not the last closed one, the second kStale, for a loan changed since the close.
  add_period_command(
      app, run, "reopen", "Undo the close of the last closed period of a payroll type",
      fmt::format(
          "Puts every loan's balance and posted fields back as they were before the close, from "
          "what the close kept, and opens the period again; its entries are kept. Refused for a "
          "period that is not closed, or not the last closed of its payroll type ({}), and when "
          "a loan no longer holds what the close wrote ({}).",
          exit_status::kPeriodState, exit_status::kStale),
      run_reopen);
}

// One command both lists and adds, and the presence of --add-next makes the difference. Its value
// is the payroll type and not a period, so the new period's dates do not have to be typed.
void add_periods(CLI::App& app, Runner& run) {
  auto options = std::make_shared<PeriodsOptions>();
  auto* command = app.add_subcommand("periods", "List the payroll periods, or add the next one");
  command->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  auto* add = command->add_option("--add-next", options->add_next,
                                  "add the period after the latest one of this payroll type");
  // A code makes sense only for a period being added, so --code alone is refused. --add-next
  // without --code is accepted, and the code is then made from the first day and the type, as in
  // 2024-03-MEN.
  command->add_option("--code", options->code, "the added period's code")->needs(add);
  command->footer(fmt::format(
      "Lists each period with its payroll type, its dates and its state: open, liquidated (when, "
      "its loans and entries) or closed (when, and by which version). --add-next T adds the "
      "period that follows T's latest: monthly types (TNM.Dias_P 30 or 31) the next calendar "
      "month, fortnightly ones (15) the 1st to the 15th or the 16th to the month's end, other "
      "lengths that many days; its code is --code C, or is made from its first day and the "
      "type (2024-03-MEN, 240316-QUI) and printed. A period that would overlap another of its "
      "type, or take a code in use, is refused ({}) with nothing written; adders at the same "
      "time take turns, each following the period the one before it added.\n{}\n",
      exit_status::kInputRefused, exit_status::kHelp));
  command->callback(
      [&run, options] { run = [options] { return run_periods(*options, std::cout, std::cerr); }; });
}

// Neither filter is required: with no --loan and no --period the record is not narrowed down.
void add_history(CLI::App& app, Runner& run) {
  auto options = std::make_shared<HistoryOptions>();
  auto* command =
      app.add_subcommand("history", "The record of who ran which command, and what it changed");
  command->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  auto* loan = command->add_option("--loan", options->loan, "only the commands on this loan");
  // The two filters cannot be combined. The exclusion is declared on this option alone and still
  // holds in both directions.
  command->add_option("--period", options->period, "only the commands on this period")
      ->excludes(loan);
  add_choice(
      *command, "--format", options->format,
      {{"table", ListFormat::kTable}, {"csv", ListFormat::kCsv}, {"json", ListFormat::kJson}},
      "the record as table (the default), csv or json");
  command->footer(fmt::format(
      "One row for each command that wrote to the database (init when it made or upgraded the "
      "schema, import, liquidate, close, reopen, periods --add-next, every loan command), "
      "oldest first: when (UTC), "
      "who (the operating-system user; on PostgreSQL \"as\" the database role), the command, "
      "the loan or period it concerns, its options (in csv and json; a URI's password is never "
      "kept) and what it changed, as JSON: counts, and for a loan command each field's before "
      "and after. Nothing is written. The program never changes or takes away a row.\n{}\n",
      exit_status::kHelp));
  // The runner gets no input stream, as history has nothing to read from or ask of the user.
  command->callback(
      [&run, options] { run = [options] { return run_history(*options, std::cout, std::cerr); }; });
}

}  // namespace cli
