/*
 * Turns the text of a path pattern into a Pattern of alternating nodes and edges. parse_pattern
 * checks the bytes as UTF-8, decodes them, lets Lexer cut the whole text into tokens, and hands
 * those to Parser, which reads them once from left to right. Lexing finishes before parsing
 * starts, so a bad character late in the text is reported ahead of a syntax error near its start.
 * Failures travel upward as message strings in Result, and the first one ends the work. Lexer and
 * Parser use up their state, so each object serves a single run.
 */
#include "ombrel/graph/core/pattern_matching/parser.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "common/text/debug_text.hpp"
#include "common/text/utf8.hpp"
#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/datatypes/number_text.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::core::pattern_matching {
namespace {

// The pattern language's own tokens, in their fixed order.
enum class Tok : std::uint8_t {
  LParen, RParen, LBracket, RBracket, LBrace, RBrace, Colon, Comma, Dash, GreaterThan, LessThan,
  Star, DotDot, Dot, Pipe, Identifier, StringLit, IntLit, FloatLit, BoolLit, Parameter,
};

// Indexed by the numeric value of Tok, as is kDisplayNames, so a new token kind must go at the
// same position in the enum and in both arrays. These spellings appear in debug_text output.
constexpr std::array<std::string_view, 21> kTokNames = {
    "LParen", "RParen", "LBracket", "RBracket", "LBrace", "RBrace", "Colon",
    "Comma", "Dash", "GreaterThan", "LessThan", "Star", "DotDot", "Dot",
    "Pipe", "Identifier", "StringLit", "IntLit", "FloatLit", "BoolLit", "Parameter"};

// The names "expected" messages use.
constexpr std::array<std::string_view, 21> kDisplayNames = {
    "(", ")", "[", "]", "{", "}", ":", ",", "-", ">", "<", "*", "..", ".", "|",
    "identifier", "string", "number", "decimal", "boolean", "parameter"};

// Only the field that matches the kind has meaning: IntLit uses integer, FloatLit number, BoolLit
// boolean. Punctuation uses none and leaves the defaults in place.
struct Token {
  Tok kind;
  std::string text;  // Identifier, StringLit, Parameter
  std::int64_t integer = 0;
  double number = 0;
  bool boolean = false;
};

std::string debug_text(const Token& t) {
  const std::string_view name = kTokNames[static_cast<std::size_t>(t.kind)];
  switch (t.kind) {
    case Tok::Identifier: case Tok::StringLit: case Tok::Parameter:
      return fmt::format("{}({})", name, common::text::debug_quoted(t.text));
    case Tok::IntLit: return fmt::format("{}({})", name, t.integer);
    case Tok::FloatLit: return fmt::format("{}({})", name, datatypes::shortest_float_text(t.number));
    case Tok::BoolLit: return fmt::format("{}({})", name, t.boolean ? "true" : "false");
    default: return std::string(name);
  }
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
// Covers ASCII only, so a name with other letters, such as é, has to be written in backticks.
bool is_word_start(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_word_char(char32_t c) { return is_word_start(c) || is_digit(c); }

// Setting bit 0x20 maps 'A'..'Z' onto 'a'..'z', so 'T' (0x54) equals 't' (0x74). It also merges
// some other characters, such as '@' and '`', which has no effect on words from word_from: they
// hold only letters, digits and underscores.
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

using Tokens = std::vector<Token>;
template <typename T>
using Result = std::expected<T, std::string>;

// Walks the code points once with i_ as the cursor. Each scan method must move i_ forward or fail,
// otherwise the loop in run would not end. The string is held by reference and must outlive the
// Lexer.
class Lexer {
 public:
  explicit Lexer(const std::u32string& chars) : s_(chars) {}

  Result<Tokens> run() {
    while (i_ < s_.size()) {
      if (auto step = scan_one(); !step) return std::unexpected(std::move(step.error()));
    }
    return std::move(out_);
  }

 private:
  // Callers can look ahead without their own bounds check: past the end this yields 0, which
  // matches none of the characters they test for.
  char32_t at(std::size_t k) const { return k < s_.size() ? s_[k] : char32_t{0}; }
  void single(Tok kind) {
    out_.push_back({kind, {}});
    ++i_;
  }

  Result<void> scan_one() {
    const char32_t c = s_[i_];
    switch (c) {
      case '\t': case '\n': case '\r': case ' ': ++i_; return {};
      case '(': single(Tok::LParen); return {};
      case ')': single(Tok::RParen); return {};
      case '[': single(Tok::LBracket); return {};
      case ']': single(Tok::RBracket); return {};
      case '{': single(Tok::LBrace); return {};
      case '}': single(Tok::RBrace); return {};
      case ':': single(Tok::Colon); return {};
      case ',': single(Tok::Comma); return {};
      case '<': single(Tok::LessThan); return {};
      case '>': single(Tok::GreaterThan); return {};
      case '*': single(Tok::Star); return {};
      case '|': single(Tok::Pipe); return {};
      case '-':
        // A minus joined to a number belongs to it: -5 and -.5 become one negative literal, while
        // '- 5' gives Dash and IntLit 5. The sign is skipped first because lex_number starts at
        // the digits or the point.
        if (is_digit(at(i_ + 1)) || (at(i_ + 1) == '.' && is_digit(at(i_ + 2)))) {
          ++i_;
          return lex_number(true);
        }
        single(Tok::Dash);
        return {};
      case '.':
        // The pair is tested first, so '..5' in a range gives DotDot and IntLit 5, not a Dot
        // followed by the decimal .5.
        if (at(i_ + 1) == '.') {
          out_.push_back({Tok::DotDot, {}});
          i_ += 2;
        } else if (is_digit(at(i_ + 1))) {
          return lex_number(false);
        } else {
          single(Tok::Dot);
        }
        return {};
      case '\'': case '"': scan_string(c); return {};
      case '`': return scan_backticked();
      case '$': return scan_parameter();
      default: break;
    }
    if (is_digit(c)) return lex_number(false);
    if (is_word_start(c)) {
      scan_word();
      return {};
    }
    std::string shown;
    common::text::append_utf8(shown, c);
    return std::unexpected(fmt::format(
        "Unexpected character '{}' in pattern. Valid pattern syntax: (node)-[:EDGE]->(node). Use "
        "() for nodes, [] for edges, : for types, {{}} for properties.",
        shown));
  }

  // Starts where the caller has seen a digit, or a point followed by a digit. Text and sign are
  // converted together, so the lowest int64, -9223372036854775808, is accepted although its
  // positive counterpart would not fit.
  Result<void> lex_number(bool negative) {
    std::string text = negative ? "-" : "";
    if (at(i_) == '.') text += '0';
    bool is_float = false;
    // In 1..3 the look-ahead stops before the first point, giving IntLit 1, DotDot, IntLit 3; in
    // 1.5 the point is taken and the token becomes a FloatLit.
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (is_digit(c)) {
        text += static_cast<char>(c);
      } else if (c == '.' && !is_float && at(i_ + 1) != '.') {
        text += '.';
        is_float = true;
      } else {
        break;  // another character, a second point, or the ".." of a range
      }
      ++i_;
    }
    const char* const first = text.data();
    const char* const last = first + text.size();
    Token token{is_float ? Tok::FloatLit : Tok::IntLit, {}};
    if (is_float) {
      const auto [end, ec] = std::from_chars(first, last, token.number);
      if (ec == std::errc::result_out_of_range) {
        // from_chars leaves its output untouched when the value is out of range, so strtod has to
        // supply it.
        token.number = std::strtod(text.c_str(), nullptr);  // infinity or zero
      } else if (ec != std::errc() || end != last) {
        return std::unexpected(fmt::format("Invalid float: {}", text));
      }
    } else {
      const auto [end, ec] = std::from_chars(first, last, token.integer);
      // Integers have no such fallback: 9223372036854775808, one above the int64 maximum, fails
      // here.
      if (ec != std::errc() || end != last) {
        return std::unexpected(fmt::format("Invalid integer: {}", text));
      }
    }
    out_.push_back(std::move(token));
    return {};
  }

  // Ends at the next unescaped quote of the same kind, or with the text.
  void scan_string(char32_t quote) {
    ++i_;
    Token token{Tok::StringLit, {}};
    while (i_ < s_.size()) {
      char32_t c = s_[i_++];
      // Tested before escapes are decoded, so an escaped quote does not end the string.
      if (c == quote) break;
      if (c == '\\') {
        if (i_ == s_.size()) break;
        c = s_[i_++];
        // Any escaped character other than n, r and t stands for itself, which is how a quote or a
        // backslash gets into the text.
        if (c == 'n') c = '\n';
        else if (c == 'r') c = '\r';
        else if (c == 't') c = '\t';
      }
      common::text::append_utf8(token.text, c);
    }
    out_.push_back(std::move(token));
  }

  // A doubled backtick stands for one, so `a``b` gives the name a`b. The token is an Identifier
  // whatever it spells, so `true` in backticks can name a label although the bare word is a
  // boolean.
  Result<void> scan_backticked() {
    ++i_;
    Token token{Tok::Identifier, {}};
    while (i_ < s_.size()) {
      const char32_t c = s_[i_++];
      if (c == '`') {
        if (at(i_) != '`') break;
        ++i_;
      }
      common::text::append_utf8(token.text, c);
    }
    if (token.text.empty()) return std::unexpected(std::string("Empty backtick identifier"));
    out_.push_back(std::move(token));
    return {};
  }

  // Advances i_ past the word as a side effect; both callers pass the current i_ as start. The
  // narrowing cast loses nothing, because is_word_char admits only ASCII.
  std::string word_from(std::size_t start) {
    while (i_ < s_.size() && is_word_char(s_[i_])) ++i_;
    std::string word;
    for (std::size_t k = start; k < i_; ++k) word += static_cast<char>(s_[k]);
    return word;
  }

  // The token text leaves out the '$'. The first character gets no separate test, so a name may
  // begin with a digit: $1 gives a Parameter with text 1.
  Result<void> scan_parameter() {
    ++i_;
    std::string name = word_from(i_);
    if (name.empty()) return std::unexpected(std::string("Expected parameter name after '$'"));
    out_.push_back({Tok::Parameter, std::move(name)});
    return {};
  }

  // TRUE, True and true all become BoolLit, and false likewise, so neither word can serve as a
  // bare name.
  void scan_word() {
    std::string word = word_from(i_);
    const bool is_true = equals_ignoring_ascii_case(word, "true");
    if (is_true || equals_ignoring_ascii_case(word, "false")) {
      Token token{Tok::BoolLit, {}};
      token.boolean = is_true;
      out_.push_back(std::move(token));
      return;
    }
    out_.push_back({Tok::Identifier, std::move(word)});
  }

  const std::u32string& s_;
  std::size_t i_ = 0;
  Tokens out_;
};

constexpr std::string_view kNodeTypeError =
    "Expected node type name after ':'. Example: (:Person), (n:Person) or (n:$label)";
constexpr std::string_view kAltLabelError =
    "Expected node label name after '|'. Example: (n:Law|Regulation)";
constexpr std::string_view kChainLabelError =
    "Expected node label name after ':'. Example: (n:Person:Manager)";
constexpr std::string_view kEdgeTypeError =
    "Expected connection/edge type after ':'. Example: -[:KNOWS]->, -[e:WORKS_AT]-> or -[:$type]->";
constexpr std::string_view kAltTypeError =
    "Expected connection/edge type after '|'. Example: -[:KNOWS|LIKES]->";
constexpr std::string_view kShortBothArrows =
    "Invalid edge pattern: cannot have both '<' and '>' arrows. Use --> for outgoing, <-- for "
    "incoming, or -- for both directions.";
constexpr std::string_view kBracketBothArrows =
    "Invalid edge pattern: cannot have both '<' and '>' arrows. Use -[]-> for outgoing, <-[]- for "
    "incoming, or -[]- for both directions.";
constexpr std::string_view kMixedLabels =
    "Cannot mix label alternation '|' with a ':' label chain in one node pattern — write (n:A|B) "
    "or (n:A:B), or split the predicate into WHERE";
// Upper bound for ranges written without one, as in * or *2..
constexpr std::uint64_t kDefaultMaxHops = 10;

// For $label, name holds the placeholder text "$label" and param holds "label"; for a plain name,
// param is empty.
struct Label {
  std::string name;
  std::optional<std::string> param;
};

// Recursive descent with one token of look-ahead. pos_ only moves forward and tokens_ is not
// changed while parsing, so a pointer from peek stays valid after pos_ advances.
class Parser {
 public:
  explicit Parser(Tokens tokens) : tokens_(std::move(tokens)) {}

  // Appends node, then edge and node in turn, so a successful pattern starts and ends with a node
  // and has an odd number of elements. text is used only in the trailing-input message.
  Result<Pattern> parse(std::string_view text) {
    Pattern pattern;
    if (!push_node(pattern)) return std::unexpected(std::move(error_));
    while (at(Tok::Dash) || at(Tok::LessThan)) {
      auto edge = parse_relationship();
      if (!edge) return std::unexpected(std::move(edge.error()));
      pattern.elements.emplace_back(std::move(*edge));
      if (!push_node(pattern)) return std::unexpected(std::move(error_));
    }
    if (pos_ < tokens_.size()) {
      return std::unexpected(fmt::format("unexpected trailing input after pattern: {} (in {})",
                                         debug_text(tokens_[pos_]),
                                         common::text::debug_quoted(text)));
    }
    return pattern;
  }

 private:
  const Token* peek() const { return pos_ < tokens_.size() ? &tokens_[pos_] : nullptr; }
  bool at(Tok kind) const { return pos_ < tokens_.size() && tokens_[pos_].kind == kind; }
  bool eat(Tok kind) {
    if (!at(kind)) return false;
    ++pos_;
    return true;
  }

  // On failure the message waits in error_, from where parse moves it into its own result.
  bool push_node(Pattern& pattern) {
    auto node = parse_node_pattern();
    if (!node) {
      error_ = std::move(node.error());
      return false;
    }
    pattern.elements.emplace_back(std::move(*node));
    return true;
  }

  // Consumes the token only on a match. For '(a 5' the message says that ')' was expected but
  // 'number' was found.
  Result<void> expect(Tok kind) {
    const std::string_view wanted = kDisplayNames[static_cast<std::size_t>(kind)];
    const Token* t = peek();
    if (t == nullptr) {
      return std::unexpected(fmt::format(
          "Syntax error: expected '{}', but reached end of pattern. Pattern may be incomplete.",
          wanted));
    }
    if (t->kind != kind) {
      return std::unexpected(
          fmt::format("Syntax error: expected '{}', but found '{}'. Check your pattern syntax.",
                      wanted, kDisplayNames[static_cast<std::size_t>(t->kind)]));
    }
    ++pos_;
    return {};
  }

  // The caller supplies the error text, used both for a wrong token and at the end of input, so
  // each position can show its own example.
  Result<Label> expect_label_name(std::string_view error) {
    const Token* t = peek();
    if (t != nullptr && t->kind == Tok::Identifier) {
      ++pos_;
      return Label{t->text, std::nullopt};
    }
    if (t != nullptr && t->kind == Tok::Parameter) {
      ++pos_;
      return Label{"$" + t->text, t->text};
    }
    return std::unexpected(std::string(error));
  }

  Result<NodePattern> parse_node_pattern();
  Result<void> parse_alternation(NodePattern& node);
  Result<void> parse_label_chain(NodePattern& node);
  Result<EdgePattern> parse_relationship();
  Result<void> parse_bracket_body(EdgePattern& edge);
  Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> parse_var_length();
  Result<std::uint64_t> hop_count(std::int64_t n) const;
  Result<PropertyMatchers> parse_properties();
  Result<PropertyMatcher> parse_property_value();

  Tokens tokens_;
  std::size_t pos_ = 0;
  std::string error_;
};

// The parts have a fixed order: variable, first label, alternation or chain, properties. All are
// optional, so () is valid. Slot 0 in label_params stands for node_type.
Result<NodePattern> Parser::parse_node_pattern() {
  if (auto open = expect(Tok::LParen); !open) return std::unexpected(std::move(open.error()));
  NodePattern node;
  if (!at(Tok::Colon) && at(Tok::Identifier)) node.variable = tokens_[pos_++].text;
  if (eat(Tok::Colon)) {
    auto label = expect_label_name(kNodeTypeError);
    if (!label) return std::unexpected(std::move(label.error()));
    if (label->param) node.label_params.push_back({0, std::move(*label->param)});
    node.node_type = std::move(label->name);
  }
  if (auto alt = parse_alternation(node); !alt) return std::unexpected(std::move(alt.error()));
  if (auto chain = parse_label_chain(node); !chain) return std::unexpected(std::move(chain.error()));
  if (auto close = expect(Tok::RParen); !close) return std::unexpected(std::move(close.error()));
  return node;
}

// alt_labels exists only once a '|' appears, and then starts with node_type: (n:A|B|A) gives [A,
// B], while (n:A) leaves it unset. A slot is an index into that list, so (n:A|$b) records slot 1
// for b.
Result<void> Parser::parse_alternation(NodePattern& node) {
  while (at(Tok::Pipe)) {
    if (!node.node_type) return std::unexpected(std::string("Label alternation needs a first label: (n:A|B)"));
    ++pos_;
    auto label = expect_label_name(kAltLabelError);
    if (!label) return std::unexpected(std::move(label.error()));
    if (!node.alt_labels) node.alt_labels = std::vector<std::string>{*node.node_type};
    auto& alts = *node.alt_labels;
    auto found = std::find(alts.begin(), alts.end(), label->name);
    // Computed before push_back, which may reallocate and invalidate found. For a new label it
    // equals the old size, the index the entry is about to get.
    const auto slot = static_cast<std::size_t>(found - alts.begin());
    if (found == alts.end()) alts.push_back(std::move(label->name));
    if (label->param) node.label_params.push_back({slot, std::move(*label->param)});
  }
  return {};
}

// Reads further ':' labels up to an optional property block, which ends the chain.
// parse_node_pattern has already taken the first label, so extra_labels is filled only when
// node_type is set.
Result<void> Parser::parse_label_chain(NodePattern& node) {
  while (true) {
    if (eat(Tok::Colon)) {
      if (node.alt_labels) return std::unexpected(std::string(kMixedLabels));
      auto label = expect_label_name(kChainLabelError);
      if (!label) return std::unexpected(std::move(label.error()));
      node.extra_labels.push_back(std::move(label->name));
      // Taken after push_back, so the first extra label gets slot 1, next to node_type in slot 0:
      // (n:A:$b) records slot 1 for b.
      if (label->param) node.label_params.push_back({node.extra_labels.size(), std::move(*label->param)});
    } else if (at(Tok::LBrace)) {
      auto props = parse_properties();
      if (!props) return std::unexpected(std::move(props.error()));
      node.properties = std::move(*props);
      return {};
    } else {
      return {};
    }
  }
}

Result<EdgePattern> Parser::parse_relationship() {
  const bool left = eat(Tok::LessThan);
  if (auto dash = expect(Tok::Dash); !dash) return std::unexpected(std::move(dash.error()));
  EdgePattern edge;
  bool right = false;
  // A second dash right after the first means the short form, as in -->, which arrives as Dash,
  // Dash, GreaterThan. Otherwise parse_bracket_body also consumes the dash after ']', so both
  // branches find '>' next if there is one.
  if (eat(Tok::Dash)) {
    right = eat(Tok::GreaterThan);
    if (left && right) return std::unexpected(std::string(kShortBothArrows));
  } else {
    if (auto body = parse_bracket_body(edge); !body) return std::unexpected(std::move(body.error()));
    right = eat(Tok::GreaterThan);
    if (left && right) return std::unexpected(std::string(kBracketBothArrows));
  }
  edge.direction = right ? EdgeDirection::Outgoing : left ? EdgeDirection::Incoming : EdgeDirection::Both;
  return edge;
}

Result<void> Parser::parse_bracket_body(EdgePattern& edge) {
  if (auto open = expect(Tok::LBracket); !open) return std::unexpected(std::move(open.error()));
  if (at(Tok::Identifier)) edge.variable = tokens_[pos_++].text;
  if (eat(Tok::Colon)) {
    auto type = expect_label_name(kEdgeTypeError);
    if (!type) return std::unexpected(std::move(type.error()));
    if (type->param) edge.type_params.push_back({0, std::move(*type->param)});
    edge.connection_type = std::move(type->name);
    while (eat(Tok::Pipe)) {
      auto alt = expect_label_name(kAltTypeError);
      if (!alt) return std::unexpected(std::move(alt.error()));
      // The list exists only from the second type on and starts with connection_type. Its size is
      // read before push_back, so [:A|$t] records slot 1 for t. Repeated types stay in the list,
      // unlike node alternatives; EdgePattern::conn_filter drops them.
      if (!edge.connection_types) edge.connection_types = std::vector<std::string>{*edge.connection_type};
      if (alt->param) edge.type_params.push_back({edge.connection_types->size(), std::move(*alt->param)});
      edge.connection_types->push_back(std::move(alt->name));
    }
  }
  auto hops = parse_var_length();
  if (!hops) return std::unexpected(std::move(hops.error()));
  edge.var_length = *hops;
  if (at(Tok::LBrace)) {
    auto props = parse_properties();
    if (!props) return std::unexpected(std::move(props.error()));
    edge.properties = std::move(*props);
  }
  if (auto close = expect(Tok::RBracket); !close) return std::unexpected(std::move(close.error()));
  return expect(Tok::Dash);
}

// The lexer joins a minus to its digits, so *-1 arrives as one IntLit. It must be refused before
// the cast, which would turn it into a huge unsigned count.
Result<std::uint64_t> Parser::hop_count(std::int64_t n) const {
  if (n >= 0) return static_cast<std::uint64_t>(n);
  return std::unexpected(fmt::format(
      "Invalid hop count {} in variable-length path: hop counts must not be negative. Examples: "
      "*2, *1..3, *..5, *1..",
      n));
}

// An empty optional means that no '*' was written, which is a success and not a failed Result. *
// gives (1, 10), *2 gives (2, 2), *1..3 gives (1, 3) and *..3 also gives (1, 3).
Result<std::optional<std::pair<std::uint64_t, std::uint64_t>>> Parser::parse_var_length() {
  using Range = std::pair<std::uint64_t, std::uint64_t>;
  if (!eat(Tok::Star)) return std::nullopt;
  if (at(Tok::IntLit)) {
    const auto min = hop_count(tokens_[pos_++].integer);
    if (!min) return std::unexpected(std::move(min.error()));
    if (!eat(Tok::DotDot)) return Range{*min, *min};
    // An open end uses the default unless the minimum already exceeds it: *2.. gives (2, 10),
    // *15.. gives (15, 15).
    if (!at(Tok::IntLit)) return Range{*min, *min <= kDefaultMaxHops ? kDefaultMaxHops : *min};
    const auto max = hop_count(tokens_[pos_++].integer);
    if (!max) return std::unexpected(std::move(max.error()));
    if (*max < *min) {
      return std::unexpected(fmt::format(
          "Invalid variable-length range *{0}..{1}: minimum hop count ({0}) exceeds maximum ({1}). "
          "Use *{1}..{0} instead.",
          *min, *max));
    }
    return Range{*min, *max};
  }
  if (eat(Tok::DotDot)) {
    if (!at(Tok::IntLit)) {
      return std::unexpected(std::string(
          "Expected max hop count after '*..'. Example: *..3 means up to 3 hops"));
    }
    const auto max = hop_count(tokens_[pos_++].integer);
    if (!max) return std::unexpected(std::move(max.error()));
    return Range{1, *max};
  }
  return Range{1, kDefaultMaxHops};
}

// An empty {} returns an empty map, which the callers store as a present value, unlike a missing
// block. Running out of tokens leaves the loop and reports the unclosed block.
Result<PropertyMatchers> Parser::parse_properties() {
  if (auto open = expect(Tok::LBrace); !open) return std::unexpected(std::move(open.error()));
  PropertyMatchers props;
  while (const Token* t = peek()) {
    if (eat(Tok::RBrace)) return props;
    if (t->kind != Tok::Identifier) {
      return std::unexpected(std::string(
          "Expected property key in properties block. Example: {name: 'Alice', age: 30}"));
    }
    std::string key = tokens_[pos_++].text;
    if (auto colon = expect(Tok::Colon); !colon) return std::unexpected(std::move(colon.error()));
    auto value = parse_property_value();
    if (!value) return std::unexpected(std::move(value.error()));
    props.insert_or_assign(std::move(key), std::move(*value));  // a repeated key keeps the later
    // The result is ignored, so the comma between entries is optional and one before '}' is
    // accepted.
    eat(Tok::Comma);
  }
  return std::unexpected(std::string(
      "Expected property key or '}' to close properties block. Example: {name: 'Alice'}"));
}

Result<PropertyMatcher> Parser::parse_property_value() {
  const Token* t = peek();
  if (t == nullptr) return std::unexpected(std::string("Expected value, got end of input"));
  ++pos_;
  switch (t->kind) {
    case Tok::StringLit: return matcher::Equals{Value::string(t->text)};
    case Tok::IntLit: return matcher::Equals{Value::int64(t->integer)};
    case Tok::FloatLit: return matcher::Equals{Value::float64(t->number)};
    case Tok::BoolLit: return matcher::Equals{Value::boolean(t->boolean)};
    case Tok::Parameter: return matcher::EqualsParam{t->text};
    case Tok::Identifier: {
      if (!eat(Tok::Dot)) return matcher::EqualsVar{t->text};
      if (!at(Tok::Identifier)) {
        return std::unexpected(std::string(
            "Expected a property name after '.' in inline map value (e.g. {id: other.id})"));
      }
      return matcher::EqualsNodeProp{t->text, tokens_[pos_++].text};
    }
    // Reached when the lexer did not join the minus to a number, as in '- 1'. A literal already
    // below zero is refused, so '--1', lexed as Dash and IntLit -1, is an error. The check also
    // keeps the integer negation from overflowing.
    case Tok::Dash: {
      constexpr std::string_view kNumberAfterDash =
          "Expected a numeric literal after '-' in an inline map value (e.g. {temp: -1}), got ";
      const Token* n = peek();
      if (n == nullptr) return std::unexpected(fmt::format("{}end of input", kNumberAfterDash));
      if (n->kind == Tok::IntLit && n->integer >= 0) {
        ++pos_;
        return matcher::Equals{Value::int64(-n->integer)};
      }
      if (n->kind == Tok::FloatLit && !(n->number < 0)) {
        ++pos_;
        return matcher::Equals{Value::float64(-n->number)};
      }
      return std::unexpected(fmt::format("{}{}", kNumberAfterDash, debug_text(*n)));
    }
    default: return std::unexpected(fmt::format("Expected value, got {}", debug_text(*t)));
  }
}

}  // namespace

Result<Pattern> parse_pattern(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto fault = storage::detail::utf8_fault({bytes, text.size()})) {
    return std::unexpected(std::move(*fault));
  }
  // The decoded string lives until the end of this statement, long enough for run, whose tokens
  // own their text. A Lexer kept in a variable would need the string kept in one too.
  auto tokens = Lexer(datatypes::codec::decode_valid_utf8(text)).run();
  if (!tokens) return std::unexpected(std::move(tokens.error()));
  return Parser(std::move(*tokens)).parse(text);
}

}  // namespace ombrel::graph::core::pattern_matching
