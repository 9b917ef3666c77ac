/*
 * Checks the JSON layer through exact text: what it writes for numbers and strings, what it reads
 * or refuses, how values decode into C++ types, and the wording and position of each fault. The
 * float tests compare the writers first with fixed tables and then with a slower reference writer
 * over random bit patterns. Parsed values then pass through the writers or the typed decoders, so
 * the expected strings also fix key order, number kinds and UTF-8 repair. Faults found while
 * decoding leave noted state outside the values, which the position test clears before it relies
 * on it.
 */
#include "platform/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <random>
#include <string_view>

namespace json = platform::json;

namespace {

std::string f32(float f) {
  std::string s;
  json::write_f32(s, f);
  return s;
}
std::string f64(double d) {
  std::string s;
  json::write_f64(s, d);
  return s;
}

// The expected text has the fewest digits that still read back as the same float. For example,
// 123456789 is stored as 123456792, and the eight digits 12345679 are enough to identify it, so
// the output is 123456790.0. The pairs around 1e-6 and 1e21 fix where the decimal form gives way
// to the exponent form.
TEST(JsonFloats, ThirtyTwoBitShortestRoundTrip) {
  struct Case {
    float in;
    const char* out;
  } cases[] = {
      {0.0f, "0.0"},
      {-0.0f, "-0.0"},
      {1.0f, "1.0"},
      {12.0f, "12.0"},
      {0.1f, "0.1"},
      {0.3f, "0.3"},
      {1.5f, "1.5"},
      {-2.25f, "-2.25"},
      {0.05103162f, "0.05103162"},
      {1e-5f, "0.00001"},
      {1e-7f, "1e-7"},
      {0.0001f, "0.0001"},
      {1.5e-7f, "1.5e-7"},
      {123456789.0f, "123456790.0"},
      {1e20f, "100000000000000000000.0"},
      {1e21f, "1e21"},
      {3.4028235e38f, "3.4028235e38"},
      {-3.4028235e38f, "-3.4028235e38"},
      {1.1754944e-38f, "1.1754944e-38"},  // smallest normal
      {1e-45f, "1e-45"},                  // smallest subnormal
      {-1.4e-44f, "-1.4e-44"},
      {9.99e-7f, "9.99e-7"},
      {1e-6f, "0.000001"},
      {-1.25e-6f, "-0.00000125"},
      {9.9999995e20f, "999999950000000000000.0"},  // just below 1e21
      {1.2345e21f, "1.2345e21"},
      {16777216.0f, "16777216.0"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f32(c.in), c.out) << c.out;
    // NaN and the infinities become null, which has no number to read back, so they are left out
    // here. Since -0.0 equals 0.0, only the text comparison above checks the sign of zero.
    if (std::isfinite(c.in)) EXPECT_EQ(std::strtof(f32(c.in).c_str(), nullptr), c.in) << c.out;
  }
}

TEST(JsonFloats, SixtyFourBitShortestRoundTrip) {
  struct Case {
    double in;
    const char* out;
  } cases[] = {
      {12.0, "12.0"},
      {0.1, "0.1"},
      {0.1f, "0.10000000149011612"},  // a 32-bit value widened keeps all its digits
      {1e100, "1e100"},
      {2.5e-300, "2.5e-300"},
      {-0.0, "-0.0"},
      {1e21, "1e21"},
      {1e-7, "1e-7"},
      {123456789012345680000.0, "123456789012345680000.0"},
      {0.000001, "0.000001"},
      {-1.7976931348623157e308, "-1.7976931348623157e308"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},  // smallest normal
      {5e-324, "5e-324"},                                    // smallest subnormal
      {1.5e-323, "1.5e-323"},
      {3.141592653589793, "3.141592653589793"},
      {std::nan(""), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.in), c.out) << c.out;
}

// The earlier, plainly written form of the float writer: the digits copied
// into a string and the exponent read back. The fast writer must give the
// same bytes for every value.
template <class F>
std::string reference_float(F f) {
  // JSON has no spelling for NaN or infinity.
  if (!std::isfinite(f)) return "null";
  // Zero is settled first because the scientific form, 0e+00, would not lead to the wanted text. A
  // comparison cannot tell -0.0 from 0.0, so the sign bit is read.
  if (f == 0) return std::signbit(f) ? "-0.0" : "0.0";
  char buf[64];
  // Without a precision, to_chars gives the shortest digits that round-trip for the type F, so a
  // float must not be widened before this call. The longest double takes 24 characters, as in
  // -1.7976931348623157e+308, so the buffer cannot run out.
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string out;
  if (sci[0] == '-') {
    out += '-';
    sci.remove_prefix(1);
  }
  auto epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos))
    if (c != '.') digits += c;
  int exp10 = 0;
  // from_chars accepts a minus but not a plus, so a plus is stepped over. Leading zeros do no
  // harm: e-07 reads as -7.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exp10);
  int length = static_cast<int>(digits.size());
  // kk is where the decimal point falls, counted from the start of the digits, and k is the number
  // of zeros needed to reach it. For 1.2e+01 the digits are 12, kk is 2 and k is 0, which gives
  // 12.0. For 1e+20, kk is 21 and k is 20, still decimal; 1e+21 makes kk 22 and falls through to
  // the exponent form.
  int kk = exp10 + 1;
  int k = kk - length;
  if (0 <= k && kk <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(kk - length), '0');
    out += ".0";
  } else if (0 < kk && kk <= 21) {
    // Here k is negative, so at least one digit is left for after the point: 225 with kk 1 becomes
    // 2.25.
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk), std::string::npos);
  } else if (-6 < kk && kk <= 0) {
    out += "0.";
    // For 1e-06 the digit is 1 and kk is -5, so five zeros follow the point and give 0.000001. One
    // power lower, kk is -6 and the exponent form takes over.
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else {
    out += digits[0];
    // A single digit gets no point, hence 1e21 and not 1.e21 or 1.0e21.
    if (length > 1) {
      out += '.';
      out.append(digits, 1, std::string::npos);
    }
    out += 'e';
    out += std::to_string(kk - 1);
  }
  return out;
}

