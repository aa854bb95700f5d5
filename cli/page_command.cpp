/*
 * Writes the stored entries of one period as an HTML page, to a file or to standard output.
 * run_page turns down an unfit target first, then reads the page, lets the caller's callback add
 * details and renders the whole text in memory. Only then does it open the output, so a failed
 * read leaves the target untouched. add_page binds the options and stores the work in the Runner,
 * to start when that is called.
 */
#include "page_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <CLI/CLI.hpp>
#include <filesystem>
#include <iostream>
#include <memory>

#include "commands.h"
#include "exit_status.h"
#include "output_files.h"
#include "sqlhost/database.h"
#include "stored_page.h"

namespace cli {

namespace {

// Why the page may not go to `options.html`: it would replace the database
// or one of its files, or it is a directory; empty when it may.
std::string refused_page_file(const PageOptions& options) {
  if (options.html == "-") return {};
  if (std::filesystem::is_directory(options.html))
    return fmt::format("--html {} is a directory", options.html);
  if (sqlhost::is_postgres_uri(options.db)) return {};
  // The empty suffix stands for the database itself: for pay.db the loop tries pay.db, pay.db-wal,
  // pay.db-shm and pay.db-journal. same_file also compares resolved paths, so a side file that
  // does not exist yet is still recognised.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"})
    if (same_file(options.html, options.db + suffix))
      return fmt::format("--html {} is {}, a file of the database", options.html,
                         options.db + suffix);
  return {};
}

}  // namespace

int run_page(const PageOptions& options, std::ostream& out, std::ostream& err,
             const LoanDetails& details) {
  const auto fail = [&](std::string_view message, int status) {
    fmt::print(err, "tavek page: {}\nno page of period {} was written\n", message, options.period);
    return status;
  };
  if (const auto refusal = refused_page_file(options); !refusal.empty())
    return fail(refusal, exit_status::kInputRefused);

  report_page::Page page;
  try {
    const auto db = sqlhost::open_database(options.db);
    page = read_stored_page(*db, options.period);
  } catch (const StoredPageError& e) {
    return fail(e.what(), exit_status::kInputRefused);
  } catch (const std::exception& e) {
    return fail(e.what(), exit_status::kNothingWritten);
  }
  // An empty std::function must not be called. With a limit of 1000 and 1200 loans, the last 200
  // stay as they were read.
  if (details)
    for (std::size_t i = 0; i < page.loans.size() && i < options.details_limit; ++i)
      details(page.loans[i]);

  const std::string html = report_page::render_html(page);
  try {
    if (options.html == "-") {
      out << html;
      // Buffered bytes may fail only when they are flushed, so the stream is tested after this and
      // not before.
      out.flush();
      if (!out) return fail("standard output cannot be written", exit_status::kNothingWritten);
    } else {
      // The page names employees and what they owe: for its owner's eyes.
      StagedFile file{options.html, 0600};
      file.stream() << html;
      // Needs no test of the stream before it: keep() throws OutputError for an earlier failed
      // write too, and the destructor then removes the staging file.
      file.keep();
    }
  } catch (const OutputError& e) {
    return fail(e.what(), exit_status::kNothingWritten);
  }
  const auto all = report_page::grand_total(page);
  // Goes to `err` so that standard output holds nothing but the page when `--html -` is given.
  fmt::print(err, "period {}: {} loans, {} entries, {} in all; the page is in {}\n", page.period,
             all.loans, all.entries, report_page::format_sum(all.amount),
             options.html == "-" ? "standard output" : options.html);
  return exit_status::kOk;
}

void add_page(CLI::App& app, Runner& run) {
  auto options = std::make_shared<PageOptions>();
  auto* command = app.add_subcommand(
      "page", "Write a liquidated period's entries as an HTML page to look at in a browser");
  command->footer(std::string{exit_status::kHelp});
  command->add_option("--db", options->db, "SQLite file or PostgreSQL URI")->required();
  command->add_option("--period", options->period, "the period (CPR) whose entries to show")
      ->required();
  command->add_option("--html", options->html, "the page's file (-: standard output)")->required();
  command->callback(
      [&run, options] { run = [options] { return run_page(*options, std::cout, std::cerr); }; });
}

}  // namespace cli
