/*
 * Covers the token-level helpers that the rest of the Cypher parser is built on. A text is
 * tokenized into a parser standing at token 0, one helper runs on it, and the test checks both the
 * result, flattened to a string, and the position left behind. The position matters as much as the
 * message, since some helpers consume the token they reject and others leave it. The last two
 * tests cover the wording of keyword hints and the quoting of names, which need no parser.
 */
#include "ombrel/graph/languages/cypher/parser/cypher_parser.hpp"

#include <functional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "ombrel/datatypes/identifier_text.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

CypherParser parser_for(std::string_view text) {
  auto tokens = tokenize_cypher_with_positions(text);
  EXPECT_TRUE(tokens.has_value()) << text;
  return CypherParser(*tokens);
}

// Flattens any helper's result so that one table can hold them all. A failure becomes "error: "
// plus its message, a void success "ok", and a label its text and parameter, so `$lbl` gives "$lbl
// param lbl" and `Person` gives "Person param -". The branches are `if constexpr` because
// `*result` yields no string for void or LabelName.
template <typename T>
std::string outcome(const std::expected<T, std::string>& result) {
  if (!result) return "error: " + result.error();
  if constexpr (std::is_same_v<T, void>) {
    return "ok";
  } else if constexpr (std::is_same_v<T, LabelName>) {
    return fmt::format("{} param {}", result->text, result->param.value_or("-"));
  } else {
    return *result;
  }
}

TEST(CypherParserTokens, ExpectNameTakesThe35NameKeywordsAsWrittenAndRefusesTheOthers) {
  std::size_t accepted = 0;
  // Relies on the keyword kinds being numbered from 0 without gaps, in the same order as the
  // keyword name table; the assertion on the first token's kind checks this for each one.
  for (std::size_t kind = 0; kind < kKeywordCount; ++kind) {
    const std::string lower(*token_to_keyword_name(kind));
    std::string written = lower;
    // Mixed case shows that the name comes back as typed: "Order" differs from both the lower case
    // table entry and the upper case form used in messages.
    written[0] = static_cast<char>(written[0] - 'a' + 'A');  // "Order", "Starts", ...
    SCOPED_TRACE(written);
    CypherParser p = parser_for(written + " x");
    ASSERT_EQ(static_cast<std::size_t>(p.tokens[0].kind), kind);
    const auto name = p.expect_name("property name");
    EXPECT_EQ(p.pos, 1u);  // consumed either way
    if (keyword_usable_as_name(p.tokens[0].kind)) {
      ++accepted;
      EXPECT_EQ(outcome(name), written);
    } else {
      std::string upper = lower;
      for (char& c : upper) c = static_cast<char>(c - 'a' + 'A');
      EXPECT_EQ(outcome(name),
                fmt::format("error: Expected property name, got {} — a reserved keyword; "
                            "backtick it (`{}`) to use it as a name",
                            upper, lower));
    }
  }
  // The loop follows whatever keyword_usable_as_name says, so only this total notices when a
  // keyword joins or leaves the usable set.
  EXPECT_EQ(accepted, 35u);
}