// Random bit patterns reach every exponent, subnormals, NaNs and infinities
// alike; values written several times into one string check that nothing
// before the new text is touched.
TEST(JsonFloats, EveryBitPatternMatchesThePlainWriter) {
  // The fixed seed draws the same values on each run, so a failure can be repeated; the message
  // prints the bits in hexadecimal.
  std::mt19937_64 rng(51);
  std::string s32, s64;
  for (int i = 0; i < 3000000; ++i) {
    const auto bits = rng();
    const float f = std::bit_cast<float>(static_cast<std::uint32_t>(bits));
    s32.clear();
    json::write_f32(s32, f);
    ASSERT_EQ(s32, reference_float(f)) << std::hex << static_cast<std::uint32_t>(bits);
    const double d = std::bit_cast<double>(bits);
    s64 = "x";
    json::write_f64(s64, d);
    ASSERT_EQ(s64, "x" + reference_float(d)) << std::hex << bits;
  }
  // Every power of ten crosses the switch between the decimal and the
  // exponent forms.
  for (int e = -330; e <= 310; ++e) {
    // The ends of this range leave what a double can hold: the power underflows to zero at -330
    // and overflows to infinity at 310, so those paths are compared too.
    const double d = std::pow(10.0, e);
    ASSERT_EQ(f64(d), reference_float(d)) << e;
    // The factor adds a sign and usually a second digit, which exercises the point in the exponent
    // form: 1e30 alone would have none, -1.5e30 does.
    ASSERT_EQ(f64(-d * 1.5), reference_float(-d * 1.5)) << e;
    const float f = static_cast<float>(d);
    ASSERT_EQ(f32(f), reference_float(f)) << e;
  }
}

TEST(JsonReader, RefusesTrailingTextAndBadInput) {
  EXPECT_TRUE(json::parse(" {\"a\":1} \n").ok());
  for (const char* bad : {"{\"a\":1} x", "{} {}", "[1,]", "", "1e400", "{\"a\" 1}", "nul"}) {
    auto r = json::parse(bad);
    EXPECT_FALSE(r.ok()) << bad;
    // This entry point describes the fault without its position, so a caller that wants line and
    // column must use parse_with_position.
    if (!r.ok()) EXPECT_EQ(r.error().find("line"), std::string::npos) << r.error();
  }
}

