/*
 * Tests the JSON layer. For parse_json it covers the depth limit, error messages and number
 * typing. For the writers dump_compact, dump_file_text, append_compact, append_pretty and
 * append_json_string, it checks that they reproduce nlohmann's serializer byte for byte with
 * sorted keys, kept float fractions and invalid UTF-8 replaced. It also covers ascii_json_text and
 * the typed member lookups. Generated inputs come from fixed-seed generators, so any failure
 * repeats exactly.
 */
#include "core/util/json.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace trellick {
namespace {

// Returns depth opening characters followed by as many closing ones, e.g. nested(2, '[', ']')
// gives "[[]]".
std::string nested(int depth, char open, char close) {
  std::string text(depth, open);
  text.append(depth, close);
  return text;
}

// Each level is an object whose only key holds the next level, with 1 at the bottom; depth 2 gives
// {"k":{"k":1}}.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) text += "{\"k\":";
  text += "1";
  text.append(depth, '}');
  return text;
}

TEST(ParseJson, NestingBelowTheLimitIsAcceptedAtTheLimitRefused) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth - 1, '[', ']')).ok());
  EXPECT_TRUE(parse_json(nested_objects(kMaxJsonDepth - 1)).ok());
  auto refused = parse_json(nested(kMaxJsonDepth, '[', ']'));
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("recursion limit"), std::string::npos) << refused.error();
  EXPECT_NE(refused.error().find("line 1"), std::string::npos) << refused.error();

  // Objects count the same as arrays.
  EXPECT_FALSE(parse_json(nested_objects(kMaxJsonDepth)).ok());
}

TEST(ParseJson, VeryDeepInputIsAnErrorNotACrash) {
  // A million unclosed brackets and 200000 balanced pairs must both come back as errors rather
  // than crash the process.
  EXPECT_FALSE(parse_json(std::string(1000000, '[')).ok());
  EXPECT_FALSE(parse_json(nested(200000, '[', ']')).ok());
}

TEST(ParseJson, BracketsInsideStringsDoNotCountAsNesting) {
  // The escaped quote keeps the string open, so the decoded string is 500 + 1 + 500 = 1001
  // characters and the array has depth 1.
  std::string text = "[\"" + std::string(500, '[') + "\\\"" + std::string(500, '{') + "\"]";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->at(0).get<std::string>().size(), 1001u);
}

