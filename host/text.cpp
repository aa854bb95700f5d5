// SPDX-License-Identifier: Apache-2.0
#include "host/text.h"

#include <initializer_list>

namespace host {

// Text helpers that work byte by byte, with no locale: letter case changes for ASCII letters only,
// so the bytes of other UTF-8 letters pass through unchanged. For output, valid_utf8 walks a text
// with utf8_length and puts U+FFFD where the bytes are not UTF-8, and markup_escaped builds on
// that repair before it escapes for HTML and XML.
std::string upper_trimmed(std::string_view text) {
  std::string result{trim_right(text)};
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

namespace {

constexpr char lower_letter(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string ascii_lower(std::string_view text) {
  std::string result{text};
  for (char& c : result) c = lower_letter(c);
  return result;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  // Lower-casing keeps the length, so unequal lengths settle it; this also keeps b[i] in range
  // below.
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_letter(a[i]) != lower_letter(b[i])) return false;
  return true;
}

namespace {

// The length of the UTF-8 character `text` starts with, or, negated, the
// length of the bytes that begin one but do not complete it (at least one):
// no overlong form, no surrogate, nothing past U+10FFFF.
int utf8_length(std::string_view text) {
  const auto byte = [&](std::size_t n) { return static_cast<unsigned char>(text[n]); };
  // `text` must not be empty here; valid_utf8 calls only while `at` is below the size.
  const unsigned char first = byte(0);
  if (first < 0x80) return 1;
  int follow = 0;
  unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
  if (first >= 0xC2 && first <= 0xDF) {
    follow = 1;
  } else if (first >= 0xE0 && first <= 0xEF) {
    follow = 2;
    if (first == 0xE0) low = 0xA0;
    if (first == 0xED) high = 0x9F;
  } else if (first >= 0xF0 && first <= 0xF4) {
    follow = 3;
    if (first == 0xF0) low = 0x90;
    if (first == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int n = 1; n <= follow; ++n) {
    // n counts the bytes that fit so far: for E2 82 41 the 41 fails at n = 2, so the result is -2
    // and valid_utf8 reads the 41 afresh.
    if (static_cast<std::size_t>(n) >= text.size()) return -n;
    const unsigned char b = byte(static_cast<std::size_t>(n));
    if (b < low || b > high) return -n;
    // Only the second byte has narrowed bounds.
    low = 0x80;
    high = 0xBF;
  }
  return follow + 1;
}

}  // namespace

std::string valid_utf8(std::string_view text, bool* mended) {
  std::string out;
  out.reserve(text.size());
  bool replaced = false;
  std::size_t kept = 0;  // the start of the bytes read as UTF-8 and not yet copied
  for (std::size_t at = 0; at < text.size();) {
    const int length = utf8_length(text.substr(at));
    if (length > 0) {
      at += static_cast<std::size_t>(length);
      continue;
    }
    out.append(text.substr(kept, at - kept));
    out += "\xef\xbf\xbd";  // U+FFFD
    replaced = true;
    at += static_cast<std::size_t>(-length);
    kept = at;
  }
  out.append(text.substr(kept));
  if (mended != nullptr) *mended = replaced;
  return out;
}

std::string markup_escaped(std::string_view text) {
  std::string mended = valid_utf8(text);
  // Both are well-formed UTF-8, so valid_utf8 lets them through, but XML has no such characters.
  for (const std::string_view not_xml : {"\xef\xbf\xbe", "\xef\xbf\xbf"})
    for (auto at = mended.find(not_xml); at != std::string::npos; at = mended.find(not_xml, at))
      mended.replace(at, not_xml.size(), "\xef\xbf\xbd");
  std::string out;
  out.reserve(mended.size());
  for (const char c : mended) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        // The cast matters where char is signed: a byte such as 0xC3 would be negative there and
        // become '?'. Tabs and line breaks are replaced too.
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    }
  }
  return out;
}

}  // namespace host
