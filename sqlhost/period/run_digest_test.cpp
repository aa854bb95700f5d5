// SPDX-License-Identifier: Apache-2.0
// A digest a run stores is taken again when the period is closed, perhaps
// by a later build: its bytes are FNV-1a over each value's tag and bits, as
// eight bytes each, low byte first, and a text's length and bytes. These
// cases hold the fast hashing to that byte-by-byte definition.
#include "run_digest.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace sqlhost {
namespace {

// FNV-1a, a byte at a time, as the digests were first defined.
class Reference {
 public:
  void word(std::uint64_t value) {
    for (int i = 0; i < 8; ++i) byte(static_cast<unsigned char>((value >> (8 * i)) & 0xFF));
  }
  void text(std::string_view text) {
    for (const char c : text) byte(static_cast<unsigned char>(c));
  }
  void value(const Value& v) {
    if (std::holds_alternative<std::monostate>(v)) {
      word(0);
      word(0);
    } else if (const auto* s = std::get_if<std::string>(&v)) {
      word(1);
      word(s->size());
      text(*s);
    } else if (const auto* d = std::get_if<double>(&v)) {
      word(2);
      word(std::bit_cast<std::uint64_t>(*d == 0 ? 0.0 : *d));
    } else {
      word(3);
      word(static_cast<std::uint64_t>(std::get<std::int64_t>(v)));
    }
  }
  std::string hex() const { return fmt::format("{:016x}", hash_); }

 private:
  void byte(unsigned char b) {
    hash_ ^= b;
    hash_ *= 0x100000001b3;
  }
  std::uint64_t hash_ = 0xcbf29ce484222325;
};

TEST(RunDigest, RowDigestHashesEachValueAsItsTaggedBytes) {
  const std::vector<Value> cases{
      std::monostate{},
      std::string{},
      std::string{"P00000101"},
      std::string(300, 'x'),  // a length above one byte
      0.0,
      -0.0,  // as 0
      1234.5,
      -std::numeric_limits<double>::denorm_min(),
      std::int64_t{0},
      std::int64_t{7},
      std::int64_t{256},
      std::int64_t{1} << 56,  // zero bytes below the top one
      std::int64_t{-1},
      std::numeric_limits<std::int64_t>::min(),
  };
  Reference all;
  RowDigest together;
  for (const auto& value : cases) {
    Reference one;
    RowDigest digest;
    one.value(value);
    digest.add(value);
    EXPECT_EQ(digest.hex(), one.hex()) << "case " << &value - cases.data();
    // The same value added by its kind, as a posting adds its loan's fields.
    RowDigest typed;
    std::visit(
        [&typed](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, std::monostate>)
            typed.add_null();
          else if constexpr (std::is_same_v<V, std::string>)
            typed.add_text(v);
          else if constexpr (std::is_same_v<V, double>)
            typed.add_real(v);
          else
            typed.add_integer(v);
        },
        value);
    EXPECT_EQ(typed.hex(), one.hex()) << "case " << &value - cases.data();
    all.value(value);
    together.add(value);
  }
  EXPECT_EQ(together.hex(), all.hex());
}

TEST(RunDigest, DigestsAreSixteenLowercaseHexDigitsAndReadBackAsTheirBits) {
  for (const std::uint64_t bits :
       {std::uint64_t{0}, std::uint64_t{0xabc}, std::uint64_t{0x0123456789abcdef},
        std::uint64_t{0xf000000000000001}, std::numeric_limits<std::uint64_t>::max()}) {
    EXPECT_EQ(digest_hex(bits), fmt::format("{:016x}", bits));
    EXPECT_EQ(digest_bits(digest_hex(bits)), bits);
  }
  // What a digest is never stored as.
  for (const std::string_view text : {"", "unreadable", "0123456789abcde", "0123456789abcdef0",
                                      "0123456789ABCDEF", "0123456789abcdeg", " 123456789abcdef"})
    EXPECT_EQ(digest_bits(text), std::nullopt) << text;
}

TEST(RunDigest, SetDigestHashesItsSumAndCount) {
  SetDigest digest;
  Reference expected;
  std::uint64_t sum = 0;
  for (const std::uint64_t row : {0x00ffULL, 0xfedcba9876543210ULL, 3ULL}) {
    digest.add(row);
    sum += row;
  }
  expected.word(sum);
  expected.word(3);
  EXPECT_EQ(digest.hex(), expected.hex());
}

}  // namespace
}  // namespace sqlhost
