/*
 * Defines the five built-in tools and puts their routes into a ToolRouter. A call reaches the
 * lambda made by decoding, which turns the JSON arguments into a typed record and hands it to the
 * tool's body, or answers with a protocol error. The source bodies fetch the current roots first
 * and answer with an explanatory text when there are none. Most bodies then rebuild the arguments
 * as JSON and pass them with the result text through the server's finish, so that the host's
 * decorator can add its footer. No state is kept here between calls.
 */
#include "vireo/server/server/builtin_tools.hpp"

#include <fmt/format.h>

#include <utility>
#include <variant>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/server/source/grep.hpp"
#include "vireo/server/source/list_source.hpp"
#include "vireo/server/source/read_source.hpp"

namespace vireo::server::server {
namespace {

using common::json::Value;
using ToolAnswer = std::expected<CallToolResult, protocol::ErrorObject>;

constexpr std::string_view kPingDescription =
    "Liveness probe \u2014 returns 'pong' (or echoes `message` if supplied). Use to confirm the server framework is "
    "wired correctly before relying on graph- or source-aware tools.";
constexpr std::string_view kReadSourceDescription =
    "Read a file from the configured source root(s). Pass `start_line`/`end_line` to slice, `grep` to filter to "
    "matching lines, `max_chars` to cap output. Pass `rev` (a tag, branch, or commit SHA) to read the file's "
    "content at that git revision via `git show` instead of the working tree \u2014 useful for comparing a file "
    "across releases (requires a git repo source root). Path traversal attempts are rejected. Available only when "
    "source roots are configured.";
// The default of 50 named here is the one grep_cap applies; change both together, or clients are
// told the wrong cap.
constexpr std::string_view kGrepDescription =
    "Search source files using an RE2 line search. `pattern` is a regex (RE2 syntax). `glob` filters file paths "
    "(e.g. \"*.py\"). `context` adds N surrounding lines per match. Set `case_insensitive=true` for "
    "case-insensitive matching. `max_results` caps total matches (default 50).";
// The depth wording matches the record's default of 1, so a call without arguments gives a flat
// listing of the root.
constexpr std::string_view kListSourceDescription =
    "List directory contents under the configured source root. `path` is resolved against the first source root "
    "(\".\" lists the root itself). `depth` controls recursion (1 = flat ls, 2+ = tree). `glob` filters entry "
    "names. `dirs_only=true` shows only directories.";
constexpr std::string_view kRepoManagementDescription =
    "Manage GitHub repos in the workspace. Pass `name='org/repo'` to clone (if missing) and activate it as the "
    "source root for read_source / grep / list_source. Pass `delete=true` to remove a repo. Pass `update=true` to "
    "fetch upstream changes for the active repo (rebuild auto-skipped when HEAD hasn't moved since the last build; "
    "set `force_rebuild=true` to bypass). Pass `revs` (an integer N, or a list of git revspecs) to load multiple "
    "revisions of the repo into one graph \u2014 N loads the newest N stable release tags of the dominant tag "
    "family plus HEAD (prereleases and unrelated tag families skipped); a revs request always rebuilds. Call with "
    "no arguments to list all known repos with their last-access counts. Idle repos auto-sweep on each call "
    "(default 7 days, configurable via --stale-after-days).";

// The call's arguments as `Args` (no arguments read as {}), or the -32602 decoding error.
template <class Args>
std::expected<Args, protocol::ErrorObject> decode_arguments(const std::optional<Value>& arguments) {
  // With an empty object in place of missing arguments, a record with only optional or defaulted
  // fields still decodes, so ping or list_source can be called with nothing.
  auto args = common::json::decode_value_as_written<Args>(arguments ? *arguments : Value::object());
  if (!args) {
    return std::unexpected(protocol::ErrorObject{
        protocol::kInvalidParams, "failed to deserialize parameters: " + args.error().description(), std::nullopt});
  }
  return std::move(*args);
}

// A handler that decodes the arguments into `Args` and runs `body` with them.
template <class Args>
ToolHandler decoding(ToolAnswer (*body)(const McpServer&, const Args&)) {
  // Only the function pointer is captured. The server comes from the call's context, so the
  // handler holds no reference to it and one handler can serve any server.
  return [body](const ToolCallContext& ctx) -> ToolAnswer {
    auto args = decode_arguments<Args>(ctx.arguments);
    if (!args) return std::unexpected(std::move(args.error()));
    // The record lives on this frame, so a body may use the reference only until it returns.
    return body(ctx.server, *args);
  };
}

// The server's current source roots; empty without a provider.
std::vector<std::string> current_roots(const McpServer& server) {
  // The provider is asked again on each call, so a root activated between two calls is seen by the
  // next one.
  const auto& provider = server.options().source_roots;
  return provider ? provider() : std::vector<std::string>();
}

CallToolResult no_source_root(const McpServer& server, std::string_view label) {
  // The missing root is reported as an ordinary text result rather than a protocol error, and it
  // carries no decorator footer.
  return CallToolResult::text(McpServer::no_source_root_message(server.options().source_root_notes, label));
}

// Adds `name` to the post-processing arguments when the call gave it.
void add_given(Value::Object& members, std::string_view name, const std::optional<std::uint64_t>& number) {
  // Only presence is tested, so a given 0 is still added while an absent number leaves no member
  // at all.
  if (number) members.emplace_back(std::string(name), Value::from_u64(*number));
}
void add_given(Value::Object& members, std::string_view name, const std::optional<std::string>& text) {
  // An empty string counts as given and is added.
  if (text) members.emplace_back(std::string(name), Value::string(*text));
}

// The arguments a read_source call gave, in key order.
Value given_read_arguments(const ReadSourceArgs& args) {
  // The order comes purely from the sequence of the statements below, since members are appended
  // as they come. A new argument has to be inserted at its alphabetical place.
  Value::Object members;
  add_given(members, "end_line", args.end_line);
  members.emplace_back("file_path", Value::string(args.file_path));
  add_given(members, "grep", args.grep);
  add_given(members, "grep_context", args.grep_context);
  add_given(members, "max_chars", args.max_chars);
  add_given(members, "max_matches", args.max_matches);
  add_given(members, "rev", args.rev);
  add_given(members, "start_line", args.start_line);
  return Value::object(std::move(members));
}

// Forwards without calling finish, because McpServer::ping already does so; a second call here
// would decorate the text twice.
ToolAnswer ping_body(const McpServer& server, const PingArgs& args) { return server.ping(args); }

ToolAnswer read_source_body(const McpServer& server, const ReadSourceArgs& args) {
  // The roots are taken once and held by value, so the emptiness check and the read work on the
  // same list.
  const std::vector<std::string> roots = current_roots(server);
  if (roots.empty()) return no_source_root(server, "Cannot read source");
  const source::ReadOpts options{.start_line = args.start_line,
                                 .end_line = args.end_line,
                                 .grep_context = args.grep_context,
                                 .max_matches = args.max_matches,
                                 .max_chars = args.max_chars,
                                 .grep = args.grep,
                                 .rev = args.rev};
  return CallToolResult::text(
      server.finish("read_source", given_read_arguments(args), source::read_source(args.file_path, roots, options)));
}

// The cap a grep call asks for: 50 when absent, none for an explicit null.
std::optional<std::uint64_t> grep_cap(const MaxResults& max_results) {
  // An absent cap gives 50 and a null gives an empty optional, while an explicit 0 comes back as
  // 0, which is not the same as no cap.
  switch (max_results.state) {
    case MaxResults::State::kAbsent:
      return 50;
    case MaxResults::State::kNull:
      return std::nullopt;
    case MaxResults::State::kNumber:
      // Leaves the switch for the return below, the one path on which the number field carries a
      // meaning.
      break;
  }
  return max_results.number;
}

ToolAnswer grep_body(const McpServer& server, const GrepArgs& args) {
  const std::vector<std::string> roots = current_roots(server);
  if (roots.empty()) return no_source_root(server, "Cannot grep");
  Value::Object members;
  // Room for every member up front: g++ 12 otherwise misreads the growth of the empty vector as
  // a write past its end.
  members.reserve(6);
  // The record holds plain values for these two, so they are listed even when the call left them
  // out: a call with just a pattern reports case_insensitive false and context 0.
  members.emplace_back("case_insensitive", Value::boolean(args.case_insensitive));
  members.emplace_back("context", Value::from_u64(args.context));
  add_given(members, "glob", args.glob);
  // Absent and null both leave max_results out, so the decorator cannot tell a default cap of 50
  // from no cap; the search itself does get the difference through grep_cap.
  if (args.max_results.state == MaxResults::State::kNumber) {
    members.emplace_back("max_results", Value::from_u64(args.max_results.number));
  }
  members.emplace_back("pattern", Value::string(args.pattern));
  const source::GrepOpts options{.max_results = grep_cap(args.max_results),
                                 .glob = args.glob,
                                 .context = args.context,
                                 .case_insensitive = args.case_insensitive};
  return CallToolResult::text(
      server.finish("grep", Value::object(std::move(members)), source::grep(roots, args.pattern, options)));
}

ToolAnswer list_source_body(const McpServer& server, const ListSourceArgs& args) {
  const std::vector<std::string> roots = current_roots(server);
  if (roots.empty()) return no_source_root(server, "Cannot list source");
  const source::Listing listing =
      source::list_source(roots, {.path = args.path, .depth = args.depth, .glob = args.glob, .dirs_only = args.dirs_only});
  // The listing itself decides whether its text gets a footer; with finish unset the text goes out
  // as it stands and no arguments are built.
  if (!listing.finish) return CallToolResult::text(listing.text);
  Value::Object members;
  members.emplace_back("depth", Value::from_u64(args.depth));
  members.emplace_back("dirs_only", Value::boolean(args.dirs_only));
  add_given(members, "glob", args.glob);
  members.emplace_back("path", Value::string(args.path));
  return CallToolResult::text(server.finish("list_source", Value::object(std::move(members)), listing.text));
}

// A count as an integer, a list as an array of strings.
Value revs_value(const workspace::RevsRequest& revs) {
  // A count of 3 becomes the number 3, and a list of two revisions an array of two strings in the
  // same order. Another alternative in the variant would need its own branch, as std::get throws
  // on a mismatch.
  if (const auto* count = std::get_if<workspace::RevsCount>(&revs)) return Value::from_u64(count->count);
  Value::Array revisions;
  for (const auto& revision : std::get<workspace::RevsList>(revs).revisions) {
    revisions.push_back(Value::string(revision));
  }
  return Value::array(std::move(revisions));
}

// The arguments a repo_management call gave, in the tool's own order: "name" and "revs" only
// when given.
Value given_repo_arguments(const RepoManagementArgs& args) {
  // Delete, update and force_rebuild are listed even when false, so a call without arguments
  // yields three members and a full one five.
  Value::Object members;
  members.reserve(5);
  add_given(members, "name", args.name);
  members.emplace_back("delete", Value::boolean(args.delete_repo));
  members.emplace_back("update", Value::boolean(args.update));
  members.emplace_back("force_rebuild", Value::boolean(args.force_rebuild));
  if (args.revs) members.emplace_back("revs", revs_value(*args.revs));
  return Value::object(std::move(members));
}

ToolAnswer repo_management_body(const McpServer& server, const RepoManagementArgs& args) {
  const auto& workspace = server.options().workspace;
  // Without a workspace the answer is plain text with no footer, and nothing else is done.
  if (!workspace) return CallToolResult::text("repo_management requires --workspace mode.");
  // The operation finishes before finish is called, so a footer that looks at the roots or the
  // workspace sees them as this call left them.
  std::string text =
      workspace->repo_management(args.name, args.delete_repo, args.update, args.force_rebuild, args.revs);
  return CallToolResult::text(server.finish("repo_management", given_repo_arguments(args), std::move(text)));
}

// One row of the registration table. The schema is a function pointer, so a schema is not asked
// for until the loop reaches its row.
struct Builtin {
  std::string_view name;
  std::string_view description;
  const InputSchema& (*schema)();
  ToolHandler handler;
};

}  // namespace

// Walks the table in order and stops at the first schema that holds an error. Routes added before
// that point stay in the router, so a caller should discard it on failure, as McpServer::create
// does with its whole server.
std::expected<void, std::string> add_builtin_tools(ToolRouter& router) {
  const Builtin builtins[] = {
      {"ping", kPingDescription, &ping_input_schema, decoding(&ping_body)},
      {"read_source", kReadSourceDescription, &read_source_input_schema, decoding(&read_source_body)},
      {"grep", kGrepDescription, &grep_input_schema, decoding(&grep_body)},
      {"list_source", kListSourceDescription, &list_source_input_schema, decoding(&list_source_body)},
      {"repo_management", kRepoManagementDescription, &repo_management_input_schema,
       decoding(&repo_management_body)},
  };
  for (const auto& builtin : builtins) {
    const InputSchema& schema = builtin.schema();
    if (!schema) return std::unexpected(schema.error());
    Tool tool;
    tool.name = std::string(builtin.name);
    tool.description = std::string(builtin.description);
    // The outer dereference yields the shared pointer, not the document, so the descriptor refers
    // to the schema generated once for the process.
    tool.input_schema = *schema;
    // The table is const, so the handler is copied while the freshly built tool is moved.
    router.add_route(ToolRoute{std::move(tool), builtin.handler});
  }
  return {};
}

}  // namespace vireo::server::server
