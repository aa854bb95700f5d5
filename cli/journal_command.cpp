// SPDX-License-Identifier: Apache-2.0
#include "journal_command.h"

#include <fmt/format.h>
#include <fmt/ostream.h>

#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>

#include "cli/exit_status.h"
#include "entries_output.h"
#include "liquidate_command.h"
#include "quoting.h"
#include "sqlhost/database.h"

namespace cli {

namespace {

// Gives the value of the `by` member in the JSON head. The switch has no default, so compilers
// that check enum switches can point out a new enumerator; a value outside the enum gives an empty
// name.
std::string_view by_name(sqlhost::JournalBy by) {
  switch (by) {
    case sqlhost::JournalBy::kEntry:
      return "entry";
    case sqlhost::JournalBy::kEmployee:
      return "employee";
    case sqlhost::JournalBy::kAccount:
      return "account";
  }
  return {};
}

// The lines as they come, kept a few pages before they go to the stream.
class JournalWriter {
 public:
  // Puts the header row or the JSON head into the buffer, not on the stream, so a journal without
  // lines still gets it when finish sends the buffer.
  JournalWriter(std::ostream& out, const JournalCommandOptions& options)
      : out_{out}, format_{options.format} {
    switch (format_) {
      case JournalFormat::kCsv:
        text_ +=
            "date,reference,account,cost_centre,debit,credit,employee,loan,concept,description\n";
        break;
      case JournalFormat::kAccountingCsv:
        text_ += "date,account,debit,credit,description,reference\n";
        break;
      case JournalFormat::kJson: {
        const nlohmann::ordered_json head{
            {"period", options.period}, {"by", by_name(options.by)}, {"draft", options.draft}};
        // The head's members, then the lines as they come.
        auto opening = dump(head);
        // Drops the head's closing brace so that more members can follow:
        // `{"by":"entry","draft":false}` becomes `{"by":"entry","draft":false,"lines":[`. The
        // object stays open until finish closes it, which lets the lines go out without holding
        // them all in memory.
        opening.pop_back();
        text_ += opening + ",\"lines\":[";
        break;
      }
    }
  }

  void write(const sqlhost::JournalLine& l) {
    // Formatted once for all formats. CSV takes the text as it is, and JSON parses it back into a
    // number, so amounts are not quoted there.
    const auto debit = sqlhost::format_cents(l.debit);
    const auto credit = sqlhost::format_cents(l.credit);
    const auto line = std::back_inserter(text_);
    switch (format_) {
      case JournalFormat::kCsv:
        // The order of the fields must match the header written by the constructor. Texts go
        // through csv_field because they may contain commas or quotes; the date and the amounts
        // are written directly.
        fmt::format_to(line, "{},{},{},{},{},{},{},{},{},{}\n", l.date, csv_field(l.reference),
                       csv_field(l.account), csv_field(l.cost_centre), debit, credit,
                       csv_field(l.employee), csv_field(l.loan), csv_field(l.concept_code),
                       csv_field(l.description));
        break;
      case JournalFormat::kAccountingCsv:
        fmt::format_to(line, "{},{},{},{},{},{}\n", l.date, csv_field(l.account), debit, credit,
                       csv_field(l.description), csv_field(l.reference));
        break;
      case JournalFormat::kJson: {
        // Amounts as numbers of two decimals: the cents are exact.
        const nlohmann::ordered_json item{{"date", l.date},
                                          {"reference", l.reference},
                                          {"account", l.account},
                                          {"cost_centre", l.cost_centre},
                                          {"debit", nlohmann::json::parse(debit)},
                                          {"credit", nlohmann::json::parse(credit)},
                                          {"employee", l.employee},
                                          {"loan", l.loan},
                                          {"concept", l.concept_code},
                                          {"description", l.description},
                                          {"rounding", l.rounding}};
        // The separator goes before an item, not after it, because the last line is not known
        // while writing. The first item gets only a line break and each later one a comma and a
        // line break, so no comma trails.
        fmt::format_to(line, "{}\n  {}", first_ ? "" : ",", dump(item));
        break;
      }
    }
    first_ = false;
    // Checked after a whole line has been added, so the buffer can pass the limit by part of a
    // line, and a line is never split between two sends.
    if (text_.size() >= kSendAt) send();
  }

