#pragma once
// The argument records of the built-in tools, their readers and their input schemas.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "common/json/reader.hpp"
#include "common/json/value.hpp"
#include "vireo/server/workspace/revs_request.hpp"

namespace vireo::server::server {

struct PingArgs {
  std::optional<std::string> message;
};

struct ReadSourceArgs {
  std::string file_path;
  std::optional<std::uint64_t> start_line;
  std::optional<std::uint64_t> end_line;
  std::optional<std::string> grep;
  std::optional<std::uint64_t> grep_context;
  std::optional<std::uint64_t> max_matches;
  std::optional<std::uint64_t> max_chars;
  std::optional<std::string> rev;
};

// A cap that tells a missing member from an explicit null (which asks for no cap).
struct MaxResults {
  enum class State : std::uint8_t { kAbsent, kNull, kNumber };
  State state = State::kAbsent;
  std::uint64_t number = 0;
};

struct GrepArgs {
  std::string pattern;
  std::optional<std::string> glob;
  std::uint64_t context = 0;
  MaxResults max_results;
  bool case_insensitive = false;
};

struct ListSourceArgs {
  std::string path = ".";
  std::uint64_t depth = 1;
  std::optional<std::string> glob;
  bool dirs_only = false;
};

struct RepoManagementArgs {
  std::optional<std::string> name;
  bool delete_repo = false;  // the member "delete"
  bool update = false;
  bool force_rebuild = false;
  std::optional<workspace::RevsRequest> revs;
};

// Readers: an object whose unknown members are skipped; null is absent for optional fields.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, PingArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ReadSourceArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, MaxResults& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, GrepArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, ListSourceArgs& out);
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, RepoManagementArgs& out);

// A tool's input schema, shared by every descriptor, or the internal error
// "Invalid input schema for `{record}`: {reason}".
using InputSchema = std::expected<std::shared_ptr<const common::json::Value>, std::string>;

// Each is generated once per process.
const InputSchema& ping_input_schema();
const InputSchema& read_source_input_schema();
const InputSchema& grep_input_schema();
const InputSchema& list_source_input_schema();
const InputSchema& repo_management_input_schema();

// How many input schemas this process has generated so far.
std::size_t input_schema_generations();

// `document` checked for a root "type" "object" and stripped of its root "title" and
// "description"; `record` names the argument record in the error.
InputSchema input_schema_of(std::string_view record, common::json::Value document);

}  // namespace vireo::server::server