// Values are copied, written and destroyed recursively, so nesting is bounded
// when reading: a deeper text is refused instead of exhausting the stack.
TEST(JsonReader, RefusesNestingDeeperThan128) {
  auto nest = [](std::size_t n, char open, char close, const char* inner) {
    std::string s(n, open);
    s += inner;
    s.append(n, close);
    return s;
  };
  auto ok = json::parse(nest(128, '[', ']', ""));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(json::to_compact(*ok), nest(128, '[', ']', ""));
  std::string objects;
  // Objects count towards the limit just as arrays do; 129 of them are one too many.
  for (int i = 0; i < 129; ++i) objects += "{\"a\":";
  objects += "1" + std::string(129, '}');
  for (const std::string& deep : {nest(129, '[', ']', ""), objects, nest(1000000, '[', ']', "")}) {
    auto r = json::parse(deep);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "recursion limit exceeded");
  }
  // Brackets inside strings do not count.
  EXPECT_TRUE(json::parse("[\"" + std::string(500, '[') + "\"]").ok());
  // The first line opens one array and holds a string with a bracket and an escaped quote, neither
  // of which may disturb the count. The 128 brackets on the second line then reach depth 129 at
  // the last of them, hence column 128.
  auto positioned = json::parse_with_position("[\"[\\\"\",\n" + nest(128, '[', ']', "") + "]");
  ASSERT_FALSE(positioned.ok());
  EXPECT_EQ(positioned.error(), "recursion limit exceeded at line 2 column 128");
}

// The description quotes the bytes read last; it stays valid UTF-8 when they
// are not.
TEST(JsonReader, DescriptionOfMalformedTextIsValidText) {
  // Reading stops at the first bad byte, so the excerpt ends with one replacement character and
  // the byte after it is not quoted.
  auto r = json::parse("\"ab\xff\xc3\"");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(),
            "syntax error while parsing value - invalid string: ill-formed UTF-8 byte; last read: "
            "'\"ab\xEF\xBF\xBD'");
  auto multi = json::parse("[\"\xc3\xa9\", x]");
  ASSERT_FALSE(multi.ok());
  EXPECT_NE(multi.error().find("'\"\xc3\xa9\", x'"), std::string::npos) << multi.error();
}

// The kind follows the spelling, not the value: 1 and 1.0 differ. The largest unsigned 64-bit
// integer must stay exact, which passing through a double would not allow.
TEST(JsonReader, NumbersKeepTheirKind) {
  auto v = json::parse("[1,-1,1.0,18446744073709551615]");
  ASSERT_TRUE(v.ok());
  const auto& a = v->as_array();
  EXPECT_EQ(a[0].kind(), json::Value::Kind::UInt);
  EXPECT_EQ(a[1].kind(), json::Value::Kind::Int);
  EXPECT_EQ(a[2].kind(), json::Value::Kind::Float);
  EXPECT_EQ(a[3].as_uint(), 18446744073709551615ull);
}

TEST(JsonValue, DuplicateKeysLookupTakesLastAndGenericDecodeCollapses) {
  auto v = json::parse(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("a")->as_uint(), 3u);
  // Decoding to a plain Value leaves one entry for a repeated key, in the place of its first
  // appearance but with its last value, so a still comes before b.
  auto generic = json::decode<json::Value>(*v);
  ASSERT_TRUE(generic.ok());
  EXPECT_EQ(json::to_compact(*generic), R"({"a":3,"b":2})");
}

TEST(JsonWriter, CompactPrettyAndSorted) {
  auto v = json::parse(R"({"b":[1,{"z":null,"a":"x\n\"y\""}],"a":{},"c":[]})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(json::to_compact(*v), R"({"b":[1,{"z":null,"a":"x\n\"y\""}],"a":{},"c":[]})");
  EXPECT_EQ(json::to_pretty(*v),
            "{\n  \"b\": [\n    1,\n    {\n      \"z\": null,\n      \"a\": \"x\\n\\\"y\\\"\"\n    }\n"
            "  ],\n  \"a\": {},\n  \"c\": []\n}");
  // Sorting reaches nested objects as well, so a precedes z inside the array, while array elements
  // keep their order. The two writers above keep the order of the text.
  EXPECT_EQ(json::to_pretty_sorted(*v),
            "{\n  \"a\": {},\n  \"b\": [\n    1,\n    {\n      \"a\": \"x\\n\\\"y\\\"\",\n"
            "      \"z\": null\n    }\n  ],\n  \"c\": []\n}");
}

