// SPDX-License-Identifier: Apache-2.0
// tavek_pages PROGRAM VERSION OUTDIR: the manual pages of the tavek program (tavek.1
// and tavek-COMMAND.1) and its bash and zsh completion (tavek.bash, _tavek),
// made from what `PROGRAM --help` and `PROGRAM COMMAND --help` print, so that
// a page or a completion says what the program's own help says and nothing
// else. Needs only the standard library and POSIX.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace {

// One line of a help's list: an option, a positional or a command.
struct Entry {
  std::string names;  // "--db", "-h,--help", "CASE", "simulate"
  std::string type;   // what follows the names: "TEXT REQUIRED", "table|csv"; empty for a flag
  // The description on one line: parse joins continuation lines with a blank.
  std::string text;
};

// A help text as CLI11 lays it out: a summary, the usage, the lists, and the
// paragraphs that follow them, the exit statuses last.
struct Help {
  // The whole first line; write_page takes a leading "tavek: " off for the NAME section.
  std::string summary;
  std::string usage;  // after the program's name: "close [OPTIONS]"
  std::vector<Entry> positionals, options, commands;
  std::vector<std::string> about;  // the paragraphs before the exit statuses
  std::string status_heading;      // "Exit status, the same for every command:"
  std::vector<std::pair<std::string, std::string>> statuses;  // {"0", "done"}
  std::vector<std::string> status_notes;                      // the paragraphs after the statuses
};

std::string trimmed(std::string_view s) {
  const auto first = s.find_first_not_of(' ');
  // A text of blanks only gives the empty text; without this check, substr would throw on npos.
  if (first == std::string_view::npos) return {};
  return std::string{s.substr(first, s.find_last_not_of(' ') - first + 1)};
}

// The program's help, run without a shell so that no path changes what runs.
std::string run_help(const std::string& program, const std::string& command) {
  std::array<int, 2> pipe_ends{};
  if (pipe(pipe_ends.data()) != 0) throw std::runtime_error("cannot make a pipe");
  const pid_t child = fork();
  if (child < 0) throw std::runtime_error("cannot start " + program);
  if (child == 0) {
    // Only standard output goes into the pipe; what the program writes to standard error still
    // reaches the caller's.
    dup2(pipe_ends[1], STDOUT_FILENO);
    close(pipe_ends[0]);
    close(pipe_ends[1]);
    std::vector<std::string> args{program};
    if (!command.empty()) args.push_back(command);
    args.emplace_back("--help");
    std::vector<char*> argv;
    // The pointers are taken once args is complete: a push_back could still move the strings and
    // leave them dangling.
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // execv does not search PATH, so a program given without a slash is looked up in the current
    // directory.
    execv(program.c_str(), argv.data());
    // Reached only when execv fails. _exit leaves the stream buffers copied from the parent
    // unflushed, and status 127 makes the parent's check below throw.
    _exit(127);
  }
  // The parent's copy of the write end has to go, or read would wait for an end of file that never
  // comes.
  close(pipe_ends[1]);
  std::string out;
  std::array<char, 4096> buffer{};
  // Reads to the end before waiting for the child: a help longer than the pipe holds would block
  // the child while the parent waited for it.
  for (ssize_t n; (n = read(pipe_ends[0], buffer.data(), buffer.size())) > 0;)
    out.append(buffer.data(), static_cast<std::size_t>(n));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || out.empty())
    throw std::runtime_error(program + " " + command + " --help failed");
  return out;
}

