/*
 * Parses YAML extension blocks, passes them to boot_value_codecs and checks either the rendered
 * error or the codecs that come out. The result is nested: an expected for failure, in it an
 * optional that is empty when no codecs are configured, and in that a pointer to the list. The
 * table reduces each codec to a short text through described, which leaves out map contents and
 * error levels, so separate tests cover those.
 */
#include "ombrel_mcp/boot/value_codecs.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <re2/re2.h>

#include "ombrel/graph/languages/cypher/value_codec.hpp"
#include "ombrel_mcp/boot/boot_fixtures.hpp"

namespace ombrel_mcp::boot {
namespace {

namespace cypher = ombrel::graph::languages::cypher;
using ombrel::datatypes::Value;

// RE2's own explanation of why `pattern` does not compile.
std::string re2_reason(std::string_view pattern) {
  re2::RE2::Options options;
  // The patterns given here are broken on purpose, and RE2 would otherwise log each one. Asking
  // RE2 for the reason keeps the expected texts in step with the library in use.
  options.set_log_errors(false);
  return re2::RE2(pattern, options).error();
}

std::string_view stored_type_word(cypher::StoredType type) {
  // Indexed by the enumerator's value, so the words must stay in the order of StoredType, and a
  // new enumerator needs a word here.
  static constexpr std::string_view kWords[] = {"int", "float", "str"};
  return kWords[static_cast<int>(type)];
}

// "{property} prefix {prefix} {type}", "{property} map {entries}" or "{property} regex[ encode]".
std::string described(const cypher::ValueCodec& codec) {
  if (const auto* prefix = std::get_if<cypher::PrefixCodec>(&codec.kind())) {
    return fmt::format("{} prefix {} {}", codec.property(), prefix->prefix, stored_type_word(prefix->stored_type));
  }
  if (const auto* map = std::get_if<cypher::MapCodec>(&codec.kind())) {
    // Only the number of entries is shown. Two maps of equal size look alike in the table,
    // whatever they hold.
    return fmt::format("{} map {}", codec.property(), map->forward.size());
  }
  // The last alternative is taken without a test: std::get throws if the codec is of any other
  // kind, so a new kind needs its own branch above.
  const auto& regex = std::get<cypher::RegexCodec>(codec.kind());
  return fmt::format("{} regex{}", codec.property(), regex.encode ? " encode" : "");
}

// Shared by every error in the table, which therefore lists just the part after it.
constexpr std::string_view kFailed = "extensions.value_codecs parse failed: ";

TEST(Codecs, Table) {
  struct Case {
    const char* name;
    std::string extensions;          // YAML flow
    std::string error = {};               // rendered, without kFailed; empty: builds
    std::vector<std::string> built = {};  // described; empty: no codecs
  };
  const std::string open_paren = R"(value_codecs[0].match "(" is not a valid regex: )" + re2_reason("(");
  const std::string open_bracket = R"(value_codecs[0].encode.match "[" is not valid: )" + re2_reason("[");
  // Errors name the entry by its index from zero, and the first problem wins: a bad match is
  // reported even when decode is missing too. Kinds and stored types are case-sensitive. A
  // stored_type that is not text falls back to int, as a missing one does, while an unknown word
  // is refused. In a map, 1 and 1 collide because the reverse lookup would be ambiguous, but 1 and
  // 1.0 are different values and build two entries.
  const Case cases[] = {
      {"no key", "{}", "", {}},
      {"empty list", "{value_codecs: []}", "", {}},
      {"not a list", "{value_codecs: {property: id}}", "extensions.value_codecs must be a list of codec mappings"},
      {"entry not a mapping", "{value_codecs: [id]}", "value_codecs[0] must be a mapping"},
      {"no property", "{value_codecs: [{kind: prefix, prefix: Q}]}", "value_codecs[0].property (string) is required"},
      {"property not a text", "{value_codecs: [{property: 3, kind: prefix}]}",
       "value_codecs[0].property (string) is required"},
      {"no kind", "{value_codecs: [{property: id}]}", "value_codecs[0].kind is required (prefix | map | regex)"},
      {"kind in another case", "{value_codecs: [{property: id, kind: Prefix, prefix: Q}]}",
       R"(value_codecs[0].kind = "Prefix" is not supported (prefix | map | regex))"},
      {"prefix", "{value_codecs: [{property: id, kind: prefix, prefix: Q}]}", "", {"id prefix Q int"}},
      {"prefix stored as float", "{value_codecs: [{property: id, kind: prefix, prefix: Q, stored_type: float}]}", "",
       {"id prefix Q float"}},
      {"stored type not a text", "{value_codecs: [{property: id, kind: prefix, prefix: Q, stored_type: 3}]}", "",
       {"id prefix Q int"}},
      {"stored type in another case", "{value_codecs: [{property: id, kind: prefix, prefix: Q, stored_type: Int}]}",
       R"(value_codecs[0].stored_type = "Int" invalid (int | float | str))"},
      {"prefix missing", "{value_codecs: [{property: id, kind: prefix}]}",
       "value_codecs[0] (prefix) requires `prefix` (string)"},
      {"map not a mapping", "{value_codecs: [{property: s, kind: map, map: [a]}]}",
       "value_codecs[0] (map) requires `map` (mapping of string → value)"},
      {"map not bijective", "{value_codecs: [{property: s, kind: map, map: {a: 1, b: 1}}]}",
       "value_codecs[0].map is not bijective — two keys map to the same value, so the result-side encode would be "
       "ambiguous"},
      {"integer and float differ", "{value_codecs: [{property: s, kind: map, map: {a: 1, b: 1.0}}]}", "",
       {"s map 2"}},
      {"map of lists", "{value_codecs: [{property: s, kind: map, map: {a: [1, 2], b: [1, 2.5], c: null}}]}", "",
       {"s map 3"}},
      {"regex match missing", "{value_codecs: [{property: r, kind: regex, decode: x}]}",
       "value_codecs[0] (regex) requires `match` (regex string)"},
      {"bad match before a missing decode", "{value_codecs: [{property: r, kind: regex, match: '('}]}", open_paren},
      {"decode missing", "{value_codecs: [{property: r, kind: regex, match: 'T-(\\d+)'}]}",
       "value_codecs[0] (regex) requires `decode` (replacement template)"},
      {"encode null", "{value_codecs: [{property: r, kind: regex, match: 'T-(\\d+)', decode: $1, encode: null}]}", "",
       {"r regex"}},
      {"encode not a mapping", "{value_codecs: [{property: r, kind: regex, match: a, decode: b, encode: c}]}",
       "value_codecs[0].encode must be a mapping {match, replace}"},
      {"encode match missing", "{value_codecs: [{property: r, kind: regex, match: a, decode: b, encode: {replace: c}}]}",
       "value_codecs[0].encode.match (regex) is required"},
      {"encode replace missing", "{value_codecs: [{property: r, kind: regex, match: a, decode: b, encode: {match: c}}]}",
       "value_codecs[0].encode.replace (template) is required"},
      {"bad encode match", "{value_codecs: [{property: r, kind: regex, match: a, decode: b, encode: {match: '[', "
                           "replace: c}}]}",
       open_bracket},
      {"regex with encode",
       "{value_codecs: [{property: r, kind: regex, match: 'T-(\\d+)', decode: $1, encode: {match: '(\\d+)', "
       "replace: T-$1}}]}",
       "", {"r regex encode"}},
      {"second entry fails", "{value_codecs: [{property: id, kind: prefix, prefix: Q}, {property: s, kind: map}]}",
       "value_codecs[1] (map) requires `map` (mapping of string → value)"},
      {"entries keep their order",
       "{value_codecs: [{property: z, kind: prefix, prefix: Z, stored_type: str}, {property: a, kind: map, map: {x: "
       "1}}]}",
       "", {"z prefix Z str", "a map 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto extensions = testing::extensions_of(c.extensions);
    const auto codecs = boot_value_codecs(&extensions);
    if (!c.error.empty()) {
      ASSERT_FALSE(codecs.has_value());
      EXPECT_EQ(codecs.error().render(), std::string(kFailed) + c.error);
      continue;
    }
    ASSERT_TRUE(codecs.has_value()) << codecs.error().render();
    std::vector<std::string> built;
    // A missing key and an empty list both leave the optional empty, so built stays empty for
    // them. If there is a list, it must hold at least one codec; callers never get a list of none.
    if (*codecs) {
      ASSERT_NE(**codecs, nullptr);
      EXPECT_FALSE((**codecs)->empty());
      // The three stars go through the expected, the optional and the pointer. Codecs are
      // collected in list order, so a build that sorted them by property would fail the case with
      // z before a.
      for (const auto& codec : ***codecs) built.push_back(described(codec));
    }
    EXPECT_EQ(built, c.built);
  }
}

// A null pointer stands for a manifest without extensions and is a success with no codecs, not an
// error.
TEST(Codecs, NoExtensionsGiveNone) {
  const auto codecs = boot_value_codecs(nullptr);
  ASSERT_TRUE(codecs.has_value());
  EXPECT_FALSE(codecs->has_value());
}

// The table sees only the joined text. Here the same failure is taken apart, so that RE2's reason
// stays a level of its own and is not folded into the message above it. The entry has no decode
// either, but match is checked first.
TEST(Codecs, RegexCauseIsItsOwnLevel) {
  const auto extensions = testing::extensions_of("{value_codecs: [{property: r, kind: regex, match: '('}]}");
  const auto codecs = boot_value_codecs(&extensions);
  ASSERT_FALSE(codecs.has_value());
  const std::vector<std::string> levels = {"extensions.value_codecs parse failed",
                                           R"(value_codecs[0].match "(" is not a valid regex)", re2_reason("(")};
  EXPECT_EQ(codecs.error().levels(), levels);
}

// The integer is 2^53 + 1, which a double cannot hold: passing through one would turn ...993 into
// ...992. The value 0.5 is exact in binary, so it can be compared for equality.
TEST(Codecs, MapTablesHoldTheConvertedValues) {
  const auto extensions =
      testing::extensions_of("{value_codecs: [{property: s, kind: map, map: {big: 9007199254740993, half: 0.5}}]}");
  const auto codecs = boot_value_codecs(&extensions);
  // Both layers are tested before the next line dereferences them; an empty optional there would
  // be undefined behaviour.
  ASSERT_TRUE(codecs.has_value() && codecs->has_value());
  const auto& map = std::get<cypher::MapCodec>((**codecs)->front().kind());
  EXPECT_EQ(map.forward.at("big"), Value::int64(9007199254740993));
  EXPECT_EQ(map.forward.at("half"), Value::float64(0.5));
  // The reverse table is keyed by the converted value, so a large integer read from a result finds
  // its word again.
  EXPECT_EQ(map.reverse.at(Value::int64(9007199254740993)), "big");
}

}  // namespace
}  // namespace ombrel_mcp::boot
