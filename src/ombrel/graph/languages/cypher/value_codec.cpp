/*
 * Translates property values between the text they are stored as and the values a query works
 * with, using one codec per property name: a prefix, a lookup table or a pair of regex rules. The
 * ValueCodec factories check their input and return an error instead of a codec when it is
 * unusable. decode_clauses walks a parsed query and rewrites, in place, the literals set against
 * or assigned to a property that has a codec; a literal the codec can't read stays as written.
 * encode_value goes the other way, from value to text. result_column_codecs tells which codec
 * belongs to each returned column. The lookup by property holds pointers, so the codecs must
 * outlive it.
 */
#include "ombrel/graph/languages/cypher/value_codec.hpp"

#include <charconv>
#include <cstdint>
#include <map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/overloaded.hpp"
#include "common/stack_guard.hpp"
#include "ombrel/datatypes/number_text.hpp"

namespace ombrel::graph::languages::cypher {

namespace {

using common::Overloaded;
using datatypes::Kind;
using datatypes::Value;
using E = ast::Expression;
using P = ast::Predicate;
namespace pm = core::pattern_matching;

// `role` names the faulty pattern in the error message. Logging is off, so a bad pattern is
// reported only through the returned error. RE2 objects can't be copied; the shared pointer lets
// copies of a codec use one compiled regex.
std::expected<std::shared_ptr<const re2::RE2>, ValueCodecError> compile(std::string_view role,
                                                                         std::string_view pattern) {
  re2::RE2::Options options;
  options.set_log_errors(false);
  auto regex = std::make_shared<const re2::RE2>(pattern, options);
  if (!regex->ok()) {
    return std::unexpected(ValueCodecError{fmt::format("{} \"{}\" is not a valid regex: {}", role, pattern, regex->error())});
  }
  return regex;
}

std::optional<StoredType> stored_type_named(std::string_view name) {
  if (name == "int") return StoredType::Int;
  if (name == "float") return StoredType::Float;
  if (name == "str") return StoredType::Str;
  return std::nullopt;
}

// `text` without one leading '+'; nothing when another sign follows it. std::from_chars
// reads a '-' itself but no '+'.
std::optional<std::string_view> without_plus(std::string_view text) {
  if (!text.starts_with('+')) return text;
  text.remove_prefix(1);
  // Without this test "+-5" would lose its plus and be read as -5.
  if (text.starts_with('+') || text.starts_with('-')) return std::nullopt;
  return text;
}

// The whole of `text` read by std::from_chars, else nothing.
template <class Number>
std::optional<Number> read_number(std::string_view text) {
  const std::optional<std::string_view> unsigned_text = without_plus(text);
  if (!unsigned_text) return std::nullopt;
  Number value{};
  const char* end = unsigned_text->data() + unsigned_text->size();
  const auto [stop, error] = std::from_chars(unsigned_text->data(), end, value);
  // Refuses trailing characters ("42x"), an empty text and a number out of range for the type, so
  // a partly read value is never returned.
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

// With the prefix "user_" and the type Int, "user_42" gives the integer 42, while "user_x" and
// "item_42" give nothing. For Str the remainder is returned as it is.
std::optional<Value> decode_prefix(const PrefixCodec& codec, std::string_view text) {
  if (!text.starts_with(codec.prefix)) return std::nullopt;
  text.remove_prefix(codec.prefix.size());
  switch (codec.stored_type) {
    case StoredType::Str:
      return Value::string(text);
    case StoredType::Int:
      if (auto number = read_number<std::int64_t>(text)) return Value::int64(*number);
      return std::nullopt;
    case StoredType::Float:
      if (auto number = read_number<double>(text)) return Value::float64(*number);
      return std::nullopt;
  }
  return std::nullopt;
}

// The value's kind must fit the stored type; nothing is converted, so an Int64 is refused for
// Float. A UniqueId is written as its number, and decoding that text gives an Int64.
std::optional<std::string> stored_text(StoredType type, const Value& value) {
  switch (type) {
    case StoredType::Int:
      if (value.is(Kind::Int64)) return fmt::format("{}", value.as_int64());
      if (value.is(Kind::UniqueId)) return fmt::format("{}", value.as_unique_id());
      return std::nullopt;
    case StoredType::Float:
      if (value.is(Kind::Float64)) return datatypes::shortest_float_text(value.as_float64());
      return std::nullopt;
    case StoredType::Str:
      if (value.is(Kind::String)) return std::string(value.as_string());
      return std::nullopt;
  }
  return std::nullopt;
}

// The result is a string even when the expanded text looks like a number. Nothing comes back
// unless the match covers the whole text.
std::optional<Value> expand_to_value(const RegexRule& rule, std::string_view text) {
  auto expanded = full_match_expand(*rule.match, text, rule.replace);
  if (!expanded) return std::nullopt;
  return Value::string(std::move(*expanded));
}

bool is_name_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The group a template reference names: a number when it is all digits, else a group name.
std::optional<int> group_index(const re2::RE2& regex, std::string_view ref) {
  if (!ref.empty() && std::ranges::all_of(ref, [](char c) { return c >= '0' && c <= '9'; })) {
    int index = 0;
    const auto [end, error] = std::from_chars(ref.data(), ref.data() + ref.size(), index);
    // Group 0, the whole match, is allowed. A number too large for int is refused like a group
    // that doesn't exist, so a returned index lies between 0 and the regex's group count.
    if (error != std::errc{} || index > regex.NumberOfCapturingGroups()) return std::nullopt;
    return index;
  }
  const auto& named = regex.NamedCapturingGroups();
  const auto found = named.find(std::string(ref));
  if (found == named.end()) return std::nullopt;
  return found->second;
}

// Template expansion over the captures of one match; `groups[0]` is the whole match.
class TemplateExpansion {
 public:
  TemplateExpansion(const re2::RE2& regex, std::span<const re2::StringPiece> groups)
      : regex_(regex), groups_(groups) {}

  // With the pattern (a+)-(b+), the text "aa-b" and the template "$2:$1", the result is "b:aa".
  // Inserted captures go straight to `out` and are not searched again, so a '$' inside one is
  // plain text.
  std::string expand(std::string_view replace) const {
    std::string out;
    std::size_t i = 0;
    while (i < replace.size()) {
      const std::size_t dollar = replace.find('$', i);
      out.append(replace.substr(i, dollar == std::string_view::npos ? std::string_view::npos : dollar - i));
      if (dollar == std::string_view::npos) break;
      // Continues after the '$' and whatever the reference took. When it took 0 bytes, the text
      // after the '$' is copied as ordinary text by the next round.
      i = dollar + 1 + reference(replace.substr(dollar + 1), out);
    }
    return out;
  }

 private:
  // Expands the reference after a '$' into `out`; returns how many bytes it took. A '$' that
  // starts no reference stays as written.
  std::size_t reference(std::string_view rest, std::string& out) const {
    if (rest.starts_with('$')) {
      out += '$';
      return 1;
    }
    if (rest.starts_with('{')) {
      const std::size_t close = rest.find('}');
      if (close == std::string_view::npos) {
        out += '$';
        return 0;
      }
      // For "{1}" the brace closes at index 2, so the reference is "1" and 3 bytes are taken.
      append_group(rest.substr(1, close - 1), out);
      return close + 1;
    }
    // Takes the longest run of name bytes, so "$1x" refers to a group named "1x". To put an x
    // after group 1 the template must say "${1}x".
    const std::size_t length = std::ranges::find_if_not(rest, is_name_byte) - rest.begin();
    if (length == 0) {
      out += '$';
      return 0;
    }
    append_group(rest.substr(0, length), out);
    return length;
  }

  void append_group(std::string_view ref, std::string& out) const {
    const std::optional<int> index = group_index(regex_, ref);
    // A reference to an unknown group expands to nothing and is no error.
    if (!index) return;
    const re2::StringPiece& group = groups_[static_cast<std::size_t>(*index)];
    // The data pointer is null for a group that took no part in the match, such as the untaken
    // side of an alternation. It expands to nothing too.
    if (group.data() != nullptr) out.append(group.data(), group.size());
  }

  const re2::RE2& regex_;
  std::span<const re2::StringPiece> groups_;
};

// The result is borrowed from the caller's codecs; null means the property has none.
const ValueCodec* codec_for(const CodecsByProperty& codecs, const std::string& property) {
  const auto found = codecs.find(property);
  return found == codecs.end() ? nullptr : found->second;
}

// The codec of the property `expr` reads when it is a plain property access.
const ValueCodec* access_codec(const CodecsByProperty& codecs, const ast::Expression& expr) {
  const auto* access = std::get_if<E::PropertyAccess>(&expr.kind);
  return access == nullptr ? nullptr : codec_for(codecs, access->property);
}

// A value the codec can't read is left alone, so a query may also give the decoded form: with an
// Int prefix codec, both 'user_42' and 42 end up as 42.
void decode_in_place(const ValueCodec& codec, Value& value) {
  if (auto decoded = decode_value(codec, value)) value = std::move(*decoded);
}

// Only an expression that is itself a literal is changed; literals nested inside a larger
// expression stay as written.
void decode_literal(const ValueCodec& codec, ast::Expression& expr) {
  if (auto* literal = std::get_if<E::Literal>(&expr.kind)) decode_in_place(codec, literal->value);
}

// Builds a new set from decoded copies instead of editing the members of the old one. Members that
// can't be decoded are carried over unchanged.
datatypes::MembershipSet decoded_set(const ValueCodec& codec, const datatypes::MembershipSet& set) {
  std::vector<Value> members = set.values;
  for (Value& member : members) decode_in_place(codec, member);
  return datatypes::MembershipSet(std::move(members));
}

void decode_comparison(P::Comparison& comparison, const CodecsByProperty& codecs) {
  // Ordering comparisons keep their literal: n.id = 'user_5' is decoded, n.id < 'user_5' is not.
  if (comparison.op != ast::ComparisonOp::Equals && comparison.op != ast::ComparisonOp::NotEquals) return;
  if (const ValueCodec* codec = access_codec(codecs, comparison.left)) decode_literal(*codec, comparison.right);
  // The literal may stand on either side, so 'user_5' = n.id is handled as well. With a property
  // on both sides neither call finds a literal, and nothing changes.
  if (const ValueCodec* codec = access_codec(codecs, comparison.right)) decode_literal(*codec, comparison.left);
}

// Declared ahead because it and decode_predicate_kind call each other, once per level of nesting.
void decode_predicate(ast::Predicate& predicate, const CodecsByProperty& codecs);

void decode_predicate_kind(ast::Predicate& predicate, const CodecsByProperty& codecs) {
  const auto both_sides = [&codecs](P::Operands& p) {
    decode_predicate(*p.left, codecs);
    decode_predicate(*p.right, codecs);
  };
  // And, Or and Xor are named one by one: the catch-all would take them before their base.
  std::visit(Overloaded{
                 [&](P::And& p) { both_sides(p); },
                 [&](P::Or& p) { both_sides(p); },
                 [&](P::Xor& p) { both_sides(p); },
                 [&](P::Not& p) { decode_predicate(*p.operand, codecs); },
                 [&](P::Comparison& p) { decode_comparison(p, codecs); },
                 [&](P::In& p) {
                   // The codec depends on the tested expression alone, so it is looked up once for
                   // the whole list. Items that are not literals are passed over one by one.
                   const ValueCodec* codec = access_codec(codecs, p.expr);
                   if (codec == nullptr) return;
                   for (ast::Expression& item : p.list) decode_literal(*codec, item);
                 },
                 [&](P::InLiteralSet& p) {
                   if (const ValueCodec* codec = access_codec(codecs, p.expr)) p.values = decoded_set(*codec, p.values);
                 },
                 [](auto&) {},
             },
             predicate.kind);
}

void decode_predicate(ast::Predicate& predicate, const CodecsByProperty& codecs) {
  // Goes through call_with_stack at every level because the recursion is as deep as the predicate
  // is nested. When that returns false the walk is made directly, which counts on false meaning
  // that it has not run yet.
  if (!common::call_with_stack([&] { decode_predicate_kind(predicate, codecs); })) {
    decode_predicate_kind(predicate, codecs);
  }
}

// Handles the properties written inside a pattern, as in (n {id: 'user_42'}). Here the map key
// names the property, so no access expression is needed. Matchers other than Equals and In keep
// their values.
void decode_matchers(std::optional<pm::PropertyMatchers>& properties, const CodecsByProperty& codecs) {
  if (!properties) return;
  for (auto& [property, matcher] : *properties) {
    const ValueCodec* codec = codec_for(codecs, property);
    if (codec == nullptr) continue;
    if (auto* equals = std::get_if<pm::matcher::Equals>(&matcher)) decode_in_place(*codec, equals->value);
    if (auto* in = std::get_if<pm::matcher::In>(&matcher)) in->set = decoded_set(*codec, in->set);
  }
}

// Only node elements: relationship properties are never decoded.
void decode_match(ast::MatchClause& match, const CodecsByProperty& codecs) {
  for (ast::Pattern& pattern : match.patterns) {
    for (pm::PatternElement& element : pattern.elements) {
      if (auto* node = std::get_if<pm::NodePattern>(&element)) decode_matchers(node->properties, codecs);
    }
  }
  if (match.where_clause) decode_predicate(match.where_clause->predicate, codecs);
}

// Used for CREATE and for the pattern of MERGE. Elements that are not nodes are skipped, so values
// on relationships stay as written.
void decode_create_elements(std::vector<ast::CreateElement>& elements, const CodecsByProperty& codecs) {
  for (ast::CreateElement& element : elements) {
    auto* node = std::get_if<ast::CreateNodePattern>(&element.kind);
    if (node == nullptr) continue;
    for (auto& [property, value] : node->properties) {
      if (const ValueCodec* codec = codec_for(codecs, property)) decode_literal(*codec, value);
    }
  }
}

// Only items that assign to a single property are decoded, and only when the assigned expression
// is itself a literal.
void decode_set_items(std::vector<ast::SetItem>& items, const CodecsByProperty& codecs) {
  for (ast::SetItem& item : items) {
    auto* assignment = std::get_if<ast::SetItem::Property>(&item.kind);
    if (assignment == nullptr) continue;
    if (const ValueCodec* codec = codec_for(codecs, assignment->property)) decode_literal(*codec, assignment->expression);
  }
}

// MERGE both looks for its pattern and creates it, and either action list may then set the same
// property. All three are decoded so that they agree on the form of the value.
void decode_merge(ast::MergeClause& merge, const CodecsByProperty& codecs) {
  decode_create_elements(merge.pattern.elements, codecs);
  if (merge.on_create) decode_set_items(*merge.on_create, codecs);
  if (merge.on_match) decode_set_items(*merge.on_match, codecs);
}

// For clause lists inside another clause. It is guarded like decode_predicate, since subqueries
// and unions can nest to any depth.
void decode_nested(std::vector<ast::Clause>& clauses, const CodecsByProperty& codecs) {
  if (!common::call_with_stack([&] { decode_clauses(clauses, codecs); })) decode_clauses(clauses, codecs);
}

void decode_clause(ast::Clause& clause, const CodecsByProperty& codecs) {
  std::visit(Overloaded{
                 [&](ast::MatchClause& c) { decode_match(c, codecs); },
                 [&](ast::OptionalMatchClause& c) { decode_match(c, codecs); },
                 [&](ast::WhereClause& c) { decode_predicate(c.predicate, codecs); },
                 [&](ast::WithClause& c) {
                   // Only the filter of a WITH is decoded; its projected expressions are left
                   // alone. RETURN falls to the catch-all below and is likewise untouched.
                   if (c.where_clause) decode_predicate(c.where_clause->predicate, codecs);
                 },
                 [&](ast::CreateClause& c) {
                   for (ast::CreatePattern& pattern : c.patterns) decode_create_elements(pattern.elements, codecs);
                 },
                 [&](ast::SetClause& c) { decode_set_items(c.items, codecs); },
                 [&](ast::MergeClause& c) { decode_merge(c, codecs); },
                 [&](ast::CallSubquery& c) { decode_nested(c.body->clauses, codecs); },
                 // Both halves of one query read the property alike, so the right half is decoded too.
                 [&](ast::UnionClause& c) { decode_nested(c.query->clauses, codecs); },
                 [](auto&) {},
             },
             clause.form);
}

}  // namespace

// Fails only on the stored type, which must be spelled exactly "int", "float" or "str".
std::expected<ValueCodec, ValueCodecError> ValueCodec::prefix(std::string property, std::string prefix,
                                                              std::string_view stored_type) {
  const std::optional<StoredType> type = stored_type_named(stored_type);
  if (!type) {
    return std::unexpected(ValueCodecError{fmt::format("stored type \"{}\" invalid (int | float | str)", stored_type)});
  }
  return ValueCodec(std::move(property), PrefixCodec{std::move(prefix), *type});
}

std::expected<ValueCodec, ValueCodecError> ValueCodec::map(std::string property,
                                                           std::vector<std::pair<std::string, Value>> table) {
  MapCodec codec;
  for (auto& [text, value] : table) {
    // Both directions must be free of duplicates. The entries ("a", 1) and ("b", 1) clash in
    // `reverse`; ("a", 1) and ("a", 2) clash in `forward`. A clash abandons the half-filled codec,
    // so it doesn't matter that one map may already hold the entry.
    if (!codec.reverse.try_emplace(value, text).second || !codec.forward.try_emplace(text, value).second) {
      return std::unexpected(ValueCodecError{fmt::format(
          "map is not one-to-one: \"{}\" shares its text or its value with another entry, so encoding would be "
          "ambiguous",
          text)});
    }
  }
  return ValueCodec(std::move(property), std::move(codec));
}

std::expected<ValueCodec, ValueCodecError> ValueCodec::regex(
    std::string property, std::string_view match, std::string decode,
    std::optional<std::pair<std::string_view, std::string>> encode) {
  auto decode_match = compile("match", match);
  if (!decode_match) return std::unexpected(std::move(decode_match.error()));
  // Starts without an encode rule. If none is given the codec can only decode, and encode_value
  // returns nothing for it.
  RegexCodec codec{RegexRule{std::move(*decode_match), std::move(decode)}, std::nullopt};
  if (encode) {
    auto encode_match = compile("encode.match", encode->first);
    if (!encode_match) return std::unexpected(std::move(encode_match.error()));
    codec.encode = RegexRule{std::move(*encode_match), std::move(encode->second)};
  }
  return ValueCodec(std::move(property), std::move(codec));
}

// Nothing means the codec doesn't apply: the value is not a string, or its text doesn't fit the
// prefix, table or pattern. That is not an error, and callers here keep the original value.
std::optional<Value> decode_value(const ValueCodec& codec, const Value& value) {
  if (!value.is(Kind::String)) return std::nullopt;
  const std::string_view text = value.as_string();
  return std::visit(Overloaded{
                        [&](const PrefixCodec& c) { return decode_prefix(c, text); },
                        [&](const MapCodec& c) -> std::optional<Value> {
                          const auto found = c.forward.find(std::string(text));
                          if (found == c.forward.end()) return std::nullopt;
                          return found->second;
                        },
                        [&](const RegexCodec& c) { return expand_to_value(c.decode, text); },
                    },
                    codec.kind());
}

// The counterpart of decode_value: an Int codec with the prefix "user_" turns 42 into "user_42".
// Nothing is returned when the codec has no text for the value.
std::optional<Value> encode_value(const ValueCodec& codec, const Value& value) {
  return std::visit(Overloaded{
                        [&](const PrefixCodec& c) -> std::optional<Value> {
                          auto text = stored_text(c.stored_type, value);
                          if (!text) return std::nullopt;
                          return Value::string(c.prefix + *text);
                        },
                        [&](const MapCodec& c) -> std::optional<Value> {
                          const auto found = c.reverse.find(value);
                          if (found == c.reverse.end()) return std::nullopt;
                          return Value::string(found->second);
                        },
                        [&](const RegexCodec& c) -> std::optional<Value> {
                          // Encoding runs a rule of its own, not the decode rule backwards, and
                          // accepts only strings.
                          if (!c.encode || !value.is(Kind::String)) return std::nullopt;
                          return expand_to_value(*c.encode, value.as_string());
                        },
                    },
                    codec.kind());
}

std::optional<std::string> full_match_expand(const re2::RE2& regex, std::string_view text, std::string_view replace) {
  // One slot more than there are groups, because slot 0 holds the whole match. group_index relies
  // on this size for its highest index.
  std::vector<re2::StringPiece> groups(static_cast<std::size_t>(regex.NumberOfCapturingGroups()) + 1);
  // The search is unanchored and the span is checked afterwards. For the pattern a|ab and the text
  // "ab" the match is "a", which is too short, so the result is nothing. Anchoring both ends would
  // let the second alternative match and change which texts are accepted.
  if (!regex.Match(text, 0, text.size(), re2::RE2::UNANCHORED, groups.data(), static_cast<int>(groups.size()))) {
    return std::nullopt;
  }
  // Leftmost-first: a shorter leftmost match fails even where another alternative spans the text.
  if (groups[0].data() != text.data() || groups[0].size() != text.size()) return std::nullopt;
  return TemplateExpansion(regex, groups).expand(replace);
}

// Stores the addresses of the span's elements, so they must neither move nor be destroyed while
// the lookup is in use. When two codecs name the same property, the later one wins.
CodecsByProperty codecs_by_property(std::span<const ValueCodec> codecs) {
  CodecsByProperty by_property;
  for (const ValueCodec& codec : codecs) by_property[codec.property()] = &codec;
  return by_property;
}

// Call it once per query, since decoding can apply twice: with a Str codec whose prefix is "a",
// "aab" becomes "ab" and, on a second pass, "b".
void decode_clauses(std::vector<ast::Clause>& clauses, const CodecsByProperty& codecs) {
  for (ast::Clause& clause : clauses) decode_clause(clause, codecs);
}

std::vector<std::optional<ValueCodec>> result_column_codecs(const std::vector<ast::Clause>& clauses,
                                                            const CodecsByProperty& codecs) {
  // Takes the last RETURN at this level only; one inside a CALL body is not looked at. Without any
  // RETURN the result is an empty list.
  const auto last = std::ranges::find_if(clauses.rbegin(), clauses.rend(), [](const ast::Clause& clause) {
    return std::holds_alternative<ast::ReturnClause>(clause.form);
  });
  if (last == clauses.rend()) return {};
  std::vector<std::optional<ValueCodec>> columns;
  for (const ast::ReturnItem& item : std::get<ast::ReturnClause>(last->form).items) {
    const ValueCodec* codec = access_codec(codecs, item.expression);
    // Each returned item adds exactly one entry, empty where no codec applies, so indexes match
    // the columns. The codec is copied, so the result doesn't depend on the lifetime of the
    // lookup's codecs.
    columns.push_back(codec == nullptr ? std::nullopt : std::optional<ValueCodec>(*codec));
  }
  return columns;
}

}  // namespace ombrel::graph::languages::cypher
