/*
 * Turns the tokens of a graph pattern back into text for the separate pattern parser. PatternText
 * consumes and renders one token at a time and tracks bracket depth; the two loops around it use
 * the next token and those depths to find where the pattern stops, and leave that token unread.
 * For subqueries, parse_pattern_subquery_patterns parses the texts and collects the patterns with
 * their group numbers, and parse_braced_subquery adds the braces and an optional WHERE.
 */
#include "ombrel/graph/languages/cypher/parser/match_pattern.hpp"

#include <cmath>

#include <fmt/format.h>

#include "ombrel/datatypes/identifier_text.hpp"
#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/graph/core/pattern_matching/parser.hpp"
#include "ombrel/graph/languages/cypher/parser/detail/expression_support.hpp"
#include "ombrel/graph/languages/cypher/parser/expression.hpp"

namespace ombrel::graph::languages::cypher::parser {
namespace {

// Bracket depths while walking a pattern's tokens.
struct Depths {
  // Signed, since a closer without its opener takes a count below zero; the brace tests therefore
  // use <= 0.
  std::int32_t parens = 0;
  std::int32_t brackets = 0;
  std::int32_t braces = 0;

  void track(TokenKind kind) {
    switch (kind) {
      case TokenKind::LParen: ++parens; break;
      case TokenKind::RParen: --parens; break;
      case TokenKind::LBracket: ++brackets; break;
      case TokenKind::RBracket: --brackets; break;
      case TokenKind::LBrace: ++braces; break;
      case TokenKind::RBrace: --braces; break;
      default: break;
    }
  }
};

// Where a MATCH pattern ends, at bracket and parenthesis depth 0. A semicolon there ends it too,
// so that the clause sequence skips it as it does between any two clauses.
bool ends_match_pattern(const CypherParser& p) {
  // The caller must have ruled out the end of input, where peek has no token. AND, OR, THEN and
  // the like are listed because a pattern can also stand as a condition inside a larger
  // expression.
  switch (p.peek()->kind) {
    case TokenKind::Match: case TokenKind::Where: case TokenKind::Return: case TokenKind::With:
    case TokenKind::Limit: case TokenKind::Skip: case TokenKind::Unwind: case TokenKind::Union:
    case TokenKind::Intersect: case TokenKind::Except: case TokenKind::Create:
    case TokenKind::Set: case TokenKind::Delete: case TokenKind::Detach: case TokenKind::Merge:
    case TokenKind::Remove: case TokenKind::Foreach: case TokenKind::On: case TokenKind::Call:
    case TokenKind::Yield: case TokenKind::Having: case TokenKind::Comma: case TokenKind::As:
    case TokenKind::And: case TokenKind::Or: case TokenKind::Then: case TokenKind::Else:
    case TokenKind::End: case TokenKind::Xor: case TokenKind::Pipe: case TokenKind::RParen:
    case TokenKind::RBrace: case TokenKind::Semicolon:
      return true;
    // OPTIONAL and ORDER end the pattern only together with the MATCH or BY that follows.
    case TokenKind::Optional: return p.at_ahead(1, TokenKind::Match);
    case TokenKind::Order: return p.at_ahead(1, TokenKind::By);
    default: return p.identifier_opens_load_csv();
  }
}

// The } of a property map does not end the pattern, because it stands inside a node's parentheses
// or a relationship's brackets, where the caller does not ask.
bool ends_subquery_pattern(const CypherParser& p, TokenKind terminator) {
  const TokenKind kind = p.peek()->kind;
  return kind == terminator || kind == TokenKind::Comma || kind == TokenKind::Where ||
         kind == TokenKind::Match;
}

// Backslash and single quote get a backslash in front, so a quote inside the text cannot end the
// literal early.
std::string quoted_string(std::string_view text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    out += c;
  }
  return out += '\'';
}

// Positional shortest digits with a point, so the pattern lexer reads a float back.
std::string float_piece(double value) {
  std::string text = datatypes::shortest_float_text(value);
  // Text such as 3 becomes 3.0; without the point it would read as an integer.
  if (text.find('.') == std::string::npos) text += ".0";
  return text;
}

// An empty view means the kind is no symbol, and render goes on to names, literals and keywords.
std::string_view symbol_piece(TokenKind kind) {
  switch (kind) {
    case TokenKind::LParen: return "(";
    case TokenKind::RParen: return ")";
    case TokenKind::LBracket: return "[";
    case TokenKind::RBracket: return "]";
    case TokenKind::LBrace: return "{";
    case TokenKind::RBrace: return "}";
    case TokenKind::Colon: return ":";
    case TokenKind::Comma: return ",";
    case TokenKind::Dot: return ".";
    case TokenKind::Dash: return "-";
    case TokenKind::GreaterThan: return ">";
    case TokenKind::LessThan: return "<";
    case TokenKind::Star: return "*";
    case TokenKind::DotDot: return "..";
    case TokenKind::Pipe: return "|";
    default: return {};
  }
}

// Walks one pattern's tokens and renders them as pattern text.
class PatternText {
 public:
  // With spaced set, the tokens of ()--() give ( ) - - ( ). The context is held as a view, so its
  // text must outlive the object; both callers pass literals.
  PatternText(CypherParser& p, std::string_view context, bool spaced)
      : p_(p), context_(context), spaced_(spaced) {}

