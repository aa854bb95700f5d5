// SPDX-License-Identifier: Apache-2.0
#include "usage.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cctype>

namespace cli {
namespace {

// Edits (a letter added, dropped or changed) from one name to the other.
std::size_t edits(std::string_view a, std::string_view b) {
  // One row of the edit-distance table is kept: after round i, row[j] is the number of edits from
  // the first i letters of `a` to the first j of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  // From an empty text, j letters have to be added.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      // Takes the cheapest of dropping a letter, adding one, or changing one, which is free when
      // the letters match. Two swapped letters cost two: `laon` to `loan` is 2.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // The old row[j] has just been overwritten, and the next column needs it as its diagonal.
      diagonal = above;
    }
  }
  return row[b.size()];
}

std::string with_suggestion(std::string message, std::string_view typed,
                            std::span<const std::string> names, std::string_view kind) {
  // Without a near name the whole list is shown instead.
  if (const auto near = near_name(typed, names); !near.empty())
    return fmt::format("{}; did you mean {}?", message, near);
  return fmt::format("{}; the {} are {}", message, kind, fmt::join(names, ", "));
}

}  // namespace

std::string near_name(std::string_view typed, std::span<const std::string> names) {
  std::string best;
  std::size_t best_edits = 3;  // more than two slips is another name
  for (const auto& name : names) {
    // A beginning of three letters or more counts as one slip however much is missing: `stat`
    // finds `statement`, though five letters are absent.
    const auto count = name.starts_with(typed) && typed.size() > 2 ? 1 : edits(typed, name);
    // Strictly less, so of equally near names the first in the list is kept.
    if (count < best_edits) {
      best = name;
      best_edits = count;
    }
  }
  return best;
}

namespace {

// The subcommand of `app` named `name`, or nullptr.
const CLI::App* subcommand_named(const CLI::App& app, std::string_view name) {
  // Passing a filter, even an empty one, makes CLI11 list all the subcommands; without an argument
  // it lists those already parsed.
  for (const auto* candidate : app.get_subcommands({}))
    if (candidate->get_name() == name) return candidate;
  return nullptr;
}

}  // namespace

std::string unknown_name(const CLI::App& app, std::span<const char* const> args) {
  std::vector<std::string> commands;
  for (const auto* command : app.get_subcommands({})) commands.push_back(command->get_name());
  // The program's own options take no value: its first other word is the command.
  const auto word =
      std::find_if(args.begin(), args.end(), [](const char* arg) { return arg[0] != '-'; });
  if (word == args.end()) return {};
  const CLI::App* command = subcommand_named(app, *word);
  if (command == nullptr)
    return with_suggestion(fmt::format("tavek: there is no command \"{}\"", *word), *word, commands,
                           "commands");
  std::string name = command->get_name();
  auto rest = word + 1;
  // A family of commands (tavek loan) takes its subcommand next; --help
  // alone asks for the family's help.
  while (!command->get_subcommands({}).empty()) {
    // A missing word or an option here is not an unknown name, so nothing is reported.
    if (rest == args.end() || std::string_view{*rest}.starts_with("-")) return {};
    const auto* sub = subcommand_named(*command, *rest);
    if (sub == nullptr) {
      std::vector<std::string> subs;
      for (const auto* each : command->get_subcommands({})) subs.push_back(each->get_name());
      return with_suggestion(fmt::format("tavek {}: there is no command \"{}\"", name, *rest),
                             *rest, subs, "commands");
    }
    command = sub;
    name += " " + command->get_name();
    ++rest;
  }

  std::vector<std::string> options;
  // Suggestions are long names only; an option with just a short name is left out.
  for (const auto* option : command->get_options())
    if (!option->get_lnames().empty()) options.push_back("--" + option->get_lnames().front());
  for (auto arg = rest; arg != args.end(); ++arg) {
    const std::string_view text = *arg;
    // What follows a bare `--` is positional and may begin with a dash.
    if (text == "--") break;
    // Positional words and a lone `-` are not options.
    if (!text.starts_with("-") || text.size() < 2) continue;
    // `--format=csv` is looked up as `--format`; without an equals sign the whole word is taken.
    const auto option_name = std::string{text.substr(0, text.find('='))};
    const auto* option = command->get_option_no_throw(option_name);
    if (option == nullptr)
      return with_suggestion(fmt::format("tavek {}: there is no option {}", name, option_name),
                             option_name, options, "options");
    // An option's value may begin with a dash; it is not an option.
    if (option->get_expected_min() > 0 && text.find('=') == std::string_view::npos &&
        arg + 1 != args.end())
      ++arg;
  }
  // Empty means that no unknown name was found.
  return {};
}

std::string parse_error(const CLI::App& app, std::span<const char* const> args,
                        const CLI::ParseError& error) {
  // The program's own options take no value: its first other word is the command.
  const auto word =
      std::find_if(args.begin(), args.end(), [](const char* arg) { return arg[0] != '-'; });
  if (word != args.end()) {
    if (const auto* command = subcommand_named(app, *word)) {
      std::string name = command->get_name();
      // Follows the words down as far as they name subcommands and stops at the first that does
      // not, so the message carries the deepest command reached.
      for (auto rest = word + 1; rest != args.end() && !command->get_subcommands({}).empty();
           ++rest) {
        const auto* sub = subcommand_named(*command, *rest);
        if (sub == nullptr) break;
        command = sub;
        name += " " + command->get_name();
      }
      return fmt::format("tavek {}: {}", name, error.what());
    }
  }
  return fmt::format("tavek: {}", error.what());
}

// A CLI11 validator accepts by returning an empty string; other text is the error shown.
CLI::Validator whole_number_from_one() {
  return CLI::Validator(
      [](std::string& value) {
        const bool digits = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
          return std::isdigit(static_cast<unsigned char>(c)) != 0;
        });
        // At least one digit other than 0 rules out zero, and nine digits at most keep the value
        // within a 32-bit int. `007` passes, `000` does not.
        if (digits && value.find_first_not_of('0') != std::string::npos && value.size() <= 9)
          return std::string{};
        return fmt::format("\"{}\" is not a count of threads: give a whole number from 1 up",
                           value);
      },
      "");
}

// Refuses only the empty name; whether the file can be written is not tested here.
CLI::Validator output_name() {
  return CLI::Validator(
      [](std::string& value) {
        return value.empty() ? std::string{"an empty name: give a file, or - for standard output"}
                             : std::string{};
      },
      "");
}

}  // namespace cli
