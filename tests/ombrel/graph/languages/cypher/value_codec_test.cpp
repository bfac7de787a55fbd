/*
 * Checks codecs that translate between the text a query uses for a property and the value stored
 * for it. Codecs come from factories that can refuse bad input, and are then used on single
 * values, on the literals of a parsed query, which decode_clauses rewrites in place, and on result
 * columns. The last two go through codecs_by_property, which keeps one codec for a property name.
 * Query tests compare debug forms of clause lists, so expected results can be written as Cypher
 * text. The regex helper full_match_expand is tested by itself.
 */
#include "ombrel/graph/languages/cypher/value_codec.hpp"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ombrel/datatypes/value_debug.hpp"
#include "ombrel/graph/languages/cypher/ast/debug_form.hpp"
#include "ombrel/graph/languages/cypher/parsed_query.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using datatypes::Value;
using P = ast::Predicate;
using E = ast::Expression;

// Takes the codec out of its result and puts the factory's message into the test output when
// construction was refused, so the fixture below can be written as plain member initialisers.
ValueCodec made(std::expected<ValueCodec, ValueCodecError> codec) {
  EXPECT_TRUE(codec.has_value()) << (codec ? "" : codec.error().message);
  return std::move(*codec);
}

// Covers prefix codecs for the three stored types, a map, and regexes with and without an encode
// rule. The first argument is the property name used in queries, which differs from the member
// name in two cases: version serves property v, and key serves k.
struct Codecs {
  ValueCodec code = made(ValueCodec::prefix("code", "TRK-", "int"));
  ValueCodec version = made(ValueCodec::prefix("v", "V", "float"));
  ValueCodec key = made(ValueCodec::prefix("k", "K", "str"));
  ValueCodec tier =
      made(ValueCodec::map("tier", {{"gold", Value::int64(1)}, {"silver", Value::int64(2)}}));
  ValueCodec ref = made(ValueCodec::regex("ref", "^A(\\d+)$", "$1", std::nullopt));
  ValueCodec isbn = made(ValueCodec::regex("isbn", "([0-9]{3})-([0-9]+)", "$1$2",
                                           std::pair<std::string_view, std::string>{"([0-9]{3})([0-9]+)", "$1-$2"}));
  // Returns copies, so the list stays usable after a temporary Codecs{} is gone, as in the tests
  // that call Codecs{}.list().
  std::vector<ValueCodec> list() const { return {code, version, key, tier, ref, isbn}; }
};

// The debug form of a codec result, "none" without one.
std::string shown(const std::optional<Value>& value) { return value ? datatypes::debug_string(*value) : "none"; }

