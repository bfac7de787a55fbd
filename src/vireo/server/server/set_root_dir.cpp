/*
 * Implements the tool that rebinds the active source root, from its published schema and argument
 * decoding to the swap itself. A call is decoded by read_value and then run by set_root_dir, which
 * checks for re-entry, takes the root-swap lock, swaps, and records who chose the root. The schema
 * and the decoder describe the same arguments and must be changed together.
 */
#include "vireo/server/server/set_root_dir.hpp"

#include <mutex>
#include <shared_mutex>
#include <utility>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "vireo/server/workspace/activation_hook.hpp"
#include "vireo/tooling/typed_tool.hpp"

namespace vireo::server::server {
namespace {

using common::json::ObjectSchema;
using common::json::OtherMembers;
using common::json::SchemaContext;
using common::json::Value;

// Also passed to the re-entry refusal and to swap_root, so both know which tool the call came
// from.
constexpr std::string_view kToolName = "set_root_dir";

constexpr std::string_view kDescription =
    "Swap the active source root (local-workspace mode only). Pass `path` to a directory; the framework "
    "canonicalises it, rebinds the source tools (`read_source`, `grep`, `list_source`), and fires the post-activate "
    "hook so any downstream graph rebuilds against the new root. Pass `revs` (an integer N, or a list of git "
    "revspecs) to load multiple revisions of the root into one graph \u2014 N loads the newest N stable release "
    "tags of the dominant tag family plus HEAD (prereleases and unrelated tag families skipped); requires the root "
    "to be a git repo. Inventory persists across swaps; SHA-gating skips rebuilds when the same root is re-bound "
    "with no content changes.";

constexpr std::string_view kPathDescription = "Absolute or relative path to bind as the new source root.";

constexpr std::string_view kRevsDescription =
    "Optionally load multiple git revisions of the new root into one\n"
    "graph. An integer N loads the newest N stable release tags of the\n"
    "repo's dominant tag family plus HEAD (prereleases like rc/dev and\n"
    "unrelated tag families are skipped); a list of strings uses those\n"
    "git revspecs (tags, branches, or SHAs) verbatim. Requires the root\n"
    "to be a git repo. Omit for the default single-revision (working\n"
    "tree) activation.";

Value with_description(Value schema, std::string_view description) {
  return common::json::with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

}  // namespace

// Ignores other members, as the decoder does. "revs" is wrapped as nullable because a client may
// send null for an argument it leaves out, and its shape is referenced as a shared definition
// instead of being spelled out here.
Value SetRootDirArgs::json_schema(SchemaContext& context) {
  return ObjectSchema(OtherMembers::kIgnored)
      .required("path", with_description(SchemaContext::string(), kPathDescription))
      .member("revs", with_description(common::json::nullable(context.reference(workspace::kRevsRequestDefinition)),
                                kRevsDescription))
      .build();
}

common::json::Status read_value(common::json::Reader& in, SetRootDirArgs& out) {
  auto read = common::json::Fields(SetRootDirArgs::kTypeName)
                  .object_only()
                  .required("path", out.path)
                  .optional("revs", out.revs)
                  .read(in);
  if (!read) return read;
  // Runs only once the members have been read, so a missing or mistyped path is reported first. A
  // NUL inside the path is refused because system calls taking C strings would stop at it: "/a\0b"
  // would be opened as "/a".
  return common::json::refuse_nul({{"path", out.path}});
}

std::expected<std::string, std::string> set_root_dir(const workspace::Workspace& workspace,
                                                     const SetRootDirArgs& args) {
  // A hook runs while its activation holds the workspace locks: refuse before taking any.
  if (workspace::in_activation_hook()) return std::unexpected(workspace::reentrancy_refusal(kToolName));
  // Held until the function returns, so it covers both the swap and the origin update. Whoever
  // takes this lock exclusively cannot run between the two and see the new root with the old
  // origin. Being shared, it does not keep out other shared holders.
  std::shared_lock swap(workspace.root_swap_lock());
  auto swapped = workspace.swap_root(kToolName, args.path, args.revs);
  // A failed swap leaves the recorded origin as it was.
  if (swapped) workspace.set_root_origin(workspace::RootOrigin::kOperator);
  return swapped;
}

void register_set_root_dir(tooling::TypedRoutes& server, workspace::Workspace workspace) {
  // The workspace is moved into the handler, which keeps it for as long as the route exists.
  server.register_typed_route<SetRootDirArgs>(
      kToolName, kDescription,
      [workspace = std::move(workspace)](const SetRootDirArgs& args) { return set_root_dir(workspace, args); });
}

}  // namespace vireo::server::server
