#include "ombrel/graph/languages/cypher/tokenizer.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/datatypes/codec/utf8.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using common::text::append_utf8;

struct Keyword {
  std::string_view word;  // upper case
  TokenKind kind;
};

// The keyword words grouped by length (2 to 10), so a word is compared only with keywords of
// its own length.
constexpr std::size_t kMaxKeywordLength = 10;
constexpr Keyword kKeywords[] = {
    {"BY", TokenKind::By}, {"AS", TokenKind::As}, {"OR", TokenKind::Or}, {"IN", TokenKind::In},
    {"IS", TokenKind::Is}, {"ON", TokenKind::On},
    {"AND", TokenKind::And}, {"NOT", TokenKind::Not}, {"ALL", TokenKind::All},
    {"SET", TokenKind::Set}, {"ASC", TokenKind::Asc}, {"END", TokenKind::End},
    {"XOR", TokenKind::Xor},
    {"WITH", TokenKind::With}, {"NULL", TokenKind::Null}, {"SKIP", TokenKind::Skip},
    {"DESC", TokenKind::Desc}, {"ENDS", TokenKind::EndsWith}, {"CASE", TokenKind::Case},
    {"WHEN", TokenKind::When}, {"THEN", TokenKind::Then}, {"ELSE", TokenKind::Else},
    {"TRUE", TokenKind::True}, {"CALL", TokenKind::Call}, {"OVER", TokenKind::Over},
    {"MATCH", TokenKind::Match}, {"WHERE", TokenKind::Where}, {"ORDER", TokenKind::Order},
    {"NULLS", TokenKind::Nulls}, {"LIMIT", TokenKind::Limit}, {"UNION", TokenKind::Union},
    {"MERGE", TokenKind::Merge}, {"FALSE", TokenKind::False}, {"YIELD", TokenKind::Yield},
    {"RETURN", TokenKind::Return}, {"UNWIND", TokenKind::Unwind}, {"EXCEPT", TokenKind::Except},
    {"CREATE", TokenKind::Create}, {"DELETE", TokenKind::Delete}, {"DETACH", TokenKind::Detach},
    {"REMOVE", TokenKind::Remove}, {"STARTS", TokenKind::StartsWith},
    {"EXISTS", TokenKind::Exists}, {"HAVING", TokenKind::Having},
    {"OPTIONAL", TokenKind::Optional}, {"DISTINCT", TokenKind::Distinct},
    {"CONTAINS", TokenKind::Contains}, {"EXPLAIN", TokenKind::Explain},
    {"PROFILE", TokenKind::Profile}, {"FOREACH", TokenKind::Foreach},
    {"INTERSECT", TokenKind::Intersect}, {"ASCENDING", TokenKind::Asc},
    {"PARTITION", TokenKind::Partition}, {"DESCENDING", TokenKind::Desc},
};

struct KeywordTable {
  // Index range in kKeywords of each length.
  std::array<std::pair<std::size_t, std::size_t>, kMaxKeywordLength + 1> by_length{};
  constexpr KeywordTable() {
    for (std::size_t i = 0; i < std::size(kKeywords); ++i) {
      auto& [begin, end] = by_length[kKeywords[i].word.size()];
      if (end == 0) begin = i;
      end = i + 1;
    }
  }
};
constexpr KeywordTable kKeywordTable;

// Keywords of one length must sit together for the table above.
constexpr bool keywords_grouped() {
  for (std::size_t i = 1; i < std::size(kKeywords); ++i) {
    const std::size_t len = kKeywords[i].word.size();
    if (len != kKeywords[i - 1].word.size() && kKeywordTable.by_length[len].first != i) {
      return false;
    }
  }
  return true;
}
static_assert(keywords_grouped());

std::optional<TokenKind> keyword_kind(std::string_view upper) {
  if (upper.size() < 2 || upper.size() > kMaxKeywordLength) return std::nullopt;
  const auto [begin, end] = kKeywordTable.by_length[upper.size()];
  for (std::size_t i = begin; i < end; ++i) {
    if (std::memcmp(kKeywords[i].word.data(), upper.data(), upper.size()) == 0) {
      return kKeywords[i].kind;
    }
  }
  return std::nullopt;
}

bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_letter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_word_start(char32_t c) { return is_letter(c) || c == '_'; }
bool is_word_char(char32_t c) { return is_word_start(c) || is_digit(c); }

int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

std::string char_text(char32_t c) {
  std::string out;
  append_utf8(out, c);
  return out;
}

