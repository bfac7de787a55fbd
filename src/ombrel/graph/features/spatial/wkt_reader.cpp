/*
 * Parses WKT into a Geometry by recursive descent. The tokenizer hands out one token at a time
 * with a single token of lookahead; the parser reads a keyword, an optional dimension marker, then
 * EMPTY or a parenthesised body, and a body method that succeeds leaves the tokenizer just past
 * its closing parenthesis. Faults travel up as std::expected errors, and the first one ends the
 * parse. Only x and y are kept; further ordinates are counted and dropped. A parser serves one
 * text, as its position and empty-point flag are not reset.
 */
#include "ombrel/graph/features/spatial/wkt_reader.hpp"

#include <array>
#include <charconv>
#include <cstdint>
#include <optional>

#include <fmt/format.h>

#include "ombrel/datatypes/value_debug.hpp"

namespace ombrel::graph::features::spatial {
namespace {

using Fault = std::unexpected<std::string>;

Fault invalid(std::string_view description) {
  return Fault(fmt::format("Invalid WKT: InvalidWKT({})", datatypes::quoted_literal(description)));
}

// The most of a malformed number an error shows: a crafted text can hold megabytes of digits.
constexpr std::size_t kShownNumber = 40;

enum class TokenKind : std::uint8_t { Open, Close, Comma, Number, Word };

// text is a view into the parsed input, so a token must not outlive it. number has a meaning only
// for the Number kind.
struct Token {
  TokenKind kind;
  std::string_view text;
  double number = 0;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_number_start(char c) { return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.'; }
// Gathers generously: 1-2 or 1.2.3 becomes a single token, which the number conversion then
// refuses as a whole instead of seeing two numbers.
bool is_number_char(char c) { return is_number_start(c) || c == 'e' || c == 'E'; }
// Digits do not end a word, so POINTZ is one word and matches no keyword, while POINT(1 2) splits
// at the parenthesis.
bool ends_word(char c) { return is_blank(c) || c == '(' || c == ')' || c == ','; }

bool is_ascii(std::string_view word) {
  for (const char c : word) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass the comparison.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// upper must be given in capitals, as only word is folded. The folding covers ASCII letters and
// does not depend on the locale.
bool same_word(std::string_view word, std::string_view upper) {
  if (word.size() != upper.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// Reads tokens one at a time, so nothing after the geometry is looked at.
class Tokenizer {
 public:
  explicit Tokenizer(std::string_view text) : text_(text) {}

  // The next token, none at the end of the text, or the fault of a malformed number.
  std::expected<std::optional<Token>, std::string> next() {
    // std::exchange empties the slot, so a peeked token is handed out once and reading then
    // resumes from the text.
    if (peeked_) return std::exchange(peeked_, std::nullopt);
    return read();
  }
  std::expected<std::optional<Token>, std::string> peek() {
    // At the end of the text peeked_ stays empty and a later call reads again, which yields none
    // again because pos_ no longer moves.
    if (!peeked_) {
      auto token = read();
      if (!token) return token;
      peeked_ = *token;
    }
    return peeked_;
  }

 private:
  std::expected<std::optional<Token>, std::string> read() {
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    if (pos_ == text_.size()) return std::nullopt;
    const char c = text_[pos_];
    // pos_ passes the first character before it is classified, so every token uses up at least one
    // character and a loop over tokens must reach the end.
    const std::size_t start = pos_++;
    if (c == '(') return Token{TokenKind::Open, text_.substr(start, 1)};
    if (c == ')') return Token{TokenKind::Close, text_.substr(start, 1)};
    if (c == ',') return Token{TokenKind::Comma, text_.substr(start, 1)};
    if (is_number_start(c)) {
      while (pos_ < text_.size() && is_number_char(text_[pos_])) ++pos_;
      return number(text_.substr(start, pos_ - start));
    }
    while (pos_ < text_.size() && !ends_word(text_[pos_])) ++pos_;
    return Token{TokenKind::Word, text_.substr(start, pos_ - start)};
  }

  static std::expected<std::optional<Token>, std::string> number(std::string_view text) {
    std::string_view digits = text;
    // std::from_chars refuses a leading plus, so one is stripped and +5 reads as 5. Before a
    // second sign the plus is kept, or +-5 would pass as -5.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-' && digits[1] != '+') digits.remove_prefix(1);
    Token token{TokenKind::Number, text};
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), token.number);
    // The comparison of end catches a good start with a bad tail: 1.2.3 parses as 1.2 and stops
    // before the last dot. A value too large for a double, such as 1e999, fails through the error
    // code.
    if (error != std::errc() || end != digits.data() + digits.size()) {
      return invalid(fmt::format("Unable to read the number {}", text.substr(0, kShownNumber)));
    }
    return token;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
  std::optional<Token> peeked_;
};

enum class Tag : std::uint8_t { Point, LineString, Polygon, MultiPoint, MultiLineString, MultiPolygon, Collection };

std::optional<Tag> tag_of(std::string_view word) {
  constexpr std::array<std::pair<std::string_view, Tag>, 7> kTags{{
      {"POINT", Tag::Point},
      {"LINESTRING", Tag::LineString},
      {"POLYGON", Tag::Polygon},
      {"MULTIPOINT", Tag::MultiPoint},
      {"MULTILINESTRING", Tag::MultiLineString},
      {"MULTIPOLYGON", Tag::MultiPolygon},
      {"GEOMETRYCOLLECTION", Tag::Collection},
  }};
  for (const auto& [name, tag] : kTags) {
    if (same_word(word, name)) return tag;
  }
  return std::nullopt;
}

template <class T>
using Read = std::expected<T, std::string>;

// Recursive descent over the tagged text. An empty point is remembered rather than refused at
// once: converting the parsed text comes after parsing it, so a later syntax fault wins.
class WktParser {
 public:
  explicit WktParser(std::string_view text) : tokens_(text) {}

  Read<Geometry> parse() {
    auto first = tokens_.next();
    if (!first) return Fault(first.error());
    if (!*first || (*first)->kind != TokenKind::Word) return invalid("Invalid WKT format");
    if (!is_ascii((*first)->text)) return invalid("Encountered non-ascii word");
    auto geometry = tagged((*first)->text, 0);
    // Raised only once the whole geometry has parsed. The Point{} placeholders at 0, 0 that stand
    // for empty points therefore never reach a caller.
    if (geometry && empty_point_) return Fault("Invalid WKT: PointConversionError");
    return geometry;
  }

 private:
  // Reads what follows a keyword the caller has already consumed. depth counts the collections
  // around this geometry, 0 for the outermost.
  Read<Geometry> tagged(std::string_view word, int depth) {
    const std::optional<Tag> tag = tag_of(word);
    if (!tag) return invalid("Invalid type encountered");
    if (auto marker = dimension_marker(); !marker) return Fault(marker.error());
    auto empty = empty_or_open();
    if (!empty) return Fault(empty.error());
    if (*empty) return empty_geometry(*tag);
    switch (*tag) {
      case Tag::Point: return as_geometry(point_body());
      case Tag::LineString: return as_geometry(line_body());
      case Tag::Polygon: return as_geometry(polygon_body());
      case Tag::MultiPoint: return as_geometry(multi_point_body());
      case Tag::MultiLineString: return as_geometry(multi_line_body());
      case Tag::MultiPolygon: return as_geometry(multi_polygon_body());
      case Tag::Collection: return as_geometry(collection_body(depth));
    }
    return invalid("Invalid type encountered");
  }

  template <class T>
  static Read<Geometry> as_geometry(Read<T> body) {
    if (!body) return Fault(std::move(body.error()));
    return Geometry{std::move(*body)};
  }

  Geometry empty_geometry(Tag tag) {
    switch (tag) {
      case Tag::Point: empty_point_ = true; return Geometry{Point{}};
      case Tag::LineString: return Geometry{LineString{}};
      case Tag::Polygon: return Geometry{Polygon{}};
      case Tag::MultiPoint: return Geometry{MultiPoint{}};
      case Tag::MultiLineString: return Geometry{MultiLineString{}};
      case Tag::MultiPolygon: return Geometry{MultiPolygon{}};
      case Tag::Collection: break;
    }
    return Geometry{GeometryCollection{}};
  }

  // An optional Z, M or ZM after the keyword fixes the ordinates per coordinate.
  Read<bool> dimension_marker() {
    auto token = tokens_.peek();
    if (!token) return Fault(token.error());
    // Reset at each keyword, so a marker on a collection does not carry over to its members, nor
    // one member's marker to the next.
    dims_ = Dims{};
    if (!*token || (*token)->kind != TokenKind::Word) return false;
    const std::string_view word = (*token)->text;
    if (same_word(word, "Z") || same_word(word, "M")) {
      dims_ = Dims{3, 3};
    } else if (same_word(word, "ZM")) {
      dims_ = Dims{4, 4};
    } else {
      // The word stays peeked, since it may be the EMPTY that empty_or_open reads next.
      return false;
    }
    (void)tokens_.next();
    return true;
  }

  // True for EMPTY, false after an opening parenthesis.
  Read<bool> empty_or_open() {
    auto token = tokens_.next();
    if (!token) return Fault(token.error());
    if (*token && (*token)->kind == TokenKind::Word && same_word((*token)->text, "EMPTY")) return true;
    if (*token && (*token)->kind == TokenKind::Open) return false;
    return invalid("Missing open parenthesis for type");
  }

  // Reads `item` for each comma-separated entry up to the closing parenthesis.
  template <class Item>
  Read<bool> list(Item&& item) {
    while (true) {
      // An entry is read before any closing parenthesis is accepted, so () is a fault and success
      // means at least one entry.
      if (auto read = item(); !read) return Fault(read.error());
      auto token = tokens_.next();
      if (!token) return Fault(token.error());
      if (!*token) return invalid("Missing closing parenthesis for type");
      if ((*token)->kind == TokenKind::Close) return true;
      if ((*token)->kind != TokenKind::Comma) return invalid("Expected a comma or a closing parenthesis");
    }
  }

  Read<double> number(std::string_view which) {
    auto token = tokens_.next();
    if (!token) return Fault(token.error());
    if (!*token || (*token)->kind != TokenKind::Number) {
      return invalid(fmt::format("Expected a number for the {} coordinate", which));
    }
    return (*token)->number;
  }

  Read<Coord> coordinate() {
    auto x = number("X");
    if (!x) return Fault(x.error());
    auto y = number("Y");
    if (!y) return Fault(y.error());
    // Without a marker, 1 2 and 1 2 3 and 1 2 3 4 are all taken. With Z the loop runs once and
    // demands the third number; a fourth stays in the tokenizer and fails where the caller expects
    // a comma or parenthesis.
    for (int ordinates = 2; ordinates < dims_.max; ++ordinates) {
      auto token = tokens_.peek();
      if (!token) return Fault(token.error());
      if (!*token || (*token)->kind != TokenKind::Number) {
        if (ordinates < dims_.min) return invalid(fmt::format("Expected {} numbers per coordinate", dims_.min));
        break;
      }
      (void)tokens_.next();
    }
    return Coord{*x, *y};
  }

  Read<Point> point_body() {
    auto coord = coordinate();
    if (!coord) return Fault(coord.error());
    auto token = tokens_.next();
    if (!token) return Fault(token.error());
    if (!*token || (*token)->kind != TokenKind::Close) return invalid("Missing closing parenthesis for type");
    return Point{*coord};
  }

  Read<CoordList> coords_body() {
    CoordList coords;
    auto read = list([&]() -> Read<bool> {
      auto coord = coordinate();
      if (!coord) return Fault(coord.error());
      coords.push_back(*coord);
      return true;
    });
    if (!read) return Fault(read.error());
    return coords;
  }

  Read<LineString> line_body() {
    auto coords = coords_body();
    if (!coords) return Fault(coords.error());
    return LineString{std::move(*coords)};
  }

  // A parenthesised body, or EMPTY for an empty value.
  template <class T, class Body>
  Read<T> nested(Body&& body) {
    // Consumes the opening parenthesis, which the body methods expect to be behind them already.
    auto empty = empty_or_open();
    if (!empty) return Fault(empty.error());
    if (*empty) return T{};
    return body();
  }

  // The comma-separated members up to the closing parenthesis, each EMPTY or parenthesised.
  template <class T, class Body>
  Read<std::vector<T>> nested_members(Body&& body) {
    std::vector<T> members;
    auto read = list([&]() -> Read<bool> {
      auto member = nested<T>(body);
      if (!member) return Fault(member.error());
      members.push_back(std::move(*member));
      return true;
    });
    if (!read) return Fault(read.error());
    return members;
  }

  // The rings of a polygon, exterior first; a ring its text leaves open is closed with its
  // first coordinate.
  Read<Polygon> polygon_body() {
    auto rings = nested_members<CoordList>([&] { return coords_body(); });
    if (!rings) return Fault(rings.error());
    for (CoordList& ring : *rings) {
      // The ring 0 0, 1 0, 1 1 grows to four coordinates. A ring of a single coordinate already
      // equals its own end and stays at one.
      if (!ring.empty() && ring.front() != ring.back()) ring.push_back(ring.front());
    }
    // front() needs no check because list() succeeds only with at least one entry. POLYGON (EMPTY)
    // gives one empty ring and so an empty exterior; the rings from the second on become the
    // holes.
    Polygon polygon{std::move(rings->front()), {}};
    polygon.interiors.assign(std::make_move_iterator(rings->begin() + 1), std::make_move_iterator(rings->end()));
    return polygon;
  }

  // Members are (x y), EMPTY, or a bare x y as many writers emit.
  Read<MultiPoint> multi_point_body() {
    MultiPoint multi;
    auto read = list([&]() -> Read<bool> {
      auto token = tokens_.peek();
      if (!token) return Fault(token.error());
      Read<Point> point = Point{};
      // The next token decides the form of each member on its own, so bare and parenthesised
      // points may be mixed in one list.
      if (*token && (*token)->kind == TokenKind::Number) {
        auto coord = coordinate();
        if (!coord) return Fault(coord.error());
        point = Point{*coord};
      } else {
        auto empty = empty_or_open();
        if (!empty) return Fault(empty.error());
        // Accumulated with or, so that a later ordinary member does not clear what an empty one
        // has set.
        empty_point_ = empty_point_ || *empty;
        if (!*empty) point = point_body();
      }
      if (!point) return Fault(point.error());
      multi.points.push_back(point->coord);
      return true;
    });
    if (!read) return Fault(read.error());
    return multi;
  }

  Read<MultiLineString> multi_line_body() {
    auto lines = nested_members<LineString>([&] { return line_body(); });
    if (!lines) return Fault(lines.error());
    return MultiLineString{std::move(*lines)};
  }

  Read<MultiPolygon> multi_polygon_body() {
    auto polygons = nested_members<Polygon>([&] { return polygon_body(); });
    if (!polygons) return Fault(polygons.error());
    return MultiPolygon{std::move(*polygons)};
  }

  Read<GeometryCollection> collection_body(int depth) {
    // Bounds the recursion through tagged(), which deep nesting would otherwise let grow the stack
    // without limit. The check comes after the opening parenthesis, so an EMPTY collection one
    // level past the limit is still accepted.
    if (depth >= kMaxWktNesting) {
      return invalid(fmt::format("Geometry collections are nested more than {} levels deep", kMaxWktNesting));
    }
    GeometryCollection collection;
    auto read = list([&]() -> Read<bool> {
      auto token = tokens_.next();
      if (!token) return Fault(token.error());
      if (!*token || (*token)->kind != TokenKind::Word) return invalid("Invalid type encountered");
      auto member = tagged((*token)->text, depth + 1);
      if (!member) return Fault(member.error());
      collection.members.push_back(std::move(*member));
      return true;
    });
    if (!read) return Fault(read.error());
    return collection;
  }

  // The ordinates per coordinate: fixed by a dimension marker, else two to four.
  struct Dims {
    int min = 2;
    int max = 4;
  };

  Tokenizer tokens_;
  Dims dims_;
  bool empty_point_ = false;
};

}  // namespace

std::expected<Geometry, std::string> parse_wkt(std::string_view text) { return WktParser(text).parse(); }

}  // namespace ombrel::graph::features::spatial