TEST(ParseJson, SyntaxErrorsCarryLineAndColumn) {
  struct Case {
    const char* text;
  } cases[] = {{""},        {"{"}, {"{} x"}, {"\"unterminated"}, {"[1,]"}, {"{\n  \"a\": tru\n}"},
               {"\"\xff\""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto parsed = parse_json(c.text);
    ASSERT_FALSE(parsed.ok());
    EXPECT_NE(parsed.error().find("line"), std::string::npos) << parsed.error();
    EXPECT_NE(parsed.error().find("column"), std::string::npos) << parsed.error();
    // Messages are reworded, so the library's "[json.exception" prefix must not reach the caller.
    EXPECT_EQ(parsed.error().find("[json.exception"), std::string::npos) << parsed.error();
  }
}

TEST(ParseJson, LaterDuplicateKeyWins) {
  auto parsed = parse_json(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->at("a"), 2);
}

TEST(ParseJson, IntegersStayIntegersFloatsStayFloats) {
  auto parsed = parse_json(R"([5, -5, 5.0, 1e2, 18446744073709551615])");
  ASSERT_TRUE(parsed.ok());
  // 5.0 keeps its fraction and 1e2 prints as 100.0 because both parsed as floats; the uint64
  // maximum stays an integer.
  EXPECT_EQ(dump_compact(*parsed), "[5,-5,5.0,100.0,18446744073709551615]");
}

TEST(DumpJson, EscapingAndNumbers) {
  struct Case {
    Json value;
    const char* expected;
  } cases[] = {
      {Json("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
      {Json(std::string("\x01\x1f", 2)), R"("\u0001\u001f")"},
      {Json(std::string("\x00", 1)), R"("\u0000")"},
      {Json("\x7f"), "\"\x7f\""},
      {Json("\"\\/"), R"("\"\\/")"},
      {Json("é中"), "\"é中\""},
      {Json(0.1), "0.1"},
      {Json(1.0), "1.0"},
      {Json(-0.0), "-0.0"},
      {Json(1.5e9), "1500000000.0"},
      {Json(1e100), "1e+100"},
      {Json(5), "5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(dump_compact(c.value), c.expected);
  }
}

TEST(DumpJson, InvalidUtf8IsReplacedNotThrown) {
  Json value = {{"k", std::string("a\xff"
                                  "b\xc3")}};
  // Each bad byte, including a sequence cut off at the end, becomes the three-byte replacement
  // character EF BF BD.
  EXPECT_EQ(dump_compact(value),
            "{\"k\":\"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\"}");
  // dump_file_text is the pretty form, with a two-space indent and a trailing newline.
  EXPECT_EQ(dump_file_text(value),
            "{\n  \"k\": \"a\xef\xbf\xbd"
            "b\xef\xbf\xbd\"\n}\n");
  std::string out;
  append_json_string(out, "\xfe");
  EXPECT_EQ(out, "\"\xef\xbf\xbd\"");
}

TEST(DumpJson, PrettyAndCompactFormsSortKeys) {
  Json value = Json::parse(R"({"z": {"b": [], "a": {}}, "a": [1, {"y": 1, "x": 2}]})");
  // Keys are sorted at every depth in both forms, and empty containers stay as {} or [] on one
  // line.
  EXPECT_EQ(dump_compact(value), R"({"a":[1,{"x":2,"y":1}],"z":{"a":{},"b":[]}})");
  EXPECT_EQ(dump_file_text(value),
            "{\n  \"a\": [\n    1,\n    {\n      \"x\": 2,\n      \"y\": 1\n    }\n  ],\n"
            "  \"z\": {\n    \"a\": {},\n    \"b\": []\n  }\n}\n");
}

TEST(DumpJson, AppendCompactWritesTheBytesOfDumpCompact) {
  // Covers integer extremes, floats at the edges of double, NaN and infinities, escapes, broken
  // UTF-8, empty and nested containers, unusual keys, and binary and discarded values.
  const Json cases[] = {
      Json(nullptr),
      Json(true),
      Json(false),
      Json(0),
      Json(std::numeric_limits<int64_t>::min()),
      Json(std::numeric_limits<int64_t>::max()),
      Json(std::numeric_limits<uint64_t>::max()),
      Json(42.0),
      Json(-0.0),
      Json(0.1),
      Json(1.5e-7),
      Json(1e21),
      Json(1e300),
      Json(5e-324),
      Json(std::numeric_limits<double>::max()),
      Json(123456789012345678.0),
      Json(std::nan("")),
      Json(std::numeric_limits<double>::infinity()),
      Json(-std::numeric_limits<double>::infinity()),
      Json(""),
      Json("plain"),
      Json(std::string("esc \"\\/\b\f\n\r\t \x01\x1f\x7f nul:") + '\0'),
      Json("bad \xff cut \xe6\x97"),
      Json("工作 🙂"),
      Json::array(),
      Json::object(),
      Json::parse(R"([[], {}, [1, [2.5, ["x"]]], {"b": {"a": null}}])"),
      Json{{"z", 1}, {"a", {{"y", Json::array({true, false})}}}, {"", 0}, {"\xff", "k"}},
      Json::binary({1, 2, 3}, 7),
      Json(Json::value_t::discarded),
  };
  for (const Json& value : cases) {
    SCOPED_TRACE(dump_compact(value));
    std::string out = "before:";
    append_compact(out, value);
    // The prefix checks that append_compact adds after existing text rather than replacing it.
    EXPECT_EQ(out, "before:" + dump_compact(value));
  }
}

TEST(DumpJson, AppendPrettyIndentsNestedLines) {
  std::string out = "x";
  append_pretty(out, Json::parse(R"({"a": [1]})"), 4);
  // Only lines after the first get the extra indent: level one sits at 4 + 2 = 6 blanks and the
  // closing brace at 4.
  EXPECT_EQ(out, "x{\n      \"a\": [\n        1\n      ]\n    }");
}

// The direct writer must give the general serializer's bytes for every kind
// of value, or files and answers would change by the writer that made them.
TEST(DumpJson, DirectWritersGiveTheSerializersBytes) {
  std::vector<Json> values = {
      Json::parse(R"({"z": {"b": [], "a": {}}, "a": [1, {"y": 1, "x": 2}], "": null})"),
      Json::parse(R"([true, false, null, -0, 0, 18446744073709551615, -9223372036854775808])"),
      Json::parse(R"([12.5, 40.0, -0.0, 1e100, 1.7976931348623157e308, 5e-324, 0.1, 3.0e-7])"),
      Json::parse(R"({"esc": "q\"b\\s/\u0001\n\t\u007f", "uni": "工作 é 😀"})"),
      Json(std::string("bad \xff\xfe utf-8 \xc3")),
      Json(std::string("nul \0 inside", 13)),
      Json::parse(R"({"deep": [[[{"k": [{}]}]]], "e": [], "o": {}})"),
      Json(std::nan("")),
      Json(1.0 / 0.0),
      Json::object(),
      Json::array(),
  };
  for (const Json& value : values) {
    SCOPED_TRACE(dump_compact(value));
    for (unsigned indent : {0u, 2u, 6u}) {
      std::string expected = "<";
      // The reference is the library's own two-space dump with invalid UTF-8 replaced.
      expected += value.dump(2, ' ', false, nlohmann::detail::error_handler_t::replace);
      // Nested lines of a value placed at `indent` carry that many more blanks.
      std::string shifted;
      for (char c : expected) {
        shifted += c;
        if (c == '\n') shifted.append(indent, ' ');
      }
      std::string out = "<";
      append_pretty(out, value, indent);
      EXPECT_EQ(out, shifted);
    }
    std::string out = "<";
    append_compact(out, value);
    // Appending the same value twice checks that a second write to the same buffer gives the same
    // bytes again.
    append_compact(out, value);
    EXPECT_EQ(out, "<" + dump_compact(value) + dump_compact(value));
  }
}

// Strings are escaped by a writer of our own and handed to the serializer
// only when they are not valid UTF-8: every byte alone, every pair of bytes
// and many longer mixtures (valid and broken sequences, controls, quotes)
// must come out as the serializer writes them.
TEST(DumpJson, DirectStringWriterGivesTheSerializersBytes) {
  std::vector<std::string> texts;
  // All 65536 two-byte strings cover every lone byte, every valid two-byte sequence and every
  // broken pair.
  for (int a = 0; a < 256; ++a) {
    for (int b = 0; b < 256; ++b) texts.push_back({static_cast<char>(a), static_cast<char>(b)});
  }
  const std::string pieces[] = {"a",
                                "\"",
                                "\\",
                                "\n",
                                std::string(1, '\0'),
                                "\x1f",
                                "\x7f",
                                "\xc3\xa9",
                                "\xe5\xb7\xa5",
                                "\xf0\x9f\x99\x82",
                                "\xc3",
                                "\xe5\xb7",
                                "\xed\xa0\x80",
                                "\xf4\x90\x80\x80",
                                "\xc0\xaf",
                                "\xff",
                                "\x80",
                                "/",
                                "plain text"};
  // A fixed-seed linear congruential generator makes the 20000 mixtures identical on each run; n %
  // 12 gives each text 0 to 11 pieces.
  uint32_t seed = 12345;
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    const int count = n % 12;
    for (int k = 0; k < count; ++k) {
      seed = seed * 1664525u + 1013904223u;
      // The low bits of such a generator repeat with a short period, so the piece index is taken
      // from bits above the eighth.
      text += pieces[(seed >> 8) % std::size(pieces)];
    }
    texts.push_back(std::move(text));
  }
  for (const std::string& text : texts) {
    const std::string expected = Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
    std::string out = "<";
    append_json_string(out, text);
    // ASSERT stops at the first differing string, and the message shows that string with
    // ensure_ascii so unprintable bytes are readable.
    ASSERT_EQ(out, "<" + expected)
        << Json(text).dump(-1, ' ', true, Json::error_handler_t::replace);
  }
}

// Floats are written as the serializer writes them and remembered by their
// bits: values that share a slot, come back after others, or differ only in
// sign or last bit must each keep their own digits.
TEST(DumpJson, RememberedFloatsKeepTheirOwnDigits) {
  Json values = Json::array();
  uint64_t seed = 2026;
  for (int n = 0; n < 50000; ++n) {
    // A fixed 64-bit seed makes the 50000 values the same on every run.
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    double x = 0;
    switch (n % 4) {
      case 0:  // any finite bit pattern
        x = std::bit_cast<double>(seed);
        // Bit patterns that are NaN or infinite are replaced by 1.5, so every value stays finite.
        if (!std::isfinite(x)) x = 1.5;
        break;
      case 1:  // usage percentages, many repeats
        // seed % 2001 divided by 20 gives multiples of 0.05 from 0 to 100, so many values repeat.
        x = static_cast<double>(seed % 2001) / 20.0;
        break;
      case 2:  // neighbours: one bit apart
        // The next double above an integer below 100 differs from that integer only in its last
        // bit.
        x = std::nextafter(static_cast<double>(seed % 100), 1e9);
        break;
      default:
        x = -static_cast<double>(seed % 7) / 3.0;
    }
    values.push_back(x);
  }
  std::string out;
  append_compact(out, values);
  // The whole array is written in one call, so repeated and neighbouring values all pass through
  // the same writer.
  EXPECT_EQ(out, dump_compact(values));
}

TEST(AsciiJsonText, ReadsBackAsTheSameValueInPureAscii) {
  struct Case {
    std::string text;
    std::string ascii;
  };
  const Case cases[] = {
      {R"({"a":"plain"})", R"({"a":"plain"})"},
      {"{\"alias\":\"\xe5\xb7\xa5\xe4\xbd\x9c\"}", R"({"alias":"\u5de5\u4f5c"})"},
      // Beyond the Basic Multilingual Plane: a surrogate pair.
      {"[\"\xf0\x9f\x98\x80\"]", R"(["\ud83d\ude00"])"},
      {"[\"\xc3\xa9\\n\"]", R"(["\u00e9\n"])"},
      // A byte that is not UTF-8, and a sequence cut short at the end.
      {"[\"\xff\"]", R"(["\ufffd"])"},
      {"\"\xe5\xb7", R"("\ufffd)"},
  };
  for (const Case& c : cases) {
    const std::string ascii = ascii_json_text(c.text);
    EXPECT_EQ(ascii, c.ascii);
    // Every output byte must be below 0x80.
    for (char ch : ascii) EXPECT_LT(static_cast<unsigned char>(ch), 0x80) << ascii;
  }
  // What the page receives: every value reads back equal.
  Json value = {{"alias", "\xe5\xb7\xa5\xe4\xbd\x9c \xf0\x9f\x98\x80"},
                {"list", {1, 2.5, nullptr, "\xc3\xa9"}}};
  // Parsing the ASCII form of a compact dump must give back a value equal to the original.
  Result<Json> back = parse_json(ascii_json_text(dump_compact(value)));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back.value(), value);
}

TEST(JsonLookups, AnswerNothingOnWrongTypes) {
  Json value = Json::parse(R"({"s": "x", "b": true, "i": -3, "u": 18446744073709551615,
                               "f": 1.5, "n": null})");
  // Each lookup answers only for its own type. json_int refuses a uint64 above the int64 range and
  // any float, while json_number accepts integers as doubles. json_member returns nullptr only for
  // a missing key, not for a null value, and a non-object gives nullopt.
  EXPECT_EQ(json_string(value, "s"), "x");
  EXPECT_EQ(json_string(value, "b"), std::nullopt);
  EXPECT_EQ(json_bool(value, "b"), true);
  EXPECT_EQ(json_bool(value, "i"), std::nullopt);
  EXPECT_EQ(json_int(value, "i"), -3);
  EXPECT_EQ(json_int(value, "u"), std::nullopt);
  EXPECT_EQ(json_int(value, "f"), std::nullopt);
  EXPECT_EQ(json_number(value, "f"), 1.5);
  EXPECT_EQ(json_number(value, "i"), -3.0);
  EXPECT_EQ(json_member(value, "missing"), nullptr);
  EXPECT_NE(json_member(value, "n"), nullptr);
  EXPECT_EQ(json_string(Json::array({1}), "s"), std::nullopt);
}

}  // namespace
}  // namespace trellick