// Sorts the lines by two pieces of state: `list` points at the list being read, or is null outside
// one, and `in_statuses` stays set from the "Exit status" line on. An empty line ends a list but
// not the statuses, so a paragraph after them becomes a status note, not part of `about`.
Help parse(const std::string& text, const std::string& program) {
  std::vector<std::string> lines;
  std::istringstream in{text};
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  if (lines.size() < 2 || !lines[1].starts_with("Usage: "))
    throw std::runtime_error("a help that does not begin with its summary and usage");
  Help help;
  help.summary = lines[0];
  // The usage names the program as it was run; the page names it tavek.
  auto usage = lines[1].substr(7);
  // With program "/b/tavek", "/b/tavek close [OPTIONS]" leaves "close [OPTIONS]" once trimmed.
  // Matching the whole path first copes with blanks in it; when the help shows another name, the
  // first word is dropped instead.
  usage.erase(0, usage.starts_with(program) ? program.size() : usage.find(' '));
  help.usage = trimmed(usage);

  std::vector<Entry>* list = nullptr;
  bool in_statuses = false;
  for (std::size_t i = 2; i < lines.size(); ++i) {
    const auto& line = lines[i];
    if (line.empty()) {
      list = nullptr;
      continue;
    }
    // Headings count only outside a list and before the statuses. A line that is no heading falls
    // through to the paragraph cases below.
    if (list == nullptr && !in_statuses) {
      if (line == "Positionals:") list = &help.positionals;
      if (line == "Options:") list = &help.options;
      if (line == "Subcommands:") list = &help.commands;
      if (list != nullptr) continue;
    }
    if (list != nullptr) {
      // A continuation line holds the text of an entry whose names filled
      // the column.
      if (line.starts_with(std::string(30, ' '))) {
        auto& entry = list->back();
        entry.text += (entry.text.empty() ? "" : " ") + trimmed(line);
        continue;
      }
      // The search starts after the indent of two, so the first double blank found is the gap
      // before the description. "  --db TEXT REQUIRED    The database" gives the left part "--db
      // TEXT REQUIRED", which splits at its first blank into the names "--db" and the type "TEXT
      // REQUIRED". With no gap the text stays empty, and the continuation lines fill it.
      const auto gap = line.find("  ", 2);
      const auto left = trimmed(line.substr(2, gap == std::string::npos ? line.size() : gap - 2));
      const auto space = left.find(' ');
      list->push_back({left.substr(0, space),
                       space == std::string::npos ? "" : left.substr(space + 1),
                       gap == std::string::npos ? "" : trimmed(line.substr(gap))});
      continue;
    }
    if (line.starts_with("Exit status")) {
      in_statuses = true;
      help.status_heading = line;
    } else if (in_statuses && line.size() > 4 && line[3] == ' ' && line[2] != ' ') {
      // "  0 done" has its digit in column 2 and a blank in column 3, so it yields {"0", "done"}.
      // The size check comes first in the condition because it keeps these indexes in range.
      help.statuses.emplace_back(trimmed(line.substr(0, 3)), trimmed(line.substr(4)));
    } else if (in_statuses) {
      help.status_notes.push_back(line);
    } else {
      help.about.push_back(line);
    }
  }
  return help;
}

// Text for troff: a backslash and a minus kept as typed, and no line taken
// for a request.
std::string roff(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  }
  // troff takes a line that begins with a dot or an apostrophe as a request; the zero-width \& in
  // front stops that. Only the start of the text is guarded, so a text passed in should be a
  // single line.
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

// An entry's names in bold, each as the help writes them.
std::string roff_names(const std::string& names) {
  std::string out;
  std::size_t start = 0;
  // "-h,--help" becomes \fB\-h\fR,\fB\-\-help\fR: the commas stay outside the bold, and the last
  // name, which has no comma after it, is added by the return.
  for (std::size_t comma; (comma = names.find(',', start)) != std::string::npos; start = comma + 1)
    out += "\\fB" + roff(names.substr(start, comma - start)) + "\\fR,";
  return out + "\\fB" + roff(names.substr(start)) + "\\fR";
}

// After .TP, troff takes the next line as the tag and what follows as the indented body, so the
// names and the type must share one line and the description must start a new one.
void write_entries(std::ostream& out, const std::vector<Entry>& entries) {
  for (const auto& entry : entries) {
    out << ".TP\n" << roff_names(entry.names);
    if (!entry.type.empty()) out << ' ' << roff(entry.type);
    out << '\n' << roff(entry.text) << '\n';
  }
}