TEST(ValueCodec, Table) {
  const Codecs c;
  struct Case {
    const char* name;
    // A reference into the fixture c, which therefore has to be declared before the table and
    // outlive it.
    const ValueCodec& codec;
    bool decode;
    Value input;
    std::string expected;
  };
  // Decoding cuts the prefix and parses all that remains, with one optional sign: TRK--42 leaves
  // -42, while TRK-+-4 leaves +-4 and is refused. A refusal is an empty optional, not an error.
  // Encoding puts the prefix back and depends on the kind, so the string 42 does not encode
  // through an int codec, nor does the float 2.0 hit the map entry holding integer 2.
  const std::vector<Case> cases = {
      {"int prefix", c.code, true, Value::string("TRK-42"), "Int64(42)"},
      {"int with a plus sign", c.code, true, Value::string("TRK-+42"), "Int64(42)"},
      {"int with a minus sign", c.code, true, Value::string("TRK--42"), "Int64(-42)"},
      {"largest int", c.code, true, Value::string("TRK-9223372036854775807"), "Int64(9223372036854775807)"},
      {"int past the range", c.code, true, Value::string("TRK-9223372036854775808"), "none"},
      {"empty remainder", c.code, true, Value::string("TRK-"), "none"},
      {"lone sign", c.code, true, Value::string("TRK-+"), "none"},
      {"two signs", c.code, true, Value::string("TRK-+-4"), "none"},
      {"trailing letter", c.code, true, Value::string("TRK-4x"), "none"},
      {"inner space", c.code, true, Value::string("TRK- 4"), "none"},
      {"prefix differs in case", c.code, true, Value::string("trk-42"), "none"},
      {"only strings decode", c.code, true, Value::int64(42), "none"},
      {"float prefix", c.version, true, Value::string("V2.5"), "Float64(2.5)"},
      {"float exponent and plus", c.version, true, Value::string("V+1e3"), "Float64(1000.0)"},
      {"float infinity word", c.version, true, Value::string("V-inf"), "Float64(-inf)"},
      {"float not a number", c.version, true, Value::string("Vx"), "none"},
      {"str prefix", c.key, true, Value::string("Kabc"), "String(\"abc\")"},
      {"str prefix alone", c.key, true, Value::string("K"), "String(\"\")"},
      {"map hit", c.tier, true, Value::string("gold"), "Int64(1)"},
      {"map miss", c.tier, true, Value::string("Gold"), "none"},
      {"regex full match", c.ref, true, Value::string("A17"), "String(\"17\")"},
      {"regex partial match", c.ref, true, Value::string("xA17"), "none"},
      {"encode int", c.code, false, Value::int64(42), "String(\"TRK-42\")"},
      {"encode unique id", c.code, false, Value::unique_id(7), "String(\"TRK-7\")"},
      {"encode int of the wrong type", c.code, false, Value::string("42"), "none"},
      {"encode whole float", c.version, false, Value::float64(3.0), "String(\"V3\")"},
      {"encode float", c.version, false, Value::float64(0.1), "String(\"V0.1\")"},
      {"encode large float without exponent", c.version, false, Value::float64(1e21),
       "String(\"V1000000000000000000000\")"},
      {"encode infinity", c.version, false, Value::float64(std::numeric_limits<double>::infinity()),
       "String(\"Vinf\")"},
      {"encode not a number", c.version, false, Value::float64(std::numeric_limits<double>::quiet_NaN()),
       "String(\"VNaN\")"},
      {"encode str of the wrong type", c.key, false, Value::int64(7), "none"},
      {"encode map hit", c.tier, false, Value::int64(2), "String(\"silver\")"},
      {"encode map of another kind", c.tier, false, Value::float64(2.0), "none"},
      {"encode regex without an encode rule", c.ref, false, Value::string("17"), "none"},
      {"encode regex", c.isbn, false, Value::string("97812345"), "String(\"978-12345\")"},
      {"decode regex", c.isbn, true, Value::string("978-12345"), "String(\"97812345\")"},
  };
  for (const Case& t : cases) {
    SCOPED_TRACE(t.name);
    EXPECT_EQ(shown(t.decode ? decode_value(t.codec, t.input) : encode_value(t.codec, t.input)), t.expected);
  }
  // Checked apart from the table with isnan, so the test does not depend on how debug_string
  // spells NaN.
  const std::optional<Value> nan = decode_value(c.version, Value::string("VNaN"));
  ASSERT_TRUE(nan && nan->is(datatypes::Kind::Float64));
  EXPECT_TRUE(std::isnan(nan->as_float64()));
}

std::string rendered(const std::string& text) { return ast::debug_string(testing::parsed_query(text).clauses); }

std::string decoded(const std::string& text, const std::vector<ValueCodec>& codecs) {
  ast::CypherQuery query = testing::parsed_query(text);
  decode_clauses(query.clauses, codecs_by_property(codecs));
  return ast::debug_string(query.clauses);
}