TEST(JsonWriter, StringEscapes) {
  std::string out;
  json::write_string(out, std::string("a\x01\x1f\t\\/é", 8));
  EXPECT_EQ(out, "\"a\\u0001\\u001f\\t\\\\/é\"");
}

// Raw bytes from a file name or a message never make the output invalid: each
// maximal ill-formed subpart is written as one U+FFFD, in values and keys, and
// the output reads back as the repaired text.
TEST(JsonWriter, IllFormedUtf8BecomesOneReplacementCharacterPerSubpart) {
  const std::string R = "\xEF\xBF\xBD";
  // The bytes F0 9F 98 are a proper start of a four-byte character, so together they make one
  // subpart and one replacement. A0 can never follow ED, so in the surrogate each of the three
  // bytes is a subpart of its own.
  struct Case {
    std::string in, out;
  } cases[] = {
      {"/data/caf\xE9.pdf", "\"/data/caf" + R + ".pdf\""},      // a Latin-1 byte
      {"x\xF0\x9F\x98\"", "\"x" + R + "\\\"\""},                 // truncated, then a quote
      {"\xED\xA0\x80\n", "\"" + R + R + R + "\\n\""},            // surrogate, each byte
      {"ok \xC3\xA9 \xE2\x80\xA0", "\"ok \xC3\xA9 \xE2\x80\xA0\""},  // valid text unchanged
  };
  for (const auto& c : cases) {
    std::string out;
    json::write_string(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }

  json::Value v = json::Value::object();
  v.set("k\xFF", json::Value(std::string("v\xC3")));
  const std::string compact = json::to_compact(v);
  EXPECT_EQ(compact, "{\"k" + R + "\":\"v" + R + "\"}");
  EXPECT_EQ(json::to_pretty(v), "{\n  \"k" + R + "\": \"v" + R + "\"\n}");
  auto back = json::parse(compact);
  ASSERT_TRUE(back.ok()) << back.error();
  // The lookup needs the repaired key, since the raw byte did not survive writing.
  EXPECT_EQ(back->find("k" + R)->as_string(), "v" + R);
}

// An integer out of range is an invalid value, anything else an invalid type. Nothing is
// converted: 1.0 is refused although it is whole, and so is a number in quotes.
TEST(JsonCodec, IntegerRangesAndTypes) {
  struct Case {
    const char* text;
    const char* error;  // nullptr: accepted
  } u32_cases[] = {
      {"0", nullptr},
      {"4294967295", nullptr},
      {"4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"-1", "invalid value: integer `-1`, expected u32"},
      {"1.5", "invalid type: floating point `1.5`, expected u32"},
      {"1.0", "invalid type: floating point `1.0`, expected u32"},
      {"\"7\"", "invalid type: string \"7\", expected u32"},
      {"null", "invalid type: null, expected u32"},
      {"true", "invalid type: boolean `true`, expected u32"},
  };
  for (const auto& c : u32_cases) {
    auto r = json::decode<std::uint32_t>(*json::parse(c.text));
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    } else {
      EXPECT_TRUE(r.ok()) << c.text;
    }
  }
  auto neg = json::decode<std::int64_t>(*json::parse("-9223372036854775808"));
  ASSERT_TRUE(neg.ok());
  EXPECT_EQ(*neg, std::numeric_limits<std::int64_t>::min());
  // One above the largest i64; the message must quote it exactly, not wrapped to a negative
  // number.
  auto big = json::decode<std::int64_t>(*json::parse("9223372036854775808"));
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "invalid value: integer `9223372036854775808`, expected i64");
}

TEST(JsonCodec, ListsMapsOptionals) {
  // Integers are accepted where floats are wanted, and come back out as floats: 1 is written as
  // 1.0.
  auto l = json::decode<std::vector<std::vector<float>>>(*json::parse("[[1,2.5],[]]"));
  ASSERT_TRUE(l.ok());
  EXPECT_EQ((*l)[0][1], 2.5f);
  EXPECT_EQ(json::to_json(*l), "[[1.0,2.5],[]]");
  auto bad = json::decode<std::vector<std::string>>(*json::parse("[\"a\",1]"));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "invalid type: integer `1`, expected a string");
  auto m = json::decode<std::map<std::string, bool>>(*json::parse(R"({"x":true})"));
  ASSERT_TRUE(m.ok());
  EXPECT_EQ(json::to_json(*m), R"({"x":true})");
  // Null means an empty optional and is a success, whereas a plain string refuses it.
  auto o = json::decode<std::optional<std::string>>(*json::parse("null"));
  ASSERT_TRUE(o.ok());
  EXPECT_FALSE(o->has_value());
}

}  // namespace

namespace position_test {

struct Pair {
  std::string name;
  std::vector<std::uint32_t> sizes;
};
// The pointer parameter is never used; its type alone selects this overload, which lives beside
// Pair so that the generic decoder can find it by argument-dependent lookup.
platform::Result<Pair> decode_json(const json::Value& v, Pair*) {
  // The order of these names sets the indexes passed to required below, so both must change
  // together. The first argument is the wording used in messages such as "expected struct Pair
  // with 2 elements".
  json::RecordReader r("struct Pair", {"name", "sizes"});
  VORELLE_TRY(r.read(v));
  Pair p;
  VORELLE_TRY(r.required(0, p.name));
  VORELLE_TRY(r.required(1, p.sizes));
  return p;
}

}  // namespace position_test

// A fault of the value's shape in a text is placed where a reader that
// decodes while it reads stops: the last byte of a scalar, the opening
// bracket of a container, the closing brace of a record without a required
// field, the closing quote of a repeated key.
TEST(JsonCodec, FaultsOfATextCarryTheirLineAndColumn) {
  using Map = std::map<std::string, position_test::Pair>;
  // Columns start at 1 and count bytes, including a byte order mark: in the case that begins with
  // one, the last letter of true is the 38th byte after the mark, so the fault is at column 41.
  struct Case {
    std::string text, error;
  } cases[] = {
      {R"({"a": {"name": "x", "sizes": [1, -2]}})", "invalid value: integer `-2`, expected u32 at line 1 column 35"},
      {R"({"a": {"name": 7, "sizes": []}})", "invalid type: integer `7`, expected a string at line 1 column 16"},
      {R"({"a": {"name": null, "sizes": []}})", "invalid type: null, expected a string at line 1 column 19"},
      {R"({"a": {"name": "x", "sizes": {"n": 1}}})", "invalid type: a map, expected a sequence at line 1 column 30"},
      {R"({"a": {"name": "x"}})", "missing field `sizes` at line 1 column 19"},
      {R"({"a": {"name": "x", "sizes": [], "name": "y"}})", "duplicate field `name` at line 1 column 39"},
      {"{\"a\": {\"name\": \"x\", \"sizes\": []},\n \"b\": [\"y\"]}",
       "invalid length 1, expected struct Pair with 2 elements at line 2 column 7"},
      {"\xEF\xBB\xBF{\"a\": {\"name\": \"\\\"q\\\"\", \"sizes\": [true]}}",
       "invalid type: boolean `true`, expected u32 at line 1 column 41"},
      {"[1]", "invalid type: a sequence, expected a map at line 1 column 1"},
      {R"({"a": })", "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 7"},
  };
  for (const auto& c : cases) {
    auto r = json::decode_text<Map>(c.text);
    ASSERT_FALSE(r.ok()) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  // A fault noted while decoding another value is not placed in this text.
  auto other = json::parse(R"({"name": 1})");
  ASSERT_TRUE(other.ok());
  json::forget_fault();
  ASSERT_FALSE(json::decode<position_test::Pair>(*other).ok());
  auto mine = json::parse(R"({"name": 1})");
  // Both values come from identical text, yet only the one whose decoding failed gets a position:
  // the noted fault belongs to that particular value, not to equal content. It also outlasts the
  // parse in between.
  EXPECT_EQ(json::fault_position(R"({"name": 1})", *mine), "");
  EXPECT_EQ(json::fault_position(R"({"name": 1})", *other), " at line 1 column 10");
  EXPECT_TRUE(json::decode_text<Map>(R"({"a": {"name": "x", "sizes": [4294967295]}})").ok());
}
