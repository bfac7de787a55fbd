/*
 * Builds the value codecs from the manifest's JSON and refuses faulty entries with messages that
 * name the entry and key. boot_value_codecs walks the list and hands each entry to from_manifest,
 * which reads `property` and `kind` and passes on to the prefix, map or regex builder. Each
 * builder does its own checks first and calls the ValueCodec factory last, through built_codec.
 * The first error ends the walk, so the order of the checks decides which fault a user sees.
 */
#include "ombrel_mcp/boot/value_codecs.hpp"

#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>
#include <re2/re2.h>

#include "common/text/debug_text.hpp"
#include "ombrel/datatypes/value_hash.hpp"
#include "ombrel/graph/languages/cypher/value_codec.hpp"
#include "ombrel_mcp/boot/engine_value.hpp"

namespace ombrel_mcp::boot {
namespace value_codecs {
namespace {

using common::json::Value;
using common::text::debug_quoted;
namespace cypher = ombrel::graph::languages::cypher;
using CodecResult = std::expected<cypher::ValueCodec, BootError>;
using EncodeRule = std::optional<std::pair<std::string_view, std::string>>;

// "value_codecs[{index}]" followed by `rest`.
std::unexpected<BootError> entry_refusal(std::size_t index, std::string_view rest) {
  // `rest` brings its own separator, because some messages go on with a key and others with a
  // phrase: index 2 gives "value_codecs[2].kind is required ..." or "value_codecs[2] must be a
  // mapping".
  return std::unexpected(BootError::msg(fmt::format("value_codecs[{}]{}", index, rest)));
}

// Null covers both a missing key and a value that is not a text, so callers report the two alike.
// The pointer borrows from `mapping`.
const std::string* text_member(const Value& mapping, std::string_view key) {
  const Value* value = mapping.find(key);
  return value != nullptr ? value->as_string() : nullptr;
}

// RE2's reason when `pattern` does not compile, compiled as the codec itself compiles it.
std::optional<std::string> regex_fault(std::string_view pattern) {
  re2::RE2::Options options;
  // RE2 logs compile errors by default; here the reason travels in the returned error instead.
  options.set_log_errors(false);
  const re2::RE2 regex(pattern, options);
  if (regex.ok()) return std::nullopt;
  return regex.error();
}

// The factories refuse only faults the checks here have already reported in their own words.
CodecResult built_codec(std::size_t index, std::expected<cypher::ValueCodec, cypher::ValueCodecError> codec) {
  // Reaching this refusal means that a check above and its factory disagree about what is valid,
  // hence the "internal error" wording.
  if (!codec) return entry_refusal(index, ": internal error: " + codec.error().message);
  return std::move(*codec);
}

CodecResult prefix_codec(const Value& entry, std::size_t index, std::string property) {
  const std::string* prefix = text_member(entry, "prefix");
  if (prefix == nullptr) return entry_refusal(index, " (prefix) requires `prefix` (string)");
  std::string_view stored_type = "int";  // also when the member is not a text
  if (const std::string* named = text_member(entry, "stored_type")) {
    // The comparison is exact and case-sensitive, so "Int" is refused, while a number such as 7
    // never gets here and leaves the default "int".
    if (*named != "int" && *named != "float" && *named != "str") {
      return entry_refusal(index, fmt::format(".stored_type = {} invalid (int | float | str)", debug_quoted(*named)));
    }
    // The view points into `entry`, not into a local, so it still holds when the factory is called
    // below.
    stored_type = *named;
  }
  return built_codec(index, cypher::ValueCodec::prefix(std::move(property), *prefix, stored_type));
}

// Values compare as graph values, so the integer 1 and the float 1.0 are two values.
CodecResult map_codec(const Value& entry, std::size_t index, std::string property) {
  const Value* found = entry.find("map");
  if (found == nullptr || found->as_object() == nullptr) {
    return entry_refusal(index, " (map) requires `map` (mapping of string → value)");
  }
  // Kept in a named local because the loop reads references into it. The table's order, and which
  // fault is reported first, follow this value and not `found`.
  const Value map = found->sorted();
  std::vector<std::pair<std::string, ombrel::datatypes::Value>> table;
  std::unordered_set<ombrel::datatypes::Value, ombrel::datatypes::ValueHash> stored;
  for (const auto& [key, json] : *map.as_object()) {
    auto value = engine_value_of(json);
    if (!value) return entry_refusal(index, fmt::format(".map {}: {}", debug_quoted(key), value.error()));
    // Encoding looks a key up by its value, so each value may occur once: {"a": 1, "b": 1} is
    // refused at the second key, while {"a": 1, "b": 2} passes. The set takes a copy, which leaves
    // `value` free to be moved into the table below.
    if (!stored.insert(*value).second) {
      return entry_refusal(index,
                           ".map is not bijective — two keys map to the same value, so the result-side encode would "
                           "be ambiguous");
    }
    table.emplace_back(key, std::move(*value));
  }
  return built_codec(index, cypher::ValueCodec::map(std::move(property), std::move(table)));
}

// The result-side rule of a regex codec; none when `encode` is absent or null. Borrows from
// `entry`.
std::expected<EncodeRule, BootError> encode_rule(const Value& entry, std::size_t index) {
  // An explicit null counts as no rule, the same as a missing key; any other value that is not a
  // mapping is refused.
  const Value* encode = entry.find("encode");
  if (encode == nullptr || encode->is_null()) return std::nullopt;
  if (encode->as_object() == nullptr) return entry_refusal(index, ".encode must be a mapping {match, replace}");
  const std::string* match = text_member(*encode, "match");
  if (match == nullptr) return entry_refusal(index, ".encode.match (regex) is required");
  const std::string* replace = text_member(*encode, "replace");
  if (replace == nullptr) return entry_refusal(index, ".encode.replace (template) is required");
  // Compiled only after `replace` is known to be present, so an entry with both faults reports the
  // missing template first. regex_codec checks its own pair the other way round.
  if (auto fault = regex_fault(*match)) {
    return std::unexpected(BootError::msg(std::move(*fault))
                               .context(fmt::format("value_codecs[{}].encode.match {} is not valid", index,
                                                    debug_quoted(*match))));
  }
  // The pattern stays a view into `entry` while the template is copied, so the rule must be used
  // before `entry` goes away.
  return std::pair{std::string_view(*match), *replace};
}

// A bad `match` is reported before a missing `decode`, so it is compiled here first.
CodecResult regex_codec(const Value& entry, std::size_t index, std::string property) {
  const std::string* match = text_member(entry, "match");
  if (match == nullptr) return entry_refusal(index, " (regex) requires `match` (regex string)");
  if (auto fault = regex_fault(*match)) {
    return std::unexpected(BootError::msg(std::move(*fault))
                               .context(fmt::format("value_codecs[{}].match {} is not a valid regex", index,
                                                    debug_quoted(*match))));
  }
  const std::string* decode = text_member(entry, "decode");
  if (decode == nullptr) return entry_refusal(index, " (regex) requires `decode` (replacement template)");
  // The encode rule is checked last, after `match` and `decode` have passed.
  auto encode = encode_rule(entry, index);
  if (!encode) return std::unexpected(std::move(encode.error()));
  return built_codec(index, cypher::ValueCodec::regex(std::move(property), *match, *decode, std::move(*encode)));
}

}  // namespace

// `property` is checked before `kind`, so an entry lacking both reports the property. Keys that
// the chosen kind does not ask for are passed over without a message. The kind is matched exactly,
// so "Prefix" is refused as unsupported.
CodecResult from_manifest(const Value& entry, std::size_t index) {
  if (entry.as_object() == nullptr) return entry_refusal(index, " must be a mapping");
  const std::string* property = text_member(entry, "property");
  if (property == nullptr) return entry_refusal(index, ".property (string) is required");
  const std::string* kind = text_member(entry, "kind");
  if (kind == nullptr) return entry_refusal(index, ".kind is required (prefix | map | regex)");
  if (*kind == "prefix") return prefix_codec(entry, index, *property);
  if (*kind == "map") return map_codec(entry, index, *property);
  if (*kind == "regex") return regex_codec(entry, index, *property);
  return entry_refusal(index, fmt::format(".kind = {} is not supported (prefix | map | regex)", debug_quoted(*kind)));
}

}  // namespace value_codecs

std::expected<std::optional<SharedValueCodecs>, BootError> boot_value_codecs(const common::json::Value* extensions) {
  constexpr std::string_view kParseFailed = "extensions.value_codecs parse failed";
  // Null `extensions` and a missing key both end as "none", not as an error.
  const common::json::Value* list = extensions != nullptr ? extensions->find("value_codecs") : nullptr;
  if (list == nullptr) return std::nullopt;
  const auto* entries = list->as_array();
  if (entries == nullptr) {
    return std::unexpected(
        BootError::msg("extensions.value_codecs must be a list of codec mappings").context(std::string(kParseFailed)));
  }
  std::vector<ombrel::graph::languages::cypher::ValueCodec> codecs;
  for (std::size_t index = 0; index < entries->size(); ++index) {
    auto codec = value_codecs::from_manifest((*entries)[index], index);
    // The context is added here once for every entry fault; the inner message already carries the
    // index. Codecs built so far are dropped with the local vector.
    if (!codec) return std::unexpected(codec.error().context(std::string(kParseFailed)));
    codecs.push_back(std::move(*codec));
  }
  // An empty list becomes "none", so a returned pointer always refers to at least one codec.
  if (codecs.empty()) return std::nullopt;
  return std::make_shared<const std::vector<ombrel::graph::languages::cypher::ValueCodec>>(std::move(codecs));
}

}  // namespace ombrel_mcp::boot