TEST(CypherParserTokens, Operations) {
  using Op = std::function<std::string(CypherParser&)>;
  struct Case {
    std::string_view name;
    std::string_view text;
    Op op;
    std::string_view expected;
    // A failed expect stays on the offending token (0), while expect_name and consume_identifier
    // step past a token they refuse (1). At the end of input there is nothing to step past, so
    // they stay at 0.
    std::size_t pos;  // after the operation
  };
  const Op expect_rparen = [](CypherParser& p) { return outcome(p.expect(TokenKind::RParen)); };
  const Op expect_x = [](CypherParser& p) { return outcome(p.expect(CypherToken::identifier("x"))); };
  // A soft word is matched by its whole spelling in any case: "iNdEx" passes and "INDEXES" does
  // not.
  const Op soft_index = [](CypherParser& p) {
    return outcome(p.expect_soft_word("INDEX", "DROP INDEX"));
  };
  const Op eat_index = [](CypherParser& p) { return std::string(p.eat_soft_word("INDEX") ? "yes" : "no"); };
  const Op name = [](CypherParser& p) { return outcome(p.expect_name("property name")); };
  const Op label = [](CypherParser& p) { return outcome(p.expect_label_name("label name")); };
  const Op ident = [](CypherParser& p) { return outcome(p.consume_identifier()); };
  // Accepts the end of input or a single semicolon followed by it. In "; MATCH" the semicolon is
  // already consumed when the error is raised, hence position 1.
  const Op end = [](CypherParser& p) { return outcome(p.expect_statement_end("CREATE INDEX")); };
  // Skipping stops just after a semicolon or at the end of input, so "a b ; c" and "a b c" both
  // end at 3, the first with `c` still unread.
  const Op skip = [](CypherParser& p) {
    p.skip_to_statement_end();
    return std::string("ok");
  };
  // A pure lookahead: the position stays 0 for yes as well as no, and CSV must follow as the
  // second token.
  const Op load_csv = [](CypherParser& p) {
    return std::string(p.identifier_opens_load_csv() ? "yes" : "no");
  };
  const Case cases[] = {
      {"expect match", ") x", expect_rparen, "ok", 1},
      {"expect other", ", x", expect_rparen, "error: Expected RParen, found Comma", 0},
      {"expect end", "", expect_rparen, "error: Expected RParen, but reached end of query", 0},
      {"expect payload", "x", expect_x, "ok", 1},
      {"expect payload differs", "y", expect_x,
       "error: Expected Identifier(\"x\"), found Identifier(\"y\")", 0},
      {"soft word any case", "iNdEx", soft_index, "ok", 1},
      {"soft word longer", "INDEXES", soft_index,
       "error: Expected INDEX in DROP INDEX, got INDEXES", 0},
      {"soft word keyword", "MATCH", soft_index, "error: Expected INDEX in DROP INDEX, got MATCH", 0},
      {"soft word end", "", soft_index, "error: Expected INDEX in DROP INDEX, got end of input", 0},
      {"eat soft word", "index", eat_index, "yes", 1},
      {"eat soft word string", "'index'", eat_index, "no", 0},
      {"name identifier", "`my name`", name, "my name", 1},
      {"name keyword as written", "oRdEr", name, "oRdEr", 1},
      {"name end of input", "", name, "error: Expected property name", 0},
      {"name reserved", "end", name,
       "error: Expected property name, got END — a reserved keyword; backtick it (`end`) to use "
       "it as a name",
       1},
      {"name punctuation", "(", name, "error: Expected property name, got (", 1},
      {"name string", "'a'", name, "error: Expected property name, got 'a'", 1},
      {"label parameter", "$lbl", label, "$lbl param lbl", 1},
      {"label name", "Person", label, "Person param -", 1},
      {"label keyword", "Set", label, "Set param -", 1},
      {"identifier", "x", ident, "x", 1},
      {"identifier keyword", "ORDER", ident,
       "error: Expected identifier, got ORDER — a reserved keyword; backtick it (`order`) to use "
       "it as a name",
       1},
      {"identifier number", "1", ident, "error: Expected identifier, got 1", 1},
      {"identifier end", "", ident, "error: Expected identifier, got end of input", 0},
      {"statement end", "", end, "ok", 0},
      {"statement end semicolon", ";", end, "ok", 1},
      {"statement end more", "; MATCH", end,
       "error: unexpected token after CREATE INDEX statement: MATCH — schema commands are "
       "standalone statements and cannot be combined with other clauses",
       1},
      {"statement end other", "x", end,
       "error: unexpected token after CREATE INDEX statement: x — schema "
       "commands are standalone statements and cannot be combined with other clauses",
       0},
      {"skip to semicolon", "a b ; c", skip, "ok", 3},
      {"skip to end", "a b c", skip, "ok", 3},
      {"load csv", "load CSV FROM", load_csv, "yes", 0},
      {"load other", "LOAD JSON", load_csv, "no", 0},
      {"load alone", "LOAD", load_csv, "no", 0},
      {"loads", "LOADS CSV", load_csv, "no", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CypherParser p = parser_for(c.text);
    EXPECT_EQ(c.op(p), c.expected);
    EXPECT_EQ(p.pos, c.pos);
  }
}

TEST(CypherParserTokens, DescribeWithHint) {
  EXPECT_EQ(describe_with_hint(TokenKind::End),
            "END — a reserved keyword; backtick it (`end`) to use it as a name");
  // The hint names the word the user typed, STARTS, and not the token kind StartsWith.
  EXPECT_EQ(describe_with_hint(TokenKind::StartsWith),
            "STARTS — a reserved keyword; backtick it (`starts`) to use it as a name");
  EXPECT_EQ(describe_with_hint(CypherToken::identifier("x")), "x");
}

TEST(CypherParserTokens, QuoteIdentifier) {
  struct Case {
    std::string_view name;
    std::string_view quoted;
  };
  // Only ASCII letters, digits and underscores, with no leading digit, stay bare. Boolean words
  // are quoted in any case shown, while MATCH is not. A backtick inside a name is doubled.
  const Case cases[] = {
      {"name", "name"}, {"Person", "Person"}, {"x1", "x1"}, {"_x", "_x"}, {"MATCH", "MATCH"},
      {"", ""},
      {"my name", "`my name`"}, {"a-b", "`a-b`"}, {"$x", "`$x`"}, {"True", "`True`"},
      {"FALSE", "`FALSE`"}, {"a`b", "`a``b`"}, {"a/b", "`a/b`"}, {"a.b", "`a.b`"},
      {"f(x)", "`f(x)`"},
      // Names the pattern lexer would otherwise read as syntax or refuse.
      {"a:b", "`a:b`"}, {"a|b", "`a|b`"}, {"a{b", "`a{b`"}, {"Straße", "`Straße`"},
      {"1st", "`1st`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(datatypes::quote_identifier(c.name), c.quoted);
  }
  // Unlike quote_identifier, which returns an empty name unchanged, backtick_quote wraps whatever
  // it gets.
  EXPECT_EQ(datatypes::backtick_quote(""), "``");
  EXPECT_EQ(datatypes::backtick_quote("a`b"), "`a``b`");
}

}  // namespace
}  // namespace ombrel::graph::languages::cypher::parser