  // Consumes and renders the current token.
  std::expected<void, std::string> take() {
    // Saved first because p_.take() moves the position on. Rendering must precede the update of
    // previous_, since in_name_position compares it with the token before this one and uses the
    // position to see the token after.
    const std::size_t index = p_.pos;
    const CypherToken& token = p_.take();
    auto piece = render(token, index);
    if (!piece) return std::unexpected(std::move(piece.error()));
    append(*piece, token.kind == TokenKind::Dot);
    previous_ = token.kind;
    depths_.track(token.kind);
    return {};
  }

  const Depths& depths() const { return depths_; }
  std::string& text() { return text_; }
  // True right after a node pattern closed outside every bracket: only a relationship, a
  // comma or a clause can follow there, so a plain word starts whatever comes after the
  // pattern and is reported where it stands.
  bool word_after_complete_node() const {
    return previous_ == TokenKind::RParen && depths_.parens == 0 && depths_.brackets == 0 &&
           depths_.braces <= 0 && p_.at(TokenKind::Identifier);
  }

 private:
  static bool word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  }
  static bool digit(char c) { return c >= '0' && c <= '9'; }

  // Pieces join with nothing between them, or with one space where they would run together
  // into one token of the pattern lexer (19 99, n Person, 1 .x).
  void append(const std::string& piece, bool is_dot) {
    if (!text_.empty() && !piece.empty()) {
      const char last = text_.back();
      const char first = piece.front();
      // The range token .. does not count as a dot, so *1..3 stays joined.
      const bool touching = (word_char(last) && word_char(first)) || (digit(last) && is_dot) ||
                            (previous_dot_ && digit(first));
      if (spaced_ || touching) text_ += ' ';
    }
    text_ += piece;
    previous_dot_ = is_dot;
  }

  // Outside braces a name follows : or |, as in a label or relationship type. Inside a property
  // map a word is a key when a colon comes next, so in {true: false} the first word is a name and
  // the second a value.
  bool in_name_position() const {
    if (depths_.braces <= 0) return previous_ == TokenKind::Colon || previous_ == TokenKind::Pipe;
    return p_.at(TokenKind::Colon);
  }

  // A reserved keyword met inside an opener the statement never closes is the missing closer
  // showing: the error then stands at that opener, not at the keyword.
  std::expected<std::string, std::string> unexpected(const CypherToken& token, std::size_t index) const {
    if (auto unclosed = p_.unclosed_at(index, fmt::format("{} pattern", context_))) {
      return std::unexpected(std::move(*unclosed));
    }
    return std::unexpected(fmt::format("Unexpected token in {} pattern: {}", context_,
                                       describe_with_hint(token)));
  }

  std::expected<std::string, std::string> render(const CypherToken& token, std::size_t index) const {
    if (const std::string_view symbol = symbol_piece(token.kind); !symbol.empty()) {
      return std::string(symbol);
    }
    switch (token.kind) {
      case TokenKind::Identifier: return datatypes::quote_identifier(token.text);
      case TokenKind::Parameter: return "$" + token.text;
      case TokenKind::StringLit: return quoted_string(token.text);
      case TokenKind::IntLit: return fmt::format("{}", token.integer);
      case TokenKind::FloatLit:
        // Infinity and NaN have no digits to print, so they are reported as unexpected.
        if (!std::isfinite(token.number)) return unexpected(token, index);
        return float_piece(token.number);
      case TokenKind::True: case TokenKind::False:
        if (in_name_position()) return datatypes::backtick_quote(p_.keyword_text(index));
        return std::string(token.kind == TokenKind::True ? "true" : "false");
      case TokenKind::Null:
        // null can be a label, type or key, but as a property value, as in {a: null}, it is
        // refused.
        if (in_name_position()) return datatypes::backtick_quote(p_.keyword_text(index));
        return unexpected(token, index);
      default:
        if (keyword_usable_as_name(token.kind)) return datatypes::backtick_quote(p_.keyword_text(index));
        return unexpected(token, index);
    }
  }

