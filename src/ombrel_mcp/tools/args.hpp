#pragma once
// The argument records of the graph tools, with their readers, input schemas and the tools'
// descriptions.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/schema.hpp"
#include "common/json/value.hpp"

namespace ombrel_mcp::tools {

// A JSON object argument, kept as sent.
struct JsonObjectArg {
  common::json::Value object;
};

struct ReadCypherArgs {
  static constexpr std::string_view kTypeName = "ReadCypherArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::string query;
  std::optional<JsonObjectArg> params;
  std::optional<std::uint64_t> timeout_ms;
};

struct CypherArgs {
  static constexpr std::string_view kTypeName = "CypherArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::string query;
  std::optional<JsonObjectArg> params;
  std::optional<std::uint64_t> timeout_ms;
  std::optional<std::vector<std::string>> write_scope;
  std::optional<std::string> git_sha;
  std::optional<std::string> modified_by;
};

// `true` for everything, or the names to look at; written untagged.
struct DetailSelection {
  std::variant<bool, std::vector<std::string>> selection;
};

struct OverviewArgs {
  static constexpr std::string_view kTypeName = "OverviewArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::optional<std::vector<std::string>> types;
  std::optional<DetailSelection> connections;
  std::optional<DetailSelection> cypher;
};

struct SaveGraphArgs {
  static constexpr std::string_view kTypeName = "SaveGraphArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::optional<bool> force;
};

struct LoadGraphArgs {
  static constexpr std::string_view kTypeName = "LoadGraphArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::string path;
};

// The storage of a created graph: "memory", "mapped" or "disk".
enum class StorageArg : std::uint8_t { kMemory, kMapped, kDisk };

struct CreateGraphArgs {
  static constexpr std::string_view kTypeName = "CreateGraphArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::string path;
  std::optional<StorageArg> storage;
};

struct SaveGraphAsArgs {
  static constexpr std::string_view kTypeName = "SaveGraphAsArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  std::string path;
};

struct ReloadGraphArgs {
  static constexpr std::string_view kTypeName = "ReloadGraphArgs";
  static common::json::Value json_schema(common::json::SchemaContext& context);

  bool discard_unsaved = false;  // null is refused, not read as false
};

// Readers: an object; null is absent for optional fields. The query, overview and reload records refuse a
// member they do not declare, so that a misspelt or invented option ("limit") is not dropped
// unseen; the others skip one.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, JsonObjectArg& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ReadCypherArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, CypherArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, DetailSelection& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, OverviewArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, SaveGraphArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, LoadGraphArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, StorageArg& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, CreateGraphArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, SaveGraphAsArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ReloadGraphArgs& out);

// The tools' descriptions; the read-only cypher_query's says whether a CSV side server serves
// FORMAT CSV results.
std::string read_cypher_description(bool csv_served);
extern const std::string_view kCypherDescriptionWritable;
extern const std::string_view kGraphOverviewDescription;
extern const std::string_view kSaveGraphDescriptionWritable;
extern const std::string_view kSaveGraphDescriptionReadOnly;
extern const std::string_view kLoadGraphDescription;
extern const std::string_view kCreateGraphDescription;
extern const std::string_view kSaveGraphAsDescription;
extern const std::string_view kReloadGraphDescription;

// `description` followed by the sentence naming the operator's pinned write scope.
std::string with_pinned_scope(std::string_view description, const std::vector<std::string>& pinned);

}  // namespace ombrel_mcp::tools