  // Call once, after the last write: it sends what is still buffered, which for a short journal is
  // everything. In JSON it also closes the array and the object opened by the constructor.
  void finish(const sqlhost::Journal& journal) {
    if (format_ == JournalFormat::kJson) {
      // The date and totals come after the lines because they are known only once the journal is
      // complete. With no lines the array closes at once as `[]`; otherwise the bracket gets its
      // own line. The doubled brace in the format prints the single one that ends the object.
      fmt::format_to(std::back_inserter(text_), "{}],\"date\":{},\"debits\":{},\"credits\":{}}}\n",
                     first_ ? "" : "\n", dump(journal.date), sqlhost::format_cents(journal.debits),
                     sqlhost::format_cents(journal.credits));
    }
    send();
    out_.flush();
  }

 private:
  static constexpr std::size_t kSendAt = 64 * 1024;

  // A text that is not UTF-8 (SQLite keeps any bytes) shows U+FFFD where
  // its bytes cannot be read, rather than losing the journal.
  static std::string dump(const nlohmann::ordered_json& value) {
    // An indent of -1 puts each value on one line, so every journal line takes one line of the
    // output.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }

  void send() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

  std::ostream& out_;
  JournalFormat format_;
  std::string text_;
  bool first_ = true;
};

}  // namespace

int run_journal(const JournalCommandOptions& asked, std::ostream& out, std::ostream& err) {
  // A copy, because `-` is turned into an empty name here; from this point on, an empty name alone
  // means standard output.
  JournalCommandOptions options = asked;
  if (options.out == "-") options.out.clear();
  // The output check is shared with liquidate and takes its options, so only the database and
  // output names are filled in. It runs before the output or the database is opened, so a refused
  // name leaves both untouched.
  LiquidateOptions as_run;
  as_run.db = options.db;
  as_run.out = options.out;
  if (const auto refusal = refused_outputs(as_run); !refusal.empty()) {
    fmt::print(err, "tavek journal: {}\n", refusal);
    return exit_status::kInputRefused;
  }
  // Declared outside the try block because it must outlive the writer, which keeps a reference to
  // its stream, and because deliver is called after the block.
  EntriesOutput output{options.out, out};
  try {
    const auto db = sqlhost::open_database(options.db);
    // Staged or spooled: nothing goes out, and an --out file stays as it
    // was, unless the whole journal was made and balances.
    JournalWriter writer{output.open(), options};
    // The callback passes each line to the writer as it is made, while the totals come with the
    // returned journal. That is why finish can run only after this call. If it throws, the handler
    // returns and deliver is never reached.
    const auto journal =
        sqlhost::period_journal(*db, options.period, {.by = options.by, .draft = options.draft},
                                [&](const sqlhost::JournalLine& l) { writer.write(l); });
    writer.finish(journal);
  } catch (const sqlhost::UnknownPeriod& e) {
    fmt::print(err, "tavek journal: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const sqlhost::PeriodNotLiquidated& e) {
    fmt::print(err, "tavek journal: {}: it has no entries to journal; liquidate it first\n",
               e.what());
    return exit_status::kPeriodState;
  } catch (const sqlhost::PeriodNotClosed& e) {
    fmt::print(err, "tavek journal: {}; close it first, or ask for --draft\n", e.what());
    return exit_status::kPeriodState;
  } catch (const sqlhost::ConceptsWithoutAccount& e) {
    fmt::print(err,
               "tavek journal: {}; import the concepts' accounts (tavek import --db DB "
               "cuenta_concepto FILE.csv)\n",
               e.what());
    return exit_status::kInputRefused;
  } catch (const std::domain_error& e) {
    fmt::print(err, "tavek journal: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const OutputError& e) {
    fmt::print(err, "tavek journal: {}\n", e.what());
    return exit_status::kInputRefused;
  } catch (const std::exception& e) {
    // Must stay the last handler: placed earlier, it would also take the exceptions derived from
    // std::exception that are told apart above, and their statuses for refused input and period
    // state would be lost.
    fmt::print(err, "tavek journal: {}\n", e.what());
    return exit_status::kNothingWritten;
  }
  // Reached only when the journal is complete, since every handler above returns. The journal
  // writes nothing to the database, so a failed delivery is kNothingWritten.
  if (const auto failure = output.deliver(); !failure.empty()) {
    fmt::print(err, "tavek journal: {}\n", failure);
    return exit_status::kNothingWritten;
  }
  return exit_status::kOk;
}

}  // namespace cli