  CypherParser& p_;
  std::string_view context_;
  bool spaced_;
  Depths depths_;
  std::optional<TokenKind> previous_;
  bool previous_dot_ = false;
  std::string text_;
};

// Returns empty text when the first token already ends the pattern, a case the caller tests for.
std::expected<std::string, std::string> subquery_pattern_text(CypherParser& p, TokenKind terminator) {
  PatternText text(p, "EXISTS", true);
  while (!p.at_end()) {
    const Depths& d = text.depths();
    if (d.parens == 0 && d.brackets == 0 && ends_subquery_pattern(p, terminator)) break;
    OMBREL_PARSE_VOID(text.take());
  }
  return std::move(text.text());
}

}  // namespace

std::expected<std::string, std::string> extract_pattern_string(CypherParser& p) {
  PatternText text(p, "MATCH", false);
  while (!p.at_end()) {
    const Depths& d = text.depths();
    // Inside parentheses nothing ends the pattern. With a bracket open outside them only ) does,
    // so keywords within [ ] count as content, and that ) belongs to something around the pattern.
    if (d.parens == 0) {
      if (d.brackets != 0 ? p.at(TokenKind::RParen) : ends_match_pattern(p)) break;
    }
    if (text.word_after_complete_node()) break;
    OMBREL_PARSE_VOID(text.take());
  }
  return std::move(text.text());
}

std::expected<SubqueryPatterns, std::string> parse_pattern_subquery_patterns(CypherParser& p,
                                                                             TokenKind terminator) {
  SubqueryPatterns out;
  // MATCH opens a new group and a comma stays in the current one: (a), (b) MATCH (c) gives the
  // groups 0, 0, 1. pattern_groups runs parallel to patterns.
  std::size_t group = 0;
  while (true) {
    p.eat(TokenKind::Match);
    OMBREL_PARSE(text, subquery_pattern_text(p, terminator));
    // Finding no pattern is an error in the first round; after that the patterns read so far are
    // returned.
    if (text->empty()) {
      if (out.patterns.empty()) return std::unexpected(std::string("Expected a pattern inside EXISTS { }"));
      return out;
    }
    auto pattern = core::pattern_matching::parse_pattern(*text);
    if (!pattern) return std::unexpected(fmt::format("Pattern parse error in EXISTS: {}", pattern.error()));
    out.patterns.push_back(std::move(*pattern));
    out.pattern_groups.push_back(group);
    if (p.eat(TokenKind::Comma)) continue;
    // MATCH is only looked at here; the top of the loop consumes it.
    if (!p.at(TokenKind::Match)) return out;
    ++group;
  }
}

std::expected<BracedSubquery, std::string> parse_braced_subquery(CypherParser& p) {
  OMBREL_PARSE_VOID(p.expect(TokenKind::LBrace));
  // The patterns stop in front of WHERE or }, and both are consumed here, which leaves the
  // position behind the block.
  OMBREL_PARSE(body, parse_pattern_subquery_patterns(p, TokenKind::RBrace));
  BracedSubquery out{std::move(*body), std::nullopt};
  if (p.eat(TokenKind::Where)) {
    OMBREL_PARSE(predicate, parse_predicate(p));
    out.where_clause = std::move(*predicate);
  }
  OMBREL_PARSE_VOID(p.expect(TokenKind::RBrace));
  return out;
}

std::expected<ast::Expression, std::string> parse_count_subquery(CypherParser& p) {
  // The position must be on the {, with whatever introduces the block already consumed. The WHERE
  // part stays empty when none was written.
  OMBREL_PARSE(sub, parse_braced_subquery(p));
  return ast::Expression{ast::Expression::CountSubquery{std::move(sub->body.patterns),
                                                        std::move(sub->body.pattern_groups),
                                                        std::move(sub->where_clause)}};
}

}  // namespace ombrel::graph::languages::cypher::parser
