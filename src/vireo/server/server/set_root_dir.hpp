#pragma once
// The local-workspace tool `set_root_dir`: swaps the active source root.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json/reader.hpp"
#include "common/json/schema.hpp"
#include "vireo/server/workspace/revs_request.hpp"
#include "vireo/server/workspace/workspace.hpp"

namespace vireo::tooling {
class TypedRoutes;
}

namespace vireo::server::server {

struct SetRootDirArgs {
  static constexpr std::string_view kTypeName = "SetRootDirArgs";
  std::string path;  // required in arguments; empty for a call without any
  std::optional<workspace::RevsRequest> revs;

  // Its object schema; unknown members are ignored.
  static common::json::Value json_schema(common::json::SchemaContext& context);
};

// An object whose unknown members are skipped; `path` must be present, `revs` null is absent.
[[nodiscard]] common::json::Status read_value(common::json::Reader& in, SetRootDirArgs& out);

// The tool's body: binds `args.path` through `swap_root` under the root-swap lock (shared) and
// makes the operator the root's origin on success; refuses at once inside an activation hook.
[[nodiscard]] std::expected<std::string, std::string> set_root_dir(const workspace::Workspace& workspace,
                                                                   const SetRootDirArgs& args);

// Registers `set_root_dir` on `server`, holding `workspace`.
void register_set_root_dir(tooling::TypedRoutes& server, workspace::Workspace workspace);

}  // namespace vireo::server::server
