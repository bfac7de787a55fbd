/*
 * Turns the text of one query into a flat list of tokens, each with the character index where it
 * starts, or into the message of the first error. The text is checked as UTF-8 first, because the
 * scanner trusts lead bytes to tell how far to step. A single loop then skips blanks and sends
 * each start byte to the word scanner, the one-character table or the scanner for everything else.
 * All of them share a byte index and a count of continuation bytes, from which positions are
 * worked out. Words are matched against a keyword table built and checked at compile time, and a
 * keyword's original spelling is kept beside its token.
 */
#include "ombrel/graph/languages/cypher/tokenizer.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <limits>
#include <span>

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/graph/storage/detail/utf8_scan.hpp"

namespace ombrel::graph::languages::cypher {
namespace {

using common::text::append_utf8;

// A keyword word of up to 10 upper-case letters packed into two integers, so that a word is
// recognised by integer compares against the keywords of its own length.
struct PackedWord {
  // Letter 0 sits in the lowest byte, so "BY" packs to 0x5942 ('B' is 0x42, 'Y' is 0x59). Unused
  // bytes stay zero, which keeps words of different lengths from comparing equal.
  std::uint64_t low = 0;   // letters 0 to 7
  std::uint64_t high = 0;  // letters 8 and 9
  friend constexpr bool operator==(PackedWord, PackedWord) = default;
};

// Bounds both the index into by_length and the letters scan_word packs. A longer keyword needs
// this raised, or building the table fails to compile.
constexpr std::size_t kMaxKeywordLength = 10;

// ORs the letter into its byte, so each k may be written once only, on a word that starts at zero.
// In "DESCENDING" letters 8 and 9, 'N' and 'G', land in bytes 0 and 1 of `high`.
constexpr void pack_letter(PackedWord& w, std::size_t k, char upper) {
  auto& part = k < 8 ? w.low : w.high;
  part |= std::uint64_t{static_cast<unsigned char>(upper)} << (8 * (k % 8));
}

constexpr PackedWord pack(std::string_view upper) {
  PackedWord w;
  for (std::size_t k = 0; k < upper.size(); ++k) pack_letter(w, k, upper[k]);
  return w;
}

// Several words may share a kind: ASC and ASCENDING both give Asc. A word always makes a token by
// itself, so in STARTS WITH the first word gives StartsWith and the second its own With token.
struct Keyword {
  std::string_view word;  // upper case
  TokenKind kind;
};

// Grouped by length (2 to 10) for the table below.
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
constexpr std::size_t kKeywordWordCount = std::size(kKeywords);

// Built from kKeywords during compilation. The groups need not be in order of length, only
// unbroken: the words of 8 letters stand before those of 7.
struct KeywordTable {
  std::array<PackedWord, kKeywordWordCount> packed{};
  // Index range in kKeywords of each length.
  std::array<std::pair<std::size_t, std::size_t>, kMaxKeywordLength + 1> by_length{};
  constexpr KeywordTable() {
    for (std::size_t i = 0; i < kKeywordWordCount; ++i) {
      packed[i] = pack(kKeywords[i].word);
      auto& [begin, end] = by_length[kKeywords[i].word.size()];
      // An end of 0 marks a length not met before, since any recorded end is at least 1. Length 2
      // gets the range 0 to 6 and length 3 the range 6 to 13, ends excluded.
      if (end == 0) begin = i;
      end = i + 1;
    }
  }
};
constexpr KeywordTable kKeywordTable;

// Wherever the length changes, the new word must be the first of its length. A split group would
// get one range from its first to its last word, taking in words of other lengths.
constexpr bool keywords_grouped() {
  for (std::size_t i = 1; i < kKeywordWordCount; ++i) {
    const std::size_t len = kKeywords[i].word.size();
    if (len != kKeywords[i - 1].word.size() && kKeywordTable.by_length[len].first != i) {
      return false;
    }
  }
  return true;
}
static_assert(keywords_grouped());

// Expects the word in upper case and a length of at most kMaxKeywordLength, as `length` indexes
// the table unchecked. A length without keywords has an empty range and finds nothing.
std::optional<TokenKind> keyword_kind(PackedWord word, std::size_t length) {
  const auto [begin, end] = kKeywordTable.by_length[length];
  for (std::size_t i = begin; i < end; ++i) {
    if (kKeywordTable.packed[i] == word) return kKeywords[i].kind;
  }
  return std::nullopt;
}

// Character classes of ASCII, looked up once per character.
constexpr std::uint8_t kDigit = 1, kWordStart = 2;
// A character of class 0 ends a word. Digits have a class of their own, so they can continue a
// word but not start one.
constexpr std::array<std::uint8_t, 128> kClasses = [] {
  std::array<std::uint8_t, 128> classes{};
  for (char c = '0'; c <= '9'; ++c) classes[c] = kDigit;
  for (char c = 'a'; c <= 'z'; ++c) classes[c] = kWordStart;
  for (char c = 'A'; c <= 'Z'; ++c) classes[c] = kWordStart;
  classes['_'] = kWordStart;
  return classes;
}();

// Characters from 128 up have class 0, so a non-ASCII letter can't be part of a bare word and
// needs backticks.
std::uint8_t char_class(char32_t c) { return c < 128 ? kClasses[c] : 0; }
bool is_digit(char32_t c) { return c >= '0' && c <= '9'; }
bool is_word_start(char32_t c) { return (char_class(c) & kWordStart) != 0; }
bool is_word_char(char32_t c) { return char_class(c) != 0; }
bool is_blank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// The characters that are a token alone, whatever follows them.
constexpr std::array<std::optional<TokenKind>, 128> kSingleCharTokens = [] {
  // '.', '/', '<', '>', '=', '|' and '!' are absent because the next character decides their
  // token. '-' is present, so "->" comes out as Dash and GreaterThan, and a number never carries
  // its own sign.
  std::array<std::optional<TokenKind>, 128> kinds{};
  kinds['%'] = TokenKind::Percent;
  kinds['('] = TokenKind::LParen;
  kinds[')'] = TokenKind::RParen;
  kinds['*'] = TokenKind::Star;
  kinds['+'] = TokenKind::Plus;
  kinds[','] = TokenKind::Comma;
  kinds['-'] = TokenKind::Dash;
  kinds[':'] = TokenKind::Colon;
  kinds[';'] = TokenKind::Semicolon;
  kinds['['] = TokenKind::LBracket;
  kinds[']'] = TokenKind::RBracket;
  kinds['{'] = TokenKind::LBrace;
  kinds['}'] = TokenKind::RBrace;
  return kinds;
}();

std::optional<TokenKind> single_char_token(unsigned char c) {
  return c < 128 ? kSingleCharTokens[c] : std::nullopt;
}

int hex_value(char32_t c) {
  if (is_digit(c)) return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Reads a float text; a value too large becomes infinity, one too small zero.
std::optional<double> read_float(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Tested before the range error: from_chars sets `end` past the whole number even when its value
  // doesn't fit. "1e" fails here, as the exponent has no digits and reading stops after the 1.
  if (end != text.data() + text.size()) return std::nullopt;
  // from_chars leaves `value` untouched when out of range, so strtod supplies the result: infinity
  // for 1e400. It needs a terminated string, hence the copy.
  if (ec == std::errc::result_out_of_range) return std::strtod(std::string(text).c_str(), nullptr);
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// The byte length of the UTF-8 sequence that starts with `lead` (the text is valid UTF-8).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead < 0xE0) return 2;
  return lead < 0xF0 ? 3 : 4;
}

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Scans valid UTF-8 bytes once. Outside strings, backticked names and comments every
// character is ASCII, so a character index is the byte index less the continuation bytes
// passed so far.
class Lexer {
 public:
  explicit Lexer(std::string_view text) : s_(text) {
    // Queries average well over three bytes a token; growing past this is rare.
    out_.tokens.reserve(text.size() / 3 + 8);
    out_.keyword_texts.reserve(text.size() / 16 + 8);
  }

  // Blanks, words and the one-character tokens, most of a query, take no error path.
  std::expected<TokenizedQuery, std::string> run() {
    // The loop test makes at(i_) a real byte of the text in the body. Each scanner has to move i_
    // forward or return an error, or the loop would not end.
    for (skip_blanks(); i_ < s_.size(); skip_blanks()) {
      const unsigned char c = at(i_);
      if (is_word_start(c)) {
        scan_word();
      } else if (const auto kind = single_char_token(c)) {
        punct(*kind, 1);
      } else if (auto step = scan_other(); !step) {
        return std::unexpected(std::move(step.error()));
      }
    }
    // Moves the result out, so a Lexer can run only once.
    return std::move(out_);
  }

 private:
  using Step = std::expected<void, std::string>;

  // Past the end it gives 0, which is no digit, letter, quote or sign, so scanners can look ahead
  // without a bounds check. A zero byte in the text looks the same, so loops over the text still
  // test i_ against the size.
  unsigned char at(std::size_t k) const {
    return k < s_.size() ? static_cast<unsigned char>(s_[k]) : 0;
  }
  bool next_is(char c) const { return i_ + 1 < s_.size() && s_[i_ + 1] == c; }
  // The character index of byte `i`, which must not lie past bytes not yet counted.
  std::size_t char_index(std::size_t i) const { return i - continuation_; }
  std::size_t here() const { return char_index(i_); }

  // Appends the whole character at the current byte and moves past it.
  void take_char(std::string& out) {
    const std::size_t length = sequence_length(at(i_));
    out.append(s_.substr(i_, length));
    continuation_ += length - 1;
    i_ += length;
  }

  void emit(CypherToken token, std::size_t position) {
    out_.tokens.emplace_back(std::move(token), position);
  }
  void emit(TokenKind kind, std::size_t position) { out_.tokens.emplace_back(kind, position); }
  // A new token whose text the caller fills in place.
  std::string& emit_text(TokenKind kind, std::size_t position) {
    return out_.tokens.emplace_back(kind, position).token.text;
  }
  // The position is read before i_ moves, so it is that of the first character.
  void punct(TokenKind kind, std::size_t width) {
    emit(kind, here());
    i_ += width;
  }

  void skip_blanks() {
    while (i_ < s_.size() && is_blank(at(i_))) ++i_;
  }

  // Any token but a word or a one-character token.
  Step scan_other() {
    const unsigned char c = at(i_);
    switch (c) {
      case '!':
        if (!next_is('=')) {
          return std::unexpected(
              fmt::format("Unexpected character '!' at position {}. Did you mean '!='?", here()));
        }
        punct(TokenKind::NotEquals, 2);
        return {};
      case '\'': case '"': return scan_string(static_cast<char>(c));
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
    // Taken before take_char, which moves past the character and would make the position one too
    // high.
    const std::size_t position = here();
    std::string shown;
    take_char(shown);
    return std::unexpected(fmt::format("Unexpected character '{}' at position {}", shown, position));
  }

  void scan_slash() {
    if (next_is('*')) {
      punct(TokenKind::BlockCommentOpen, 2);  // the comment's content is tokenized too
    } else if (next_is('/')) {
      // Stops at the newline and leaves it to skip_blanks. Bytes are stepped singly here, so
      // continuation bytes have to be counted by hand to keep later positions right.
      for (; i_ < s_.size() && s_[i_] != '\n'; ++i_) {
        if (is_continuation(at(i_))) ++continuation_;
      }
    } else {
      punct(TokenKind::Slash, 1);
    }
  }

  // Starts on the opening quote, whose index is the token's position. The decoded text is built
  // directly in the token; a quote of the other sort is ordinary text.
  Step scan_string(char quote) {
    std::string& text = emit_text(TokenKind::StringLit, here());  // dropped on error
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == quote) {
        ++i_;
        return {};
      }
      if (c != '\\') {
        take_char(text);
        continue;
      }
      if (i_ + 1 == s_.size()) {  // a lone backslash at the end stays itself
        text += '\\';
        ++i_;
        break;
      }
      // Steps onto the escaped character. Unlisted ones stand for themselves without the
      // backslash, so an escaped quote doesn't end the string and a doubled backslash gives one.
      i_ += 1;
      switch (s_[i_]) {
        case 'n': text += '\n'; ++i_; break;
        case 'r': text += '\r'; ++i_; break;
        case 't': text += '\t'; ++i_; break;
        case 'u': ++i_; append_unicode_escape(text); break;
        default: take_char(text); break;
      }
    }
    return std::unexpected(fmt::format("Unterminated string literal: {}{}", quote, text));
  }

  // After "\u": four hex digits naming a scalar value, else the letter u alone.
  void append_unicode_escape(std::string& text) {
    char32_t code = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const int digit = hex_value(at(i_ + k));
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

  std::string_view ascii_text(std::size_t start) const { return s_.substr(start, i_ - start); }

  // ".5": the point and its digits, no exponent.
  void scan_fraction() {
    const std::size_t start = i_++;
    while (i_ < s_.size() && is_digit(at(i_))) ++i_;
    std::string text = "0";  // from_chars wants a digit before the point
    text += ascii_text(start);
    // The dereference holds because the caller saw a digit after the point, so the text always
    // reads whole. ".5e3" gives 0.5 and then the identifier e3.
    emit(CypherToken::float_lit(*read_float(text)), char_index(start));
  }

  Step scan_number() {
    const std::size_t start = i_;
    bool is_float = false;
    bool seen_exponent = false;
    while (i_ < s_.size()) {
      const unsigned char c = at(i_);
      if (is_digit(c)) {
        ++i_;
      } else if (c == '.' && !is_float && is_digit(at(i_ + 1))) {
        is_float = true;
        ++i_;
      } else if ((c == 'e' || c == 'E') && !seen_exponent) {
        is_float = seen_exponent = true;
        ++i_;
        // Digits after the exponent are not required here; "1e+" is scanned whole and then refused
        // by read_float.
        if (at(i_) == '+' || at(i_) == '-') ++i_;
      } else {
        break;
      }
    }
    const std::string_view text = ascii_text(start);
    if (is_float) {
      const auto value = read_float(text);
      if (!value) return std::unexpected(fmt::format("Invalid float: {}", text));
      emit(CypherToken::float_lit(*value), char_index(start));
      return {};
    }
    return emit_integer(text, char_index(start));
  }

  Step emit_integer(std::string_view text, std::size_t position) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec == std::errc() && end == text.data() + text.size()) {
      emit(TokenKind::IntLit, position);
      out_.tokens.back().token.integer = value;
      return {};
    }
    // 2^63 right after a Dash folds into the one negative literal that has no positive twin.
    if (text == "9223372036854775808" && !out_.tokens.empty() &&
        out_.tokens.back().token.kind == TokenKind::Dash) {
      // Only the token is replaced, so the literal keeps the position of the Dash.
      out_.tokens.back().token = CypherToken::int_lit(std::numeric_limits<std::int64_t>::min());
      return {};
    }
    return std::unexpected(fmt::format("Invalid integer: {}", text));
  }

