#pragma once
// The revision request of the activation tools: a count of release tags, or explicit revisions.
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "common/json/reader.hpp"
#include "common/json/schema.hpp"

namespace vireo::server::workspace {

// The newest `count` stable release tags of the dominant tag family, plus HEAD.
struct RevsCount {
  std::uint64_t count = 0;
  friend bool operator==(const RevsCount&, const RevsCount&) = default;
};

// Explicit git revision specifications, used verbatim.
struct RevsList {
  std::vector<std::string> revisions;
  friend bool operator==(const RevsList&, const RevsList&) = default;
};

using RevsRequest = std::variant<RevsCount, RevsList>;

// A non-negative integer is a count, an array of strings a list; anything else fails with
// "data did not match any variant of untagged enum RevsRequest".
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, RevsRequest& out);

// The schema definition "RevsRequest": an "anyOf" of the two forms, each titled and described.
extern const common::json::SchemaDefinition kRevsRequestDefinition;

}  // namespace vireo::server::workspace