// Writes the page of one command, or of the program itself when `command` is empty. `commands` is
// read only in that second case, for SEE ALSO, so the pages of commands pass an empty list.
void write_page(const std::filesystem::path& file, const Help& help, const std::string& command,
                const std::string& version, const std::vector<Entry>& commands) {
  const auto name = command.empty() ? std::string{"tavek"} : "tavek-" + command;
  std::string upper = name;
  // The lambda takes unsigned char because toupper is undefined for negative values other than
  // EOF.
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  // The program's summary begins with its name, "tavek: ...".
  const auto what = command.empty() && help.summary.starts_with("tavek: ") ? help.summary.substr(7)
                                                                           : help.summary;
  std::ofstream out{file};
  // The date field of .TH is empty, so the same help and version give the same page. .nh and .ad l
  // turn off hyphenation and right justification, which keeps option names whole. The NAME line
  // must keep the form "name \- summary", since whatis and apropos index it.
  out << ".\\\" SPDX-License-Identifier: Apache-2.0\n"
      << ".\\\" Made from the program's --help by tavek_pages: change the help, not this page.\n"
      << ".TH " << roff(upper) << " 1 \"\" \"tavek " << roff(version) << "\" \"tavek\"\n"
      << ".nh\n.ad l\n.SH NAME\n"
      << roff(name) << " \\- " << roff(what) << "\n.SH SYNOPSIS\n.B tavek\n"
      << roff(help.usage) << "\n.SH DESCRIPTION\n"
      << roff(help.summary) << '\n';
  for (const auto& paragraph : help.about) out << ".PP\n" << roff(paragraph) << '\n';
  if (!help.positionals.empty()) {
    out << ".SH ARGUMENTS\n";
    write_entries(out, help.positionals);
  }
  out << ".SH OPTIONS\n";
  write_entries(out, help.options);
  if (!help.commands.empty()) {
    out << ".SH COMMANDS\nEach command has a page of its own: "
           "\\fBtavek\\-\\fR\\fICOMMAND\\fR(1).\n";
    write_entries(out, help.commands);
  }
  out << ".SH EXIT STATUS\n" << roff(help.status_heading) << '\n';
  for (const auto& [status, meaning] : help.statuses)
    out << ".TP\n" << roff(status) << '\n' << roff(meaning) << '\n';
  for (const auto& note : help.status_notes) out << ".PP\n" << roff(note) << '\n';
  out << ".SH SEE ALSO\n";
  if (command.empty()) {
    // The separator goes before each name but the first, so the list ends without a comma.
    for (std::size_t i = 0; i < commands.size(); ++i)
      out << (i == 0 ? "" : ",\n") << "\\fBtavek\\-" << roff(commands[i].names) << "\\fR(1)";
    out << '\n';
  } else {
    out << "\\fBtavek\\fR(1)\n";
  }
  // A stream that could not be opened or written stays in a failed state without throwing, so this
  // one check at the end covers the opening and all the writes above.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// What an option's value is completed with.
enum class Value { none, word, file, period, payroll_type, loan, choice };

// The order decides: no type means a flag, then a type that lists its words wins over the option's
// name, and only then does the table apply. The table is matched against the whole `names` field,
// so "-d,--db" would not match "--db" and would be completed as a plain word.
Value value_of(const Entry& option) {
  if (option.type.empty()) return Value::none;
  if (option.type.find('|') != std::string::npos || option.type.find(":{") != std::string::npos)
    return Value::choice;
  static const std::map<std::string, Value> named{{"--db", Value::file},
                                                  {"--out", Value::file},
                                                  {"--trace", Value::file},
                                                  {"--chart", Value::file},
                                                  {"--html", Value::file},
                                                  {"--period", Value::period},
                                                  {"--add-next", Value::payroll_type},
                                                  {"--loan", Value::loan}};
  const auto found = named.find(option.names);
  return found == named.end() ? Value::word : found->second;
}

// The words of a choice: "table|csv|json", "TEXT:{table,csv,json}".
std::vector<std::string> choices(const std::string& type) {
  std::string list = type;
  char separator = '|';
  if (const auto brace = type.find(":{"); brace != std::string::npos) {
    // For "TEXT:{table,csv,json}" the ":{" is at 4 and the "}" at 20, so 14 characters are taken
    // from position 6: "table,csv,json".
    list = type.substr(brace + 2, type.find('}', brace) - brace - 2);
    separator = ',';
  }
  // Cuts what follows the words: "table|csv REQUIRED" becomes "table|csv". Without a blank, find
  // gives npos and the list stays whole.
  list = list.substr(0, list.find(' '));
  std::vector<std::string> words;
  std::istringstream in{list};
  for (std::string word; std::getline(in, word, separator);) words.push_back(word);
  return words;
}

// Both shells split the result at blanks again, in compgen -W and in zsh's (a b c) action, so a
// word that held a blank would be offered as two.
std::string joined(const std::vector<std::string>& words) {
  std::string out;
  for (const auto& word : words) out += (out.empty() ? "" : " ") + word;
  return out;
}

// "-h,--help" gives "-h" and "--help", in the help's order.
std::vector<std::string> option_names(const Entry& option) {
  std::vector<std::string> names;
  std::istringstream in{option.names};
  for (std::string name; std::getline(in, name, ',');) names.push_back(name);
  return names;
}

// Shell text between single quotes.
std::string shell_quoted(std::string_view text) {
  std::string out = "'";
  // A single quote cannot stand inside single quotes, so it closes them, adds an escaped quote and
  // opens them again: it's becomes 'it'\''s'.
  for (const char c : text) out += c == '\'' ? std::string{"'\\''"} : std::string{c};
  return out + "'";
}

// The bash completion. The database's periods, payroll types and loans come
// from `tavek periods --db` and a read-only query of MSP, only for a --db that
// is an existing file or a PostgreSQL URI (a name still being typed is never
// opened, so never created), and each under a time limit: a completion must
// not hang the shell.
void write_bash(const std::filesystem::path& file, const Help& top,
                const std::map<std::string, Help>& commands) {
  std::ofstream out{file};
  // The script is written in three parts: this fixed text with its helpers, which ends inside the
  // function _tavek; the case over $command, generated from the help; and a fixed tail that uses
  // the `options` and `values` the case has set.
  out << R"sh(# SPDX-License-Identifier: Apache-2.0
# bash completion for tavek, made from the program's --help by tavek_pages.

# The --db value given on the line so far; a URI comes split at its colons.
_tavek_db() {
  local i
  for ((i = 1; i < COMP_CWORD; i++)); do
    [[ ${COMP_WORDS[i]} == --db ]] || continue
    local j=$((i + 1)) db=
    [[ ${COMP_WORDS[j]} == = ]] && ((j++))
    db=${COMP_WORDS[j]}
    while ((j + 1 < COMP_CWORD)) && [[ ${COMP_WORDS[j + 1]} == : || ${COMP_WORDS[j]} == : ]]; do
      ((j++))
      db+=${COMP_WORDS[j]}
    done
    printf '%s' "$db"
    return
  done
}

_tavek_can_open() {
  [[ -f $1 || $1 == postgres://* || $1 == postgresql://* ]]
}

_tavek_limited() {
  if command -v timeout >/dev/null; then timeout 3 "$@"; else "$@"; fi
}

# Column $1 of `tavek periods --db`: 1 the codes, 2 the payroll types.
_tavek_periods() {
  local db
  db=$(_tavek_db)
  _tavek_can_open "$db" || return 0
  _tavek_limited "${COMP_WORDS[0]}" periods --db "$db" 2>/dev/null |
    awk -v column="$1" 'NR > 1 && !seen[$column]++ { print $column }'
}

_tavek_loans() {
  local db query='SELECT N_Prestamo FROM MSP ORDER BY N_Prestamo'
  db=$(_tavek_db)
  _tavek_can_open "$db" || return 0
  if [[ -f $db ]]; then
    command -v sqlite3 >/dev/null && _tavek_limited sqlite3 -readonly -batch "$db" "$query" 2>/dev/null
  else
    command -v psql >/dev/null && PGCONNECT_TIMEOUT=2 _tavek_limited psql -w -X -A -t -d "$db" -c "$query" 2>/dev/null
  fi
}

_tavek() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD - 1]}
  # --name=value: the value is completed after the =.
  if [[ $cur == = ]]; then
    cur=
  elif [[ $prev == = ]] && ((COMP_CWORD > 2)); then
    prev=${COMP_WORDS[COMP_CWORD - 2]}
  fi
  local command= i
  for ((i = 1; i < COMP_CWORD; i++)); do
    case ${COMP_WORDS[i]} in
      -*) ;;
      *) command=${COMP_WORDS[i]}; break ;;
    esac
  done
  COMPREPLY=()
  local options= values=
)sh";
  out << "  case $command in\n";
  // The empty pattern is the line with no command typed yet: after a dash it offers the program's
  // own options, otherwise the commands. It returns, so the tail of the script is not reached.
  out << "    '')\n";
  std::vector<std::string> names;
  for (const auto& entry : top.commands) names.push_back(entry.names);
  std::vector<std::string> top_options;
  for (const auto& option : top.options)
    for (const auto& name : option_names(option)) top_options.push_back(name);
  out << "      if [[ $cur == -* ]]; then\n        COMPREPLY=($(compgen -W "
      << shell_quoted(joined(top_options))
      << " -- \"$cur\"))\n      else\n        COMPREPLY=($(compgen -W "
      << shell_quoted(joined(names)) << " -- \"$cur\"))\n      fi\n      return 0\n      ;;\n";
  for (const auto& entry : top.commands) {
    // at() throws for a command without a parsed help; main fills the map from this same list
    // before it calls here.
    const auto& help = commands.at(entry.names);
    std::vector<std::string> all;
    out << "    " << entry.names << ")\n      case $prev in\n";
    for (const auto& option : help.options) {
      const auto value = value_of(option);
      for (const auto& name : option_names(option)) all.push_back(name);
      // A flag takes no value, so the word after it is completed as usual. Its names were added to
      // `all` above this line, so it is still offered.
      if (value == Value::none) continue;
      std::string pattern;
      // Builds the alternatives of one case branch: "-o,--out" becomes "-o | --out".
      for (const auto& name : option_names(option))
        pattern += (pattern.empty() ? "" : " | ") + name;
      out << "        " << pattern << ")\n          ";
      switch (value) {
        case Value::file:
          // compopt has bash treat the results as file names, for instance adding a slash to a
          // directory; the redirection hides the error of a shell that has no compopt.
          out << "compopt -o filenames 2>/dev/null; COMPREPLY=($(compgen -f -- \"$cur\"))";
          break;
        case Value::period:
          // The $(...) is written out as text, so the helper runs at each completion and sees the
          // database as it is then.
          out << "COMPREPLY=($(compgen -W \"$(_tavek_periods 1)\" -- \"$cur\"))";
          break;
        case Value::payroll_type:
          out << "COMPREPLY=($(compgen -W \"$(_tavek_periods 2)\" -- \"$cur\"))";
          break;
        case Value::loan:
          out << "COMPREPLY=($(compgen -W \"$(_tavek_loans)\" -- \"$cur\"))";
          break;
        case Value::choice:
          // These words are fixed when the script is made: a choice added to the program appears
          // only after the script is made again.
          out << "COMPREPLY=($(compgen -W " << shell_quoted(joined(choices(option.type)))
              << " -- \"$cur\"))";
          break;
        case Value::word:  // a number or a name, typed
        // Not reached, since flags were skipped above; the label keeps the switch complete over
        // the enum.
        case Value::none:
          out << "COMPREPLY=()";
          break;
      }
      // Returning here keeps the option list in the tail from replacing the completions of a
      // value.
      out << "\n          return 0\n          ;;\n";
    }
    // Reached in the script only when the word before the cursor is no option that takes a value.
    out << "      esac\n      options=" << shell_quoted(joined(all)) << '\n';
    // Any text would do: the tail only tests whether `values` is empty, and offers file names when
    // it is not and the current word does not start with a dash.
    if (!help.positionals.empty()) out << "      values=file\n";
    out << "      ;;\n";
  }
  out << R"sh(  esac
  if [[ $cur == -* || -z $values ]]; then
    COMPREPLY=($(compgen -W "$options" -- "$cur"))
  else
    compopt -o filenames 2>/dev/null
    COMPREPLY=($(compgen -f -- "$cur"))
  fi
  return 0
}
complete -F _tavek tavek
)sh";
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

