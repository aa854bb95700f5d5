// SPDX-License-Identifier: Apache-2.0
// What the program says about a wrong command line, in its own words where
// the parser's would mislead: a mistyped command or option is named, with
// the near name it may have meant, instead of "a subcommand is required" or
// "--period is required"; a value out of range or not among the choices
// says what is wanted.
#pragma once

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cli {

// The name among `names` that `typed` most likely meant: one a typing slip
// or two away, or that begins with it; empty when none is.
std::string near_name(std::string_view typed, std::span<const std::string> names);

// Why `args` (the program's arguments, its name left out) name a command or
// an option that `app` does not have, as a message; empty when they do not.
std::string unknown_name(const CLI::App& app, std::span<const char* const> args);

// What the parser found wrong in `args` (the program's arguments, its name
// left out), as the program's other usage errors say it: "tavek COMMAND: "
// and the parser's words when a command of `app` is named, "tavek: " and
// them otherwise.
std::string parse_error(const CLI::App& app, std::span<const char* const> args,
                        const CLI::ParseError& error);

// --threads: a whole number from 1 up.
CLI::Validator whole_number_from_one();

// --html, --chart: a name of a file, or - for standard output; an empty one
// would go nowhere.
CLI::Validator output_name();

// An option whose value is one of `choices`' words, in any case; the help
// shows the words as `a|b|c`, and a value that is none of them (a number
// included) is refused, naming them.
template <class T>
CLI::Option* add_choice(CLI::App& command, const std::string& name, T& target,
                        std::vector<std::pair<std::string, T>> choices,
                        const std::string& description) {
  std::string words;
  for (const auto& choice : choices) words += (words.empty() ? "" : "|") + choice.first;
  const auto find = [choices](const std::string& value) -> const T* {
    for (const auto& [word, meaning] : choices)
      if (CLI::detail::to_lower(value) == word) return &meaning;
    return nullptr;
  };
  return command
      .add_option_function<std::string>(
          name, [&target, find](const std::string& value) { target = *find(value); }, description)
      ->check(CLI::Validator(
          [find, words](std::string& value) {
            return find(value) != nullptr ? std::string{}
                                          : fmt::format("\"{}\" is not one of {}", value, words);
          },
          ""))
      ->type_name(words);
}

}  // namespace cli