// Reads a float text; a value too large becomes infinity, one too small zero.
std::optional<double> read_float(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (end != text.data() + text.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

class Lexer {
 public:
  explicit Lexer(const std::u32string& chars) : s_(chars) {}

  std::expected<TokenizedQuery, std::string> run() {
    while (i_ < s_.size()) {
      if (auto step = scan_one(); !step) return std::unexpected(std::move(step.error()));
    }
    return std::move(out_);
  }

 private:
  using Step = std::expected<void, std::string>;

  char32_t at(std::size_t k) const { return k < s_.size() ? s_[k] : char32_t{0}; }
  bool next_is(char32_t c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }

  void emit(CypherToken token, std::size_t position) {
    out_.tokens.push_back({std::move(token), position});
  }
  void punct(TokenKind kind, std::size_t width) {
    emit(kind, i_);
    i_ += width;
  }

  Step scan_one() {
    const char32_t c = s_[i_];
    switch (c) {
      case ' ': case '\t': case '\n': case '\f': case '\r': ++i_; return {};
      case '!':
        if (!next_is('=')) {
          return std::unexpected(
              fmt::format("Unexpected character '!' at position {}. Did you mean '!='?", i_));
        }
        punct(TokenKind::NotEquals, 2);
        return {};
      case '\'': case '"': return scan_string(c);
      case '%': punct(TokenKind::Percent, 1); return {};
      case '(': punct(TokenKind::LParen, 1); return {};
      case ')': punct(TokenKind::RParen, 1); return {};
      case '*': punct(TokenKind::Star, 1); return {};
      case '+': punct(TokenKind::Plus, 1); return {};
      case ',': punct(TokenKind::Comma, 1); return {};
      case '-': punct(TokenKind::Dash, 1); return {};
      case ':': punct(TokenKind::Colon, 1); return {};
      case ';': punct(TokenKind::Semicolon, 1); return {};
      case '[': punct(TokenKind::LBracket, 1); return {};
      case ']': punct(TokenKind::RBracket, 1); return {};
      case '{': punct(TokenKind::LBrace, 1); return {};
      case '}': punct(TokenKind::RBrace, 1); return {};
      case '.':
        if (next_is('.')) {
          punct(TokenKind::DotDot, 2);
        } else if (is_digit(at(i_ + 1))) {
          scan_fraction();
        } else {
          punct(TokenKind::Dot, 1);
        }
        return {};
      case '/': scan_slash(); return {};
      case '<':
        if (next_is('=')) punct(TokenKind::LessThanEquals, 2);
        else if (next_is('>')) punct(TokenKind::NotEquals, 2);
        else punct(TokenKind::LessThan, 1);
        return {};
      case '>':
        if (next_is('=')) punct(TokenKind::GreaterThanEquals, 2);
        else punct(TokenKind::GreaterThan, 1);
        return {};
      case '=':
        if (next_is('~')) punct(TokenKind::RegexMatch, 2);
        else punct(TokenKind::Equals, 1);
        return {};
      case '|':
        if (next_is('|')) punct(TokenKind::DoublePipe, 2);
        else punct(TokenKind::Pipe, 1);
        return {};
      case '$': return scan_parameter();
      case '`': return scan_backticked();
      default: break;
    }
    if (is_digit(c)) return scan_number();
    if (is_word_start(c)) {
      scan_word();
      return {};
    }
    return std::unexpected(
        fmt::format("Unexpected character '{}' at position {}", char_text(c), i_));
  }

  void scan_slash() {
    if (next_is('*')) {
      punct(TokenKind::BlockCommentOpen, 2);  // the comment's content is tokenized too
    } else if (next_is('/')) {
      while (i_ < s_.size() && s_[i_] != '\n') ++i_;
    } else {
      punct(TokenKind::Slash, 1);
    }
  }

  Step scan_string(char32_t quote) {
    const std::size_t start = i_++;
    std::string text;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (c == quote) {
        ++i_;
        emit(CypherToken::string_lit(std::move(text)), start);
        return {};
      }
      if (c != '\\') {
        append_utf8(text, c);
        ++i_;
        continue;
      }
      if (i_ + 1 == s_.size()) {  // a lone backslash at the end stays itself
        text += '\\';
        ++i_;
        break;
      }
      i_ += 2;
      switch (const char32_t e = s_[i_ - 1]) {
        case 'n': text += '\n'; break;
        case 'r': text += '\r'; break;
        case 't': text += '\t'; break;
        case 'u': append_unicode_escape(text); break;
        default: append_utf8(text, e); break;
      }
    }
    return std::unexpected(fmt::format("Unterminated string literal: {}{}", char_text(quote), text));
  }

  // After "\u": four hex digits naming a scalar value, else the letter u alone.
  void append_unicode_escape(std::string& text) {
    char32_t code = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = i_ + k < s_.size() ? hex_value(s_[i_ + k]) : -1;
      if (digit < 0) {
        text += 'u';
        return;
      }
      code = code * 16 + static_cast<char32_t>(digit);
    }
    if (code >= 0xD800 && code <= 0xDFFF) {
      text += 'u';
      return;
    }
    append_utf8(text, code);
    i_ += 4;
  }

  std::string ascii_text(std::size_t start) const {
    std::string text(i_ - start, '\0');
    for (std::size_t k = start; k < i_; ++k) text[k - start] = static_cast<char>(s_[k]);
    return text;
  }

  // ".5": the point and its digits, no exponent.
  void scan_fraction() {
    const std::size_t start = i_++;
    while (i_ < s_.size() && is_digit(s_[i_])) ++i_;
    std::string text = "0";  // from_chars wants a digit before the point
    text += ascii_text(start);
    emit(CypherToken::float_lit(*read_float(text)), start);
  }

  Step scan_number() {
    const std::size_t start = i_;
    bool is_float = false;
    bool seen_exponent = false;
    while (i_ < s_.size()) {
      const char32_t c = s_[i_];
      if (is_digit(c)) {
        ++i_;
      } else if (c == '.' && !is_float && is_digit(at(i_ + 1))) {
        is_float = true;
        ++i_;
      } else if ((c == 'e' || c == 'E') && !seen_exponent) {
        is_float = seen_exponent = true;
        ++i_;
        if (at(i_) == '+' || at(i_) == '-') ++i_;
      } else {
        break;
      }
    }
    const std::string text = ascii_text(start);
    if (is_float) {
      const auto value = read_float(text);
      if (!value) return std::unexpected(fmt::format("Invalid float: {}", text));
      emit(CypherToken::float_lit(*value), start);
      return {};
    }
    return emit_integer(text, start);
  }

  Step emit_integer(const std::string& text, std::size_t start) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) {
      emit(CypherToken::int_lit(value), start);
      return {};
    }
    // 2^63 right after a Dash folds into the one negative literal that has no positive twin.
    if (text == "9223372036854775808" && !out_.tokens.empty() &&
        out_.tokens.back().token.kind == TokenKind::Dash) {
      out_.tokens.back().token = CypherToken::int_lit(std::numeric_limits<std::int64_t>::min());
      return {};
    }
    return std::unexpected(fmt::format("Invalid integer: {}", text));
  }

  Step scan_parameter() {
    ++i_;
    const bool bracketed = at(i_) == '(';
    if (bracketed) ++i_;
    const std::size_t start = i_;
    while (i_ < s_.size() && is_word_char(s_[i_])) ++i_;
    if (i_ == start) {
      return std::unexpected(fmt::format("Expected parameter name after '$' at position {}", start));
    }
    std::string name = ascii_text(start);
    if (bracketed) {
      if (at(i_) != ')') {
        return std::unexpected(fmt::format(
            "Expected ')' closing '$({}' at position {}. $(...) takes a parameter name only.",
            name, i_));
      }
      ++i_;
    }
    emit(CypherToken::parameter(std::move(name)), start);
    return {};
  }

  void scan_word() {
    const std::size_t start = i_;
    while (i_ < s_.size() && is_word_char(s_[i_])) ++i_;
    std::string word = ascii_text(start);
    if (word.size() <= kMaxKeywordLength) {
      std::array<char, kMaxKeywordLength> upper{};
      for (std::size_t k = 0; k < word.size(); ++k) {
        const char ch = word[k];
        upper[k] = ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
      }
      if (const auto kind = keyword_kind({upper.data(), word.size()})) {
        out_.keyword_texts.push_back({out_.tokens.size(), std::move(word)});
        emit(*kind, start);
        return;
      }
    }
    emit(CypherToken::identifier(std::move(word)), start);
  }

  Step scan_backticked() {
    const std::size_t start = ++i_;
    std::string name;
    while (i_ < s_.size()) {
      if (s_[i_] == '`') {
        if (!next_is('`')) {
          ++i_;
          emit(CypherToken::identifier(std::move(name)), start);
          return {};
        }
        name += '`';
        i_ += 2;
        continue;
      }
      append_utf8(name, s_[i_++]);
    }
    return std::unexpected(fmt::format("Unterminated backtick identifier: `{}", name));
  }

  const std::u32string& s_;
  std::size_t i_ = 0;
  TokenizedQuery out_;
};

}  // namespace

std::expected<TokenizedQuery, std::string> tokenize_cypher_with_positions(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  if (auto fault = storage::detail::utf8_fault({bytes, text.size()})) {
    return std::unexpected(std::move(*fault));
  }
  const std::u32string chars = datatypes::codec::decode_valid_utf8(text);
  return Lexer(chars).run();
}

}  // namespace ombrel::graph::languages::cypher
