/*
 * Checks the exact text Writer produces in its pretty and compact layouts, and that decode
 * restores what was written. Most tests call encode on a record or container; two drive a Writer
 * by hand, opening and closing containers in pairs before take() hands over the text.
 * sorted_members is tested here too: it goes from text to text, reordering members on the way.
 */
#include "common/json/writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>

#include "common/json/decode.hpp"
#include "test_records.hpp"

namespace common::json {
namespace {

// genre and model_id stay unset while levels is set but empty, so one record shows null, a
// left-out member and []. The fractions 0.5 and 0.75 are exact in binary.
testrec::Track sample_track() {
  testrec::Track t;
  t.version = 1;
  t.source = {"x/a.mp3", 3};
  t.bpm = 120.0f;
  t.confidence = 0.5f;
  t.candidates = {{120.0f, 0.75f}};
  t.levels = std::vector<std::uint8_t>{};
  return t;
}

TEST(Writer, PrettyLayoutIndentsTwoSpacesAndKeepsEmptyListsInPlace) {
  const std::string expected =
      "{\n"
      "  \"version\": 1,\n"
      "  \"source\": {\n"
      "    \"path\": \"x/a.mp3\",\n"
      "    \"size\": 3\n"
      "  },\n"
      "  \"genre\": null,\n"
      "  \"bpm\": 120.0,\n"
      "  \"confidence\": 0.5,\n"
      "  \"candidates\": [\n"
      "    [\n"
      "      120.0,\n"
      "      0.75\n"
      "    ]\n"
      "  ],\n"
      "  \"levels\": []\n"
      "}";
  EXPECT_EQ(encode(sample_track(), Layout::kPretty), expected);
}

TEST(Writer, CompactLayoutHasNoWhitespace) {
  auto t = sample_track();
  t.model_id = "m1";
  // The reverse of the sample: levels is now absent and written as null, while model_id is set and
  // appears.
  t.levels.reset();
  EXPECT_EQ(encode(t, Layout::kCompact),
            R"({"version":1,"source":{"path":"x/a.mp3","size":3},"genre":null,"bpm":120.0,)"
            R"("confidence":0.5,"candidates":[[120.0,0.75]],"levels":null,"model_id":"m1"})");
}

TEST(Writer, EmptyContainersAndEnvelope) {
  const std::map<std::string, std::uint32_t> none;
  Writer out(Layout::kPretty);
  out.begin_object();
  out.member("enrich_version", std::uint32_t{1});
  out.member("entries", none);
  out.end_object();
  EXPECT_EQ(out.take(), "{\n  \"enrich_version\": 1,\n  \"entries\": {}\n}");
  // An empty container stays on one line even in the pretty layout; a single element is enough to
  // open it up.
  EXPECT_EQ(encode(std::vector<std::string>{}, Layout::kPretty), "[]");
  EXPECT_EQ(encode(std::vector<std::string>{""}, Layout::kPretty), "[\n  \"\"\n]");
}

TEST(Writer, MapsListKeysInByteOrder) {
  const std::map<std::string, bool> keys{{"Zed", true}, {"abba", false}, {"Abba", true}};
  // std::map already iterates in this order. Capitals have lower byte values than small letters,
  // so "Zed" comes before "abba".
  EXPECT_EQ(encode(keys, Layout::kCompact), R"({"Abba":true,"Zed":true,"abba":false})");
}

TEST(Writer, EscapesOnlyQuoteBackslashAndControls) {
  struct Case { std::string text; std::string written; };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"/ \x7f caf\xC3\xA9 \xF0\x9F\x8E\xB5", "\"/ \x7f caf\xC3\xA9 \xF0\x9F\x8E\xB5\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    EXPECT_EQ(quote(c.text), c.written);
    auto back = decode<std::string>(c.written);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, c.text);
  }
}

// JSON has no spelling for NaN or infinity, so the value is lost but the list keeps its length.
TEST(Writer, NonFiniteFloatsAreNull) {
  const std::vector<float> values{std::nanf(""), std::numeric_limits<float>::infinity(),
                                  -std::numeric_limits<float>::infinity(), 1.5f};
  EXPECT_EQ(encode(values, Layout::kCompact), "[null,null,null,1.5]");
  EXPECT_EQ(encode(std::vector<double>{std::nan(""), 60.0}, Layout::kCompact), "[null,60.0]");
}

TEST(Writer, IntegersInPlainDecimal) {
  Writer out(Layout::kCompact);
  out.begin_array();
  out.u64(std::numeric_limits<std::uint64_t>::max());
  out.i64(std::numeric_limits<std::int64_t>::min());
  out.u64(0);
  // uint8_t is usually a character type in C++; it must come out as the number 255.
  write_value(out, std::uint8_t{255});
  out.boolean(false);
  out.end_array();
  EXPECT_EQ(out.take(), "[18446744073709551615,-9223372036854775808,0,255,false]");
}

TEST(Writer, SortedMembersAtEveryLevel) {
  // Sorting reaches objects inside arrays, here z and y, and puts "Z" first by byte value. The
  // spaces of the input are dropped.
  EXPECT_EQ(sorted_members(R"({"version": 1, "audit": {"b": 1, "a": [{"z": 1, "y": 2}]}, "Z": null})",
                           Layout::kCompact),
            R"({"Z":null,"audit":{"a":[{"y":2,"z":1}],"b":1},"version":1})");
  EXPECT_EQ(sorted_members("{\"b\": 1, \"a\": 2}", Layout::kPretty), "{\n  \"a\": 2,\n  \"b\": 1\n}");
  EXPECT_EQ(sorted_members("{", Layout::kCompact), "");
}

TEST(Writer, RecordsRoundTripThroughBothLayouts) {
  auto t = sample_track();
  t.genre = "tab\there \"quoted\" \xC3\xA9";
  t.genre.emplace("tab\there \"quoted\" \xC3\xA9");
  for (Layout layout : {Layout::kPretty, Layout::kCompact}) {
    // The genre mixes an escaped tab and quotes with raw UTF-8, so decoding has to undo the first
    // and keep the second.
    const std::string text = encode(t, layout);
    auto back = decode<testrec::Track>(text);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(*back, t);
    // Comparing the text as well catches what field equality cannot, such as 0.0 against -0.0.
    EXPECT_EQ(encode(*back, layout), text);
  }
}

}  // namespace
}  // namespace common::json