// Text inside a zsh _arguments description: [ ] : and quotes taken as typed.
std::string zsh_text(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // In an _arguments spec a colon separates the fields and brackets enclose the description, so
    // each gets a backslash, as does a backslash itself: "a:b" becomes "a\:b".
    if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
    // The specs are written between single quotes, so a quote has to close and reopen them, as in
    // shell_quoted.
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out;
}

// Writes one function in two stages. The first _arguments handles the program's own options and
// sets $state to `command` or `argument`; the case on $state then either lists the commands or
// runs a second _arguments with the options of the command found in $line[1].
void write_zsh(const std::filesystem::path& file, const Help& top,
               const std::map<std::string, Help>& commands) {
  std::ofstream out{file};
  // The raw string needs its own delimiter, sh, because the script itself contains a closing
  // parenthesis followed by a double quote, as in (f)". The script saves $words[1] in
  // tavek_program before _arguments runs, as that call can change `words`.
  out << R"sh(#compdef tavek
# SPDX-License-Identifier: Apache-2.0
# zsh completion for tavek, made from the program's --help by tavek_pages.
# The database's periods, payroll types and loans are read only from a --db
# that is an existing file or a PostgreSQL URI, under a time limit.

_tavek_db_words() {
  local db=${opt_args[--db]}
  [[ -f $db || $db == postgres://* || $db == postgresql://* ]] || return 0
  if [[ $1 == loans ]]; then
    local query='SELECT N_Prestamo FROM MSP ORDER BY N_Prestamo'
    if [[ -f $db ]]; then
      (( $+commands[sqlite3] )) && timeout 3 sqlite3 -readonly -batch "$db" "$query" 2>/dev/null
    else
      (( $+commands[psql] )) && PGCONNECT_TIMEOUT=2 timeout 3 psql -w -X -A -t -d "$db" -c "$query" 2>/dev/null
    fi
  else
    timeout 3 $tavek_program periods --db "$db" 2>/dev/null |
      awk -v column=$([[ $1 == types ]] && echo 2 || echo 1) 'NR > 1 && !seen[$column]++ { print $column }'
  fi
}

_tavek_periods() { local -a w; w=(${(f)"$(_tavek_db_words periods)"}); _describe -t periods period w; }
_tavek_types() { local -a w; w=(${(f)"$(_tavek_db_words types)"}); _describe -t types 'payroll type' w; }
_tavek_loans() { local -a w; w=(${(f)"$(_tavek_db_words loans)"}); _describe -t loans loan w; }

_tavek() {
  local curcontext=$curcontext state line tavek_program=$words[1]
  typeset -A opt_args
  _arguments -C \
)sh";
  for (const auto& option : top.options) {
    const auto names = option_names(option);
    std::string list = names[0];
    for (std::size_t i = 1; i < names.size(); ++i) list += "," + names[i];
    // The braces must stand outside the quotes for zsh to expand them: '(- *)'{-h,--help}'[text]'
    // becomes one spec for each name. The group (- *) stops offering any other option or argument
    // once this one is given.
    if (names.size() > 1) list = "'{" + list + "}'";
    out << "    '(- *)" << list << "[" << zsh_text(option.text) << "]' \\\n";
  }
  // The first argument is the command. The double colon in '*::argument' narrows `words` to the
  // remaining arguments, so the second _arguments sees the command's line as if it stood alone.
  out << "    '1:command:->command' \\\n    '*::argument:->argument'\n";
  out << "  case $state in\n    command)\n      local -a commands=(\n";
  // _describe splits each item at its first unescaped colon into the word and its description.
  for (const auto& entry : top.commands)
    out << "        '" << entry.names << ':' << zsh_text(entry.text) << "'\n";
  out << "      )\n      _describe -t commands command commands\n      ;;\n";
  out << "    argument)\n      curcontext=${curcontext%:*:*}:tavek-$line[1]:\n      case $line[1] "
         "in\n";
  for (const auto& entry : top.commands) {
    const auto& help = commands.at(entry.names);
    out << "        " << entry.names << ")\n          _arguments";
    for (const auto& option : help.options) {
      const auto value = value_of(option);
      const auto names = option_names(option);
      std::string spec;
      if (names.size() > 1) {
        std::string list;
        for (const auto& name : names) list += (list.empty() ? "" : " ") + name;
        // The group in parentheses makes the names exclude each other: "-h,--help" gives '(-h
        // --help)'{-h,--help}'[text]', so after one of them the other is no longer offered.
        spec = "'(" + list + ")'{";
        for (std::size_t i = 0; i < names.size(); ++i) spec += (i == 0 ? "" : ",") + names[i];
        spec += "}'";
      } else {
        // The "=" lets the value follow in the same word or in the next one:
        // '--db=[text]:file:_files' accepts both --db=x and --db x. The quote opened here is
        // closed where the spec is written out.
        spec = "'" + names[0] + (value == Value::none ? "" : "=");
      }
      spec += "[" + zsh_text(option.text) + "]";
      switch (value) {
        case Value::none:
          break;
        case Value::word:
          // The action is a single blank: zsh shows that a value is expected but offers no
          // matches.
          spec += ":value: ";
          break;
        case Value::file:
          spec += ":file:_files";
          break;
        case Value::period:
          spec += ":period:_tavek_periods";
          break;
        case Value::payroll_type:
          spec += ":payroll type:_tavek_types";
          break;
        case Value::loan:
          spec += ":loan:_tavek_loans";
          break;
        case Value::choice:
          spec += ":value:(" + joined(choices(option.type)) + ")";
          break;
      }
      out << " \\\n            " << spec << "'";
    }
    // One colon before the name marks a required argument and two an optional one: a required CASE
    // whose text mentions a file gives ':CASE:_files', an optional one '::CASE:_files'.
    for (const auto& positional : help.positionals)
      out << " \\\n            '"
          << (positional.type.find("REQUIRED") == std::string::npos ? ":" : "") << ':'
          << zsh_text(positional.names)
          << ':'
          // A file where the help says so; a table's name is typed.
          << (positional.text.find("file") != std::string::npos ? "_files" : " ") << "'";
    out << "\n          ;;\n";
  }
  out << "      esac\n      ;;\n  esac\n}\n\n_tavek \"$@\"\n";
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace

// Asks for the program's help first, because its command list drives the rest, then parses and
// writes each command in turn. The completions come last, as they look up the help of every
// command. A wrong argument count returns 2 and a failure 1; files written before the failure
// stay.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: tavek_pages PROGRAM VERSION OUTDIR\n";
    return 2;
  }
  try {
    const std::string program = argv[1];
    const std::string version = argv[2];
    const std::filesystem::path dir = argv[3];
    std::filesystem::create_directories(dir);
    const auto top = parse(run_help(program, ""), program);
    std::map<std::string, Help> commands;
    for (const auto& entry : top.commands) {
      auto help = parse(run_help(program, entry.names), program);
      write_page(dir / ("tavek-" + entry.names + ".1"), help, entry.names, version, {});
      // The move empties `help`, so the page has to be written first.
      commands.emplace(entry.names, std::move(help));
    }
    write_page(dir / "tavek.1", top, "", version, top.commands);
    write_bash(dir / "tavek.bash", top, commands);
    write_zsh(dir / "_tavek", top, commands);
  } catch (const std::exception& e) {
    std::cerr << "tavek_pages: " << e.what() << '\n';
    return 1;
  }
  return 0;
}
