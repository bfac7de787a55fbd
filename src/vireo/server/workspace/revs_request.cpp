/*
 * Decodes a revision request from JSON and describes the accepted forms as a schema. Reading takes
 * in one whole JSON value, tries it as a count and then as a list, and screens the list's strings
 * before storing the result. The schema offers the same two forms in the same order, so a change
 * to what revs_of accepts needs a matching change in revs_request_schema.
 */
#include "vireo/server/workspace/revs_request.hpp"

#include <utility>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"

namespace vireo::server::workspace {
namespace {

using common::json::SchemaContext;
using common::json::Value;
using common::json::with_keyword;

constexpr std::string_view kCountDescription =
    "Last N stable release tags of the dominant tag family, ordered oldest to newest, with HEAD appended. "
    "Tags are classified into a prefix, a version and a pre-release flag and grouped by prefix; the family "
    "with the most stable tags wins. Pre-releases (rc, alpha, beta, dev, pre, preview) and non-version tags "
    "are excluded.";
constexpr std::string_view kListDescription = "Explicit git revspecs (tags, branches, or SHAs), used as given.";
constexpr std::string_view kRequestDescription =
    "Which revisions to load: a JSON integer maps to `Count` and a JSON array of strings to `List`, so the "
    "tool argument accepts an integer or a list of strings. Resolution happens at activation time.";

Value described(Value schema, std::string_view title, std::string_view description) {
  schema = with_keyword(std::move(schema), "title", Value::string(std::string(title)));
  return with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

// The result has the shape {"anyOf": [Count, List], "description": ...}. The outer object has no
// title, only its two branches do.
Value revs_request_schema(SchemaContext& c) {
  Value count = described(c.integer("uint", common::json::Sign::kUnsigned), "Count", kCountDescription);
  Value list = described(c.list(c.string()), "List", kListDescription);
  Value any_of = Value::object({{"anyOf", Value::array({std::move(count), std::move(list)})}});
  return with_keyword(std::move(any_of), "description", Value::string(std::string(kRequestDescription)));
}

// Tells the forms apart by JSON type alone: 3 becomes a count, ["main"] a list, and "main" or -1
// neither. One element that is not a string rejects the whole array. An empty array passes here
// and is turned down later by resolve_list.
std::optional<RevsRequest> revs_of(const Value& value) {
  if (auto count = value.as_u64()) return RevsCount{*count};
  const auto* elements = value.as_array();
  if (elements == nullptr) return std::nullopt;
  RevsList list;
  for (const auto& element : *elements) {
    const auto* text = element.as_string();
    if (text == nullptr) return std::nullopt;
    list.revisions.push_back(*text);
  }
  return list;
}

}  // namespace

const common::json::SchemaDefinition kRevsRequestDefinition{"RevsRequest", &revs_request_schema};

common::json::Status read_value(common::json::Reader& in, RevsRequest& out) {
  auto value = in.read_any();
  if (!value) return std::unexpected(std::move(value.error()));
  auto revs = revs_of(*value);
  if (!revs) return std::unexpected(common::json::untagged_mismatch("RevsRequest"));
  if (const auto* list = std::get_if<RevsList>(&*revs)) {
    for (const auto& revision : list->revisions) {
      // The strings end up as git arguments, where a NUL byte would cut the text short. A count
      // carries no text and skips this check.
      if (auto refused = common::json::refuse_nul({{"revs", revision}}); !refused) return refused;
    }
  }
  // Assigned only after every check has passed, so a failed read leaves `out` untouched.
  out = std::move(*revs);
  return {};
}

}  // namespace vireo::server::workspace