TEST(ValueCodec, QueryLiterals) {
  const std::vector<ValueCodec> codecs = Codecs{}.list();
  struct Case {
    const char* name;
    std::string text;
    std::string expected;  // same as text when empty
  };
  // Each literal is decoded by itself, so in IN ['silver', 'bronze'] the first becomes 2 and the
  // second, which the map lacks, remains text. Decoding covers inline node maps, =, <>, IN lists
  // and SET, and reaches into CALL bodies, MERGE's SET lists and the right half of a UNION. It
  // leaves relationship properties, parameters, ordering comparisons, and RETURN, UNWIND and
  // FOREACH alone.
  const std::vector<Case> cases = {
      {"inline test", "MATCH (t:Track {code: 'TRK-42'}) RETURN t", "MATCH (t:Track {code: 42}) RETURN t"},
      {"inline test that does not decode", "MATCH (t:Track {code: 'TRK-4x'}) RETURN t", ""},
      {"relationship properties stay", "MATCH (a)-[r {code: 'TRK-1'}]->(b) RETURN a", ""},
      {"equality and IN list", "MATCH (n) WHERE n.tier = 'gold' OR n.tier IN ['silver', 'bronze'] RETURN n",
       "MATCH (n) WHERE n.tier = 1 OR n.tier IN [2, 'bronze'] RETURN n"},
      {"literal on the left and <>", "MATCH (n) WHERE 'TRK-1' = n.code AND NOT n.code <> 'TRK-2' XOR n.k = 'Kz' RETURN n",
       "MATCH (n) WHERE 1 = n.code AND NOT n.code <> 2 XOR n.k = 'z' RETURN n"},
      {"ordering comparisons stay", "MATCH (n) WHERE n.code < 'TRK-1' OR n.code > 'TRK-9' RETURN n", ""},
      {"parameters stay", "MATCH (n) WHERE n.code = $p RETURN n", ""},
      {"properties of other codecs' names stay", "MATCH (n) WHERE n.name = 'TRK-1' RETURN n", ""},
      {"WITH's WHERE", "MATCH (n) WITH n WHERE n.code = 'TRK-3' RETURN n",
       "MATCH (n) WITH n WHERE n.code = 3 RETURN n"},
      {"RETURN, UNWIND and FOREACH stay",
       "MATCH (n) UNWIND ['TRK-1'] AS x FOREACH (y IN [1] | SET n.code = 'TRK-1') RETURN n.code = 'TRK-1'", ""},
      {"CREATE node properties, not relationship ones", "CREATE (a {code: 'TRK-7'})-[:R {code: 'TRK-7'}]->(b)",
       "CREATE (a {code: 7})-[:R {code: 'TRK-7'}]->(b)"},
      {"SET of a literal", "MATCH (n) SET n.code = 'TRK-7', n.name = 'TRK-7'",
       "MATCH (n) SET n.code = 7, n.name = 'TRK-7'"},
      {"MERGE and its SET lists", "MERGE (n {code: 'TRK-1'}) ON CREATE SET n.code = 'TRK-2' ON MATCH SET n.code = 'TRK-3'",
       "MERGE (n {code: 1}) ON CREATE SET n.code = 2 ON MATCH SET n.code = 3"},
      {"CALL body", "CALL { MATCH (n) WHERE n.code = 'TRK-5' RETURN n } RETURN n",
       "CALL { MATCH (n) WHERE n.code = 5 RETURN n } RETURN n"},
      {"the right half of a UNION", "MATCH (n) RETURN n UNION MATCH (n) WHERE n.tier = 'silver' RETURN n",
       "MATCH (n) RETURN n UNION MATCH (n) WHERE n.tier = 2 RETURN n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both sides pass through the parser and the debug form, so the comparison is about clauses
    // and not about the spelling of the text.
    EXPECT_EQ(decoded(c.text, codecs), rendered(c.expected.empty() ? c.text : c.expected));
  }
}

TEST(ValueCodec, TheLaterCodecOfAPropertyWins) {
  // Both codecs serve property code, and the second replaces the first rather than being tried
  // after it. TRK-1 becomes 1, while X-1, which the first codec alone would decode, stays text.
  const std::vector<ValueCodec> codecs = {made(ValueCodec::prefix("code", "X-", "int")), Codecs{}.code};
  EXPECT_EQ(decoded("MATCH (n {code: 'TRK-1'}) WHERE n.code = 'X-1' RETURN n", codecs),
            rendered("MATCH (n {code: 1}) WHERE n.code = 'X-1' RETURN n"));
}

// Membership sets carry a prepared index from nine members on; decoding must rebuild it.
TEST(ValueCodec, MembershipSetsAreRebuilt) {
  std::vector<Value> members;
  for (int i = 1; i <= 10; ++i) members.push_back(Value::string("TRK-" + std::to_string(i)));
  ast::CypherQuery query = testing::parsed_query("MATCH (n) WHERE n.x = 1 RETURN n");
  // The parsed query is just a frame with MATCH as clause 0 and WHERE as clause 1. Its predicate
  // and node properties are replaced by hand so that both places hold a ready-made set, index
  // included, before decoding.
  auto& where = std::get<ast::WhereClause>(query.clauses[1].form);
  where.predicate = P{P::InLiteralSet{E{E::PropertyAccess{"n", "code"}}, datatypes::MembershipSet(members)}};
  auto& match = std::get<ast::MatchClause>(query.clauses[0].form);
  auto& node = std::get<core::pattern_matching::NodePattern>(match.patterns[0].elements[0]);
  node.properties = core::pattern_matching::PropertyMatchers{
      {"code", core::pattern_matching::matcher::In{datatypes::MembershipSet(members)}}};
  decode_clauses(query.clauses, codecs_by_property(Codecs{}.list()));
  const auto& in_where = std::get<P::InLiteralSet>(where.predicate.kind).values;
  const auto& in_match = std::get<core::pattern_matching::matcher::In>(node.properties->at("code")).set;
  for (const datatypes::MembershipSet* set : {&in_where, &in_match}) {
    // Integer 10 can match only if lookups use the decoded members, and TRK-10 would still match
    // if the index of the old strings had been kept. The size shows that no member was lost.
    EXPECT_TRUE(set->matches(Value::int64(10)));
    EXPECT_FALSE(set->matches(Value::string("TRK-10")));
    EXPECT_EQ(set->values.size(), 10u);
  }
}

TEST(ValueCodec, ResultColumns) {
  const std::vector<ValueCodec> codecs = Codecs{}.list();
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> expected;  // the property of each column's codec, "" for none
  };
  // A column gets a codec only if its expression is the bare property: toUpper(n.code) has none,
  // and an alias such as AS c changes nothing. The outer RETURN decides, not the one in a CALL
  // body before it, and for a UNION the left half does, even when the right one names its column
  // code. Without a RETURN there are no columns and the list is empty.
  const std::vector<Case> cases = {
      {"a property column and a plain one", "MATCH (n) RETURN n.code AS c, n.name", {"code", ""}},
      {"a function of a property", "MATCH (n) RETURN toUpper(n.code)", {""}},
      {"the last RETURN counts", "MATCH (n) CALL { RETURN 1 AS one } RETURN n.tier, n.k", {"tier", "k"}},
      {"the left half of a UNION", "MATCH (n) RETURN n.code UNION MATCH (n) RETURN n.name AS code", {"code"}},
      {"no RETURN", "MATCH (n) SET n.code = 'TRK-1'", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ast::CypherQuery query = testing::parsed_query(c.text);
    std::vector<std::string> properties;
    for (const auto& codec : result_column_codecs(query.clauses, codecs_by_property(codecs))) {
      properties.push_back(codec ? codec->property() : "");
    }
    EXPECT_EQ(properties, c.expected);
  }
}

TEST(FullMatchExpand, Table) {
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    std::string replace;
    std::optional<std::string> expected;
  };
  // The whole text has to match. For a|ab on ab, the leftmost match takes the first alternative
  // and ends after a, so there is no result although the second would have fit. In the
  // replacement, an unbraced name takes as many word characters as it can: $1x| refers to a group
  // called 1x, which does not exist and expands to nothing, leaving |, whereas ${1}x gives 12x. $$
  // is a literal dollar, so $$$1 yields $7.
  const std::vector<Case> cases = {
      {"numbered groups", "(\\d+)-(\\d+)", "12-34", "$2-$1", "34-12"},
      {"a braced number", "(\\d+)-(\\d+)", "12-34", "${1}x", "12x"},
      {"an unbraced name runs on", "(\\d+)-(\\d+)", "12-34", "$1x|", "|"},
      {"named groups", "(?P<y>\\d{4})-(?P<m>\\d\\d)", "2024-05", "$m/$y", "05/2024"},
      {"a braced name", "(?P<y>\\d{4})-(?P<m>\\d\\d)", "2024-05", "${y}y", "2024y"},
      {"a dollar sign", "(\\d+)", "7", "$$$1", "$7"},
      {"a missing group", "(\\d+)", "7", "[$2][$nope][${x}]", "[][][]"},
      {"a group that did not take part", "(a)|(b)", "b", "[$1][$2]", "[][b]"},
      {"a dollar that starts no reference", "(\\d+)", "7", "$-${1", "$-${1"},
      {"the leftmost match is shorter", "a|ab", "ab", "x", std::nullopt},
      {"a match after the first byte", "\\d+", "x12", "x", std::nullopt},
      {"a match before the last byte", "\\d+", "12x", "x", std::nullopt},
      {"no match", "\\d+", "x", "x", std::nullopt},
      {"the empty text", "\\d*", "", "[$0]", "[]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const re2::RE2 regex(c.pattern);
    ASSERT_TRUE(regex.ok());
    EXPECT_EQ(full_match_expand(regex, c.text, c.replace), c.expected);
  }
}

TEST(FullMatchExpand, MalformedCodecsAreRefusedAtConstruction) {
  struct Case {
    const char* name;
    std::expected<ValueCodec, ValueCodecError> codec;
    std::string message_start;
  };
  // Map codecs are checked in both directions: two texts for one value would leave encoding
  // ambiguous, and one text listed twice would do the same to decoding. Stored type names are
  // case-sensitive, hence Int is unknown while int is accepted.
  const std::vector<Case> cases = {
      {"a bad decode regex", ValueCodec::regex("p", "(", "$1", std::nullopt), "match \"(\" is not a valid regex: "},
      {"a bad encode regex",
       ValueCodec::regex("p", "(a)", "$1", std::pair<std::string_view, std::string>{"[", "x"}),
       "encode.match \"[\" is not a valid regex: "},
      {"two texts for one value", ValueCodec::map("p", {{"1", Value::string("x")}, {"2", Value::string("x")}}),
       "map is not one-to-one: \"2\""},
      {"one text twice", ValueCodec::map("p", {{"a", Value::int64(1)}, {"a", Value::int64(2)}}),
       "map is not one-to-one: \"a\""},
      {"an unknown stored type", ValueCodec::prefix("p", "Q", "Int"), "stored type \"Int\" invalid (int | float | str)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.codec.has_value());
    // Only the start is compared, because what follows a bad pattern is the regex library's own
    // wording.
    EXPECT_TRUE(c.codec.error().message.starts_with(c.message_start)) << c.codec.error().message;
  }
  EXPECT_TRUE(ValueCodec::map("p", {{"a", Value::int64(1)}, {"b", Value::float64(1.0)}}))
      << "an integer and a float are different values";
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher
