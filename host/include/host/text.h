// SPDX-License-Identifier: Apache-2.0
// Texts as the host's records hold them: fixed-capacity, NUL-terminated fields,
// and one-character fields. Comparisons ignore trailing blanks, so "S" equals
// "S " and a field of blanks equals the empty text.
//
// Thread-safety: plain values; no shared state.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// The text without its trailing blanks.
constexpr std::string_view trim_right(std::string_view text) {
  const auto end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view{} : text.substr(0, end + 1);
}

// Ordering of two texts with trailing blanks ignored: <0, 0 or >0. The
// shorter text compares as if filled with blanks to the length of the longer,
// characters by their byte values, so "A" sorts after "A\t": a tab, like
// every control character, sorts before a blank.
constexpr int compare_text(std::string_view a, std::string_view b) {
  const auto common = std::min(a.size(), b.size());
  if (const int order = a.substr(0, common).compare(b.substr(0, common)); order != 0) return order;
  const bool a_longer = a.size() > b.size();
  for (const char c : (a_longer ? a : b).substr(common)) {
    if (c == ' ') continue;
    const bool above_blank = static_cast<unsigned char>(c) > ' ';
    return above_blank == a_longer ? 1 : -1;
  }
  return 0;
}

constexpr bool same_text(std::string_view a, std::string_view b) { return compare_text(a, b) == 0; }

// A text counts as filled in when it sorts after the empty text: its first
// character that is not a blank sorts after a blank. A field of blanks is
// blank, and so is one that begins, after any blanks, with a control
// character (a stray tab or line break is no code).
constexpr bool not_blank(std::string_view text) { return compare_text(text, {}) > 0; }

// The text without trailing blanks, in capitals (ASCII only, like the codes it serves).
std::string upper_trimmed(std::string_view text);

// The text in small letters, ASCII only: how names of tables and columns are
// compared, whatever case a query or a file writes them in.
std::string ascii_lower(std::string_view text);
// Whether two names are the same but for the case of ASCII letters.
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

// The text as UTF-8 a reader can show: every piece that is not UTF-8 (a
// stray byte, or the bytes that begin a character but do not complete it)
// becomes one U+FFFD, as a browser shows such a text. A database may hold
// any bytes in a text column. `mended`, when given, is set when a piece was
// replaced.
std::string valid_utf8(std::string_view text, bool* mended = nullptr);

// `text` as it can stand in HTML text, a quoted HTML attribute value, XML
// text or a quoted XML attribute value, the same for all four: made UTF-8
// (valid_utf8), with U+FFFE and U+FFFF, which are no XML characters, shown
// as U+FFFD, a control character (a stray tab or line break in a code) as
// '?', and & < > " ' written as references. The apostrophe is written
// "&#39;", which HTML and XML both read; "&apos;" is no entity of older HTML.
std::string markup_escaped(std::string_view text);

// A NUL-terminated text field of `Capacity` characters. A longer value is cut
// to capacity when assigned; the bytes after the terminator are kept zero so
// that two equal fields compare equal byte for byte.
template <std::size_t Capacity>
class FixedText {
 public:
  static constexpr std::size_t capacity = Capacity;

  constexpr FixedText() = default;
  constexpr FixedText(std::string_view value) { assign(value); }  // NOLINT: a field takes a text
  constexpr FixedText& operator=(std::string_view value) {
    assign(value);
    return *this;
  }

  constexpr void assign(std::string_view value) {
    const auto kept = value.substr(0, std::min(value.size(), Capacity));
    // A text field ends at its first NUL, whatever follows it.
    const auto nul = kept.find('\0');
    const auto size = nul == std::string_view::npos ? kept.size() : nul;
    // Past its text a field holds only NULs, so only the bytes the old text
    // held need clearing: a long field (a statement) is not cleared whole
    // for every short text.
    const auto old = std::char_traits<char>::length(bytes_.data());
    std::copy_n(kept.begin(), size, bytes_.begin());
    if (old > size) std::fill(bytes_.begin() + size, bytes_.begin() + old, '\0');
  }

  // The characters up to the terminator, trailing blanks included.
  std::string_view view() const { return {bytes_.data()}; }
  operator std::string_view() const { return view(); }  // NOLINT: a field reads as a text
  const char* c_str() const { return bytes_.data(); }

  friend bool operator==(const FixedText& a, const FixedText& b) { return a.bytes_ == b.bytes_; }

 private:
  std::array<char, Capacity + 1> bytes_{};
};

// A text of exactly one character: blank when the value assigned is empty,
// else the first character of the value.
class OneChar {
 public:
  constexpr OneChar() = default;
  constexpr OneChar(std::string_view value) { assign(value); }  // NOLINT: a field takes a text
  constexpr OneChar& operator=(std::string_view value) {
    assign(value);
    return *this;
  }
  constexpr void assign(std::string_view value) { ch_ = value.empty() ? ' ' : value.front(); }

  std::string_view view() const { return {&ch_, 1}; }
  operator std::string_view() const { return view(); }  // NOLINT: a field reads as a text
  constexpr char value() const { return ch_; }

  friend bool operator==(const OneChar&, const OneChar&) = default;

 private:
  char ch_ = ' ';
};

}  // namespace host
