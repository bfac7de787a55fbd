#pragma once
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "ombrel/datatypes/value.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/languages/cypher/ast/clause.hpp"

namespace re2 {
class RE2;  // held through shared pointers only
}  // namespace re2

// Per-property translation between the text users write and read and the value the graph
// stores (TRK-42 for the stored integer 42): decoding of query literals before planning and
// encoding of result values. Codecs are immutable once made and may be shared by threads.
namespace ombrel::graph::languages::cypher {

enum class StoredType { Int, Float, Str };

// The user-facing text is the prefix followed by the stored value's text.
struct PrefixCodec {
  std::string prefix;
  StoredType stored_type = StoredType::Int;
};

// A one-to-one table between user-facing texts and stored values.
struct MapCodec {
  std::unordered_map<std::string, datatypes::Value> forward;
  std::unordered_map<datatypes::Value, std::string, datatypes::ValueHash> reverse;
};

// A compiled expression and the template that a full match of it expands.
struct RegexRule {
  std::shared_ptr<const re2::RE2> match;
  std::string replace;
};

// `decode` turns a user-facing text into the stored text; `encode`, when present, the reverse.
struct RegexCodec {
  RegexRule decode;
  std::optional<RegexRule> encode;
};

using CodecKind = std::variant<PrefixCodec, MapCodec, RegexCodec>;

// Why a codec could not be made: "regex" names the rejected expression and the engine's reason.
struct ValueCodecError {
  std::string message;
};

// One well-formed codec. The factories are the only way to make one, so decoding and encoding
// never meet a malformed codec.
class ValueCodec {
 public:
  // A prefix codec; `stored_type` is "int", "float" or "str", else "stored type {} invalid
  // (int | float | str)" with the text quoted.
  [[nodiscard]] static std::expected<ValueCodec, ValueCodecError> prefix(std::string property, std::string prefix,
                                                                        std::string_view stored_type);
  // A table codec; two entries with one text or with equal values fail with "map is not
  // one-to-one: ..." naming the text.
  [[nodiscard]] static std::expected<ValueCodec, ValueCodecError> map(
      std::string property, std::vector<std::pair<std::string, datatypes::Value>> table);
  // A regex codec with its optional encode rule (expression, template); an expression RE2
  // does not compile fails with "{role} {pattern quoted} is not a valid regex: {reason}".
  [[nodiscard]] static std::expected<ValueCodec, ValueCodecError> regex(
      std::string property, std::string_view match, std::string decode,
      std::optional<std::pair<std::string_view, std::string>> encode);

  const std::string& property() const { return property_; }
  const CodecKind& kind() const { return kind_; }

 private:
  ValueCodec(std::string property, CodecKind kind) : property_(std::move(property)), kind_(std::move(kind)) {}
  std::string property_;
  CodecKind kind_;
};

// The stored form of a user-facing literal; nothing when it does not decode (only Strings do).
std::optional<datatypes::Value> decode_value(const ValueCodec& codec, const datatypes::Value& value);
// The user-facing form of a stored value; nothing when the value does not fit the codec.
std::optional<datatypes::Value> encode_value(const ValueCodec& codec, const datatypes::Value& value);

// `replace` expanded with the captures of `regex` when its leftmost match spans all of `text`;
// else nothing. $n, ${n}, $name and ${name} give a group (nothing for a group that does not
// exist or did not take part), $$ a dollar sign; an unbraced name runs over letters, digits
// and underscores.
std::optional<std::string> full_match_expand(const re2::RE2& regex, std::string_view text, std::string_view replace);

// Codecs by the property they apply to; the later of two codecs for one property wins.
// Borrows from the list, which must outlive the map.
using CodecsByProperty = std::unordered_map<std::string, const ValueCodec*>;
CodecsByProperty codecs_by_property(std::span<const ValueCodec> codecs);

// Rewrites in place the literals that are compared with, tested against or stored into a
// property with a codec: inline MATCH tests, = and <> comparisons and IN lists of MATCH, WHERE
// and WITH predicates, CREATE and MERGE node properties and SET assignments, in CALL { } bodies
// and the following queries of UNION too. A literal that does not decode, and every parameter,
// stays as written. Never fails.
void decode_clauses(std::vector<ast::Clause>& clauses, const CodecsByProperty& codecs);

// One entry per item of the last top-level RETURN: the codec of the property a plain property
// access reads, else none. Empty without a RETURN.
std::vector<std::optional<ValueCodec>> result_column_codecs(const std::vector<ast::Clause>& clauses,
                                                            const CodecsByProperty& codecs);

}  // namespace ombrel::graph::languages::cypher