  // Accepts $name and $(name), with no blanks inside the parentheses. Any word character may come
  // first, so $1 is valid. The token's position is that of the name, not of the '$'.
  Step scan_parameter() {
    ++i_;
    const bool bracketed = at(i_) == '(';
    if (bracketed) ++i_;
    const std::size_t start = i_;
    while (i_ < s_.size() && is_word_char(at(i_))) ++i_;
    if (i_ == start) {
      return std::unexpected(fmt::format("Expected parameter name after '$' at position {}", here()));
    }
    const std::string_view name = ascii_text(start);
    if (bracketed) {
      if (at(i_) != ')') {
        return std::unexpected(fmt::format(
            "Expected ')' closing '$({}' at position {}. $(...) takes a parameter name only.",
            name, here()));
      }
      ++i_;
    }
    emit(CypherToken::parameter(std::string(name)), char_index(start));
    return {};
  }

  // One pass: finds the word's end and packs its upper-cased first letters for the keyword
  // lookup.
  void scan_word() {
    const std::size_t start = i_;
    PackedWord upper;
    for (; i_ < s_.size() && is_word_char(at(i_)); ++i_) {
      const std::size_t k = i_ - start;
      if (k < kMaxKeywordLength) {
        const unsigned char c = at(i_);
        pack_letter(upper, k, static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
      }
    }
    const std::size_t length = i_ - start;
    // The upper bound also guards keyword_kind's table index. Longer words had only their first 10
    // characters packed, so "DESCENDINGS" would otherwise compare equal to DESCENDING.
    if (length >= 2 && length <= kMaxKeywordLength) {
      if (const auto kind = keyword_kind(upper, length)) {
        // Recorded before emit, while the size of the token list is still the index the keyword's
        // token will get.
        out_.keyword_texts.push_back({out_.tokens.size(), std::string(ascii_text(start))});
        emit(*kind, char_index(start));
        return;
      }
    }
    emit_text(TokenKind::Identifier, char_index(start)) = ascii_text(start);
  }

  Step scan_backticked() {
    ++i_;
    std::string& name = emit_text(TokenKind::Identifier, here());  // dropped on error
    while (i_ < s_.size()) {
      if (s_[i_] == '`') {
        // A doubled backtick stands for one in the name: `a``b` is the name a`b. At the end of the
        // text next_is gives false, so a last single backtick closes the name.
        if (!next_is('`')) {
          ++i_;
          return {};
        }
        name += '`';
        i_ += 2;
        continue;
      }
      take_char(name);
    }
    return std::unexpected(fmt::format("Unterminated backtick identifier: `{}", name));
  }

  std::string_view s_;
  std::size_t i_ = 0;             // byte index
  std::size_t continuation_ = 0;  // UTF-8 continuation bytes before i_
  TokenizedQuery out_;
};

}  // namespace

std::expected<TokenizedQuery, std::string> tokenize_cypher_with_positions(std::string_view text) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
  // Must come before the Lexer: with a truncated sequence, take_char would add a length that runs
  // past the end of the text.
  if (auto fault = storage::detail::utf8_fault({bytes, text.size()})) {
    return std::unexpected(std::move(*fault));
  }
  return Lexer(text).run();
}

}  // namespace ombrel::graph::languages::cypher
