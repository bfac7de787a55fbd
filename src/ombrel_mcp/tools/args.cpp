/*
 * Gives the argument records of the graph tools their two halves, a JSON schema that describes the
 * arguments and a read_value that decodes them. The halves list the members separately, so a
 * member added, renamed or made required in one has to change in the other too. They also agree on
 * unknown members: a record whose schema is built with OtherMembers::kIgnored is read without
 * Unknown::kRefuse, the others with it. The rest is the prose that tells an agent how to use the
 * tools, part of it put together at run time from what the server serves and permits.
 */
#include "ombrel_mcp/tools/args.hpp"

#include <array>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "common/json/decode_as_written.hpp"

namespace ombrel_mcp::tools {
namespace {

using common::json::Fields;
using common::json::ObjectSchema;
using common::json::OtherMembers;
using common::json::SchemaContext;
using common::json::SchemaDefinition;
using common::json::Sign;
using common::json::Value;

// A name's index here is cast to StorageArg when a call is read, so the order must follow the
// values of the enumerators; reordering one side alone would silently select another storage mode.
constexpr std::array<std::string_view, 3> kStorageNames = {"memory", "mapped", "disk"};

// `schema` with its "description".
Value described(Value schema, std::string_view description) {
  return common::json::with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

// The null alternative is added first and the description last, so the description belongs to the
// whole member and not to one of its alternatives.
Value optional_of(Value schema, std::string_view description) {
  return described(common::json::nullable(std::move(schema)), description);
}

Value text_list() { return SchemaContext::list(SchemaContext::string()); }

// An object with any members of any type; the names of query parameters are up to the caller, so
// they cannot be listed in a schema.
Value object_type() { return Value::object({{"additionalProperties", Value::boolean(true)}, {"type", Value::string("object")}}); }

// Allows the same two shapes that the DetailSelection reader accepts, a boolean or a list of
// strings; a third shape has to be added in both places.
Value detail_selection_schema(SchemaContext&) {
  return Value::object({{"anyOf", Value::array({SchemaContext::boolean(), text_list()})}});
}
// A named definition because OverviewArgs refers to it twice, for `connections` and for `cypher`.
constexpr SchemaDefinition kDetailSelection{"DetailSelection", &detail_selection_schema};

// Built from the array that the reader also matches against, so the schema cannot offer a name
// that the reader does not know.
Value storage_arg_schema(SchemaContext&) { return common::json::string_enum(kStorageNames); }
constexpr SchemaDefinition kStorageArg{"StorageArg", &storage_arg_schema};

constexpr std::string_view kQueryText = "Cypher query string. Append `FORMAT CSV` for CSV-encoded output.";
// The line breaks in this text and the ones like it are part of the string and reach the client,
// whereas the tool descriptions further down run on as one line.
constexpr std::string_view kParamsText =
    "Values for the `$name` placeholders in `query`, as a JSON object —\n"
    "`{\"flag\": \"NO\", \"min\": 3}`. Both spellings bind from here: the inline\n"
    "property map (`MATCH (v:Vessel {flag: $flag})`) and the `WHERE` clause\n"
    "(`WHERE v.flag = $flag`). A parameter named in the query but absent\n"
    "here is an error, never an empty result. Accepts strings, numbers,\n"
    "booleans, null, and arrays/objects of those; a value is bound as data,\n"
    "so it can never be read as Cypher syntax.";
// The 180000 is plain text (3 x 60 x 1000 ms) and is not computed from a setting, so a change of
// the server's default has to be repeated here.
constexpr std::string_view kTimeoutText =
    "Deadline for this query, in milliseconds. Omit for the server default\n"
    "of 180000 (three minutes); pass `0` to run without a deadline. The\n"
    "default exists because a tool call has no cancel channel and one\n"
    "runaway read blocks every later call on this server, so a query that\n"
    "needs longer must say so explicitly.";
// The same scope rules are told again, in shorter form, in kCypherDescriptionWritable and
// with_pinned_scope; a change to how writes are judged has to reach all three, or the agent reads
// contradicting rules.
constexpr std::string_view kWriteScopeText =
    "Role-scoped write whitelist (write-enabled servers only) — so an agent\n"
    "can plan in its own types (`[\"Plan\",\"Task\"]`) without touching\n"
    "research-owned ones. When set, every **node** write (`CREATE`, `MERGE`,\n"
    "`SET`, `REMOVE`, `DELETE`, `DETACH DELETE`, node-type index/constraint\n"
    "DDL) is judged by the node's *stored* type — a pattern label cannot\n"
    "widen the scope — and a **relationship** write (edge `CREATE`,\n"
    "`DELETE r`, `SET r.p`, `REMOVE r.p`) is allowed only when at least one\n"
    "endpoint's stored type is in the list. Deleting a node in scope removes\n"
    "its relationships whatever they point at. An empty list denies every\n"
    "mutation. Ignored on read-only servers. When the server's operator has\n"
    "pinned a write scope (`--write-scope` / `extensions.write_scope`), this\n"
    "list is **intersected** with it: it can narrow the pinned scope, never\n"
    "widen it, and omitting it leaves the pinned scope in force.";
constexpr std::string_view kGitShaText =
    "Freshness provenance for this write (write-enabled servers only): the git\n"
    "commit SHA the agent is working against, stamped as `updated_at`'s\n"
    "companion on writes to `auto_timestamp` node/edge types — so a node can\n"
    "record \"describes the code as of sha X\". Optional; ignored on reads.";
constexpr std::string_view kModifiedByText =
    "Optional actor id stamped alongside `git_sha` (e.g. the agent/session\n"
    "name). Same gating as `git_sha`.";
// Quotes the "Nothing to save" reply, as both save_graph descriptions do, so a new wording of that
// reply concerns all three texts.
constexpr std::string_view kForceText =
    "Rewrite the file even when this server has nothing unsaved — e.g. to\n"
    "re-encode it with the running library version. Without it a save with\n"
    "nothing to write returns \"Nothing to save\" and leaves the file alone,\n"
    "so peers serving the same graph are not made to re-read it.";
constexpr std::string_view kLoadPathText =
    "Path to a `.omb` file (or disk-graph directory) to load as the new\n"
    "active graph, replacing the current one. Unsaved in-memory changes to\n"
    "the previous graph are discarded — call `save_graph` first to keep them.";
constexpr std::string_view kSaveAsPathText =
    "Path to save the active graph to; also becomes the new `save_graph`\n"
    "target.";

constexpr std::string_view kDiscardUnsavedText =
    "`true` throws away this server's unsaved in-memory changes and serves\n"
    "the file as it is on disk. Without it, a reload that would discard\n"
    "unsaved changes is refused instead: call `save_graph` first to keep\n"
    "them, or `save_graph_as` to keep them somewhere else. There is no merge:\n"
    "the in-memory version and the file are alternatives.";

// The members `query`, `params` and `timeout_ms` that both cypher_query records start with.
ObjectSchema cypher_schema_start() {
  ObjectSchema schema;
  // Only `query` is required; `params` and `timeout_ms` may be left out or given as null.
  schema.required("query", described(SchemaContext::string(), kQueryText))
      .member("params", optional_of(object_type(), kParamsText))
      .member("timeout_ms", optional_of(SchemaContext::integer("uint64", Sign::kUnsigned), kTimeoutText));
  // Handed back before build(), so that CypherArgs can still add its write members while
  // ReadCypherArgs builds it as it stands.
  return schema;
}

// A record of one required `path`.
Value path_schema(std::string_view description) {
  // Shared by load_graph and save_graph_as, whose records differ only in the description of the
  // path; a member added here would appear in both.
  return ObjectSchema(OtherMembers::kIgnored).required("path", described(SchemaContext::string(), description)).build();
}

}  // namespace

Value ReadCypherArgs::json_schema(SchemaContext&) { return cypher_schema_start().build(); }

// A superset of ReadCypherArgs: arguments that fit the read record also fit this one, but not the
// reverse, since `write_scope`, `git_sha` and `modified_by` are unknown members there and are
// refused.
Value CypherArgs::json_schema(SchemaContext&) {
  return cypher_schema_start()
      .member("write_scope", optional_of(text_list(), kWriteScopeText))
      .member("git_sha", optional_of(SchemaContext::string(), kGitShaText))
      .member("modified_by", optional_of(SchemaContext::string(), kModifiedByText))
      .build();
}

// No member is required, so `{}` is a complete call; it is the one that the tool description
// promises the inventory for.
Value OverviewArgs::json_schema(SchemaContext& context) {
  return ObjectSchema()
      .member("types", optional_of(text_list(), "Drill into specific node types (e.g. `[\"Person\", \"Document\"]`)."))
      .member("connections", optional_of(context.reference(kDetailSelection),
                                         "`true` for all connection types; or `[\"CALLS\"]` for a deep-dive."))
      .member("cypher", optional_of(context.reference(kDetailSelection),
                                    "`true` for the Cypher language reference; or `[\"MATCH\",\"WHERE\"]`."))
      .build();
}

Value SaveGraphArgs::json_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored).member("force", optional_of(SchemaContext::boolean(), kForceText)).build();
}

Value LoadGraphArgs::json_schema(SchemaContext&) { return path_schema(kLoadPathText); }

// The default storage mode is told only in the description; the schema carries no "default"
// keyword for it, unlike `discard_unsaved` in ReloadGraphArgs.
Value CreateGraphArgs::json_schema(SchemaContext& context) {
  return ObjectSchema(OtherMembers::kIgnored)
      .required("path", described(SchemaContext::string(),
                                  "Path the new empty graph is bound to (its `save_graph` target)."))
      .member("storage", optional_of(context.reference(kStorageArg),
                                     "Storage mode: `memory` (default), `mapped`, or `disk`."))
      .build();
}

Value SaveGraphAsArgs::json_schema(SchemaContext&) { return path_schema(kSaveAsPathText); }

Value ReloadGraphArgs::json_schema(SchemaContext&) {
  // A plain boolean with a stated default, not an optional_of: the schema offers no null here, and
  // leaving the member out means false. The reader uses defaulted() to match.
  const Value flag = common::json::with_keyword(SchemaContext::boolean(), "default", Value::boolean(false));
  return ObjectSchema().member("discard_unsaved", described(flag, kDiscardUnsavedText)).build();
}

common::json::Status read_value(common::json::Reader& in, JsonObjectArg& out) {
  // Judged from the next character, before anything is consumed: `[1]` or `"x"` is refused as not
  // being a map, while `{}` passes. The members themselves are not checked here and are kept as
  // one untyped value.
  if (in.peek() != '{') return std::unexpected(in.invalid_type("a map"));
  auto object = in.read_any();
  if (!object) return std::unexpected(std::move(object.error()));
  // Assigned only after the whole object was read, so a syntax error halfway leaves `out` as it
  // was.
  out.object = std::move(*object);
  return {};
}

common::json::Status read_value(common::json::Reader& in, ReadCypherArgs& out) {
  // A misspelled member such as `param` is an error here instead of being dropped, so the agent
  // hears of it and does not get a query run without its parameters.
  return Fields("ReadCypherArgs", common::json::Unknown::kRefuse)
      .object_only()
      .required("query", out.query)
      .optional("params", out.params)
      .optional("timeout_ms", out.timeout_ms)
      .read(in);
}

// The first three members repeat those of the ReadCypherArgs reader; unlike the schemas, the two
// readers share no helper, so a change to a common member is made in both.
common::json::Status read_value(common::json::Reader& in, CypherArgs& out) {
  return Fields("CypherArgs", common::json::Unknown::kRefuse)
      .object_only()
      .required("query", out.query)
      .optional("params", out.params)
      .optional("timeout_ms", out.timeout_ms)
      .optional("write_scope", out.write_scope)
      .optional("git_sha", out.git_sha)
      .optional("modified_by", out.modified_by)
      .read(in);
}

common::json::Status read_value(common::json::Reader& in, DetailSelection& out) {
  // The value is read whole before its shape is known, since either of two types may follow; the
  // shapes are then tried in turn. `true` gives a boolean, `["CALLS"]` a list of one name, and a
  // number, a string, an object or null fits neither and is refused.
  auto value = in.read_any();
  if (!value) return std::unexpected(std::move(value.error()));
  // Tests whether the value is a boolean at all, not whether it is true, so `false` is also stored
  // here and does not fall through to the list.
  if (const auto all = value->as_bool()) {
    out.selection = *all;
    return {};
  }
  const auto* elements = value->as_array();
  if (elements == nullptr) return std::unexpected(common::json::untagged_mismatch("DetailSelection"));
  // Collected apart from `out`, so a list that fails at a later element leaves the earlier
  // selection untouched. An empty list passes the loop and is stored as an empty list, which stays
  // distinct from `false`.
  std::vector<std::string> names;
  for (const Value& element : *elements) {
    const auto* name = element.as_string();
    // One wrong element refuses the whole list: `["CALLS", 1]` fails at the 1 with the same error
    // as a value of the wrong shape, and "CALLS" is not kept.
    if (name == nullptr) return std::unexpected(common::json::untagged_mismatch("DetailSelection"));
    names.push_back(*name);
  }
  out.selection = std::move(names);
  return {};
}

common::json::Status read_value(common::json::Reader& in, OverviewArgs& out) {
  return Fields("OverviewArgs", common::json::Unknown::kRefuse)
      .object_only()
      .optional("types", out.types)
      .optional("connections", out.connections)
      .optional("cypher", out.cypher)
      .read(in);
}

common::json::Status read_value(common::json::Reader& in, SaveGraphArgs& out) {
  // Unknown members are not refused here, in line with the kIgnored of the schema; a call with a
  // stray member still saves.
  return Fields("SaveGraphArgs").object_only().optional("force", out.force).read(in);
}

common::json::Status read_value(common::json::Reader& in, LoadGraphArgs& out) {
  if (auto read = Fields("LoadGraphArgs").object_only().required("path", out.path).read(in); !read) return read;
  return common::json::refuse_nul({{"path", out.path}});
}

common::json::Status read_value(common::json::Reader& in, StorageArg& out) {
  auto index = in.read_enum("StorageArg", kStorageNames);
  if (!index) return std::unexpected(std::move(index.error()));
  // Holds only while the enumerators of StorageArg are numbered in the order of kStorageNames; the
  // cast itself checks nothing.
  out = static_cast<StorageArg>(*index);
  return {};
}

common::json::Status read_value(common::json::Reader& in, CreateGraphArgs& out) {
  auto read = Fields("CreateGraphArgs").object_only().required("path", out.path).optional("storage", out.storage).read(in);
  if (!read) return read;
  // Only `path` needs the check for NUL, since `storage` can hold nothing but one of the fixed
  // names.
  return common::json::refuse_nul({{"path", out.path}});
}

common::json::Status read_value(common::json::Reader& in, SaveGraphAsArgs& out) {
  if (auto read = Fields("SaveGraphAsArgs").object_only().required("path", out.path).read(in); !read) return read;
  return common::json::refuse_nul({{"path", out.path}});
}

common::json::Status read_value(common::json::Reader& in, ReloadGraphArgs& out) {
  // Unknown members are refused, so a misspelled `discard_unsaved` gives an error instead of
  // quietly counting as false.
  return Fields("ReloadGraphArgs", common::json::Unknown::kRefuse)
      .object_only()
      .defaulted("discard_unsaved", out.discard_unsaved)
      .read(in);
}

// Only the last part depends on `csv_served`: with it the agent is told that the full result comes
// as a fetch URL, without it that the CSV body stops at 200 rows. Passing the wrong flag promises
// a URL that never comes, or hides one that does.
std::string read_cypher_description(bool csv_served) {
  constexpr std::string_view kCommon =
      "Query, explore, and understand the active knowledge graph with Cypher — the primary tool for structural "
      "questions: how things relate, where an entity/function/type is defined, what references or calls what, "
      "counts, and multi-hop paths (for code graphs: call graphs, definitions, imports — navigate the codebase "
      "structure). Pass params={...} to bind $placeholders — both `{prop: $p}` inside a pattern and `WHERE x.prop = "
      "$p` read from it, and a $name with no value is an error rather than an empty result.";
  constexpr std::string_view kServed =
      "Returns up to 15 rows inline; append FORMAT CSV for a CSV body — this server has csv_http_server enabled, so "
      "the full result is written to its directory and returned as a fetch URL.";
  constexpr std::string_view kInline =
      "Returns up to 15 rows inline; append FORMAT CSV for a CSV body capped at 200 rows, with a notice naming the "
      "true total — narrow the query to fit, or ask the operator to enable extensions.csv_http_server for a fetch "
      "URL carrying the complete result.";
  // The parts are arguments and not the format string, because kCommon contains braces, as in
  // `{prop: $p}`, which fmt would try to parse as replacement fields. The single space between
  // them is supplied here, so neither part carries its own.
  return fmt::format("{} {}", kCommon, csv_served ? kServed : kInline);
}

// Fixed text, without the choice between two endings that read_cypher_description makes. The
// limits of 15 and 200 rows and the explanation of params are repeated from there and have to be
// kept in step by hand.
const std::string_view kCypherDescriptionWritable =
    "Query, explore, and understand the active knowledge graph with Cypher, and modify it — reads AND writes "
    "(CREATE/SET/DELETE/MERGE) are accepted; this is a write-enabled graph. The primary tool for structural questions: "
    "how things relate, where an entity/function/type is defined, what references or calls what, counts, and "
    "multi-hop paths (for code graphs: call graphs, definitions, imports — navigate the codebase structure). Pass "
    "write_scope=[...] to restrict mutations to those node types: every node write "
    "(CREATE/MERGE/SET/REMOVE/DELETE/DETACH DELETE and node-type DDL) is judged by the node's stored type, and a "
    "relationship write (edge CREATE, DELETE r, SET r.p, REMOVE r.p) needs at least one endpoint's type in the list. "
    "Pass params={...} to bind $placeholders — both `{prop: $p}` inside a pattern and `WHERE x.prop = $p` read from "
    "it, and a $name with no value is an error rather than an empty result. Mutations are in-memory; call save_graph "
    "to persist. Returns up to 15 rows inline; append FORMAT CSV for a CSV body capped at 200 rows with a notice "
    "naming the true total — narrow the query to fit.";
const std::string_view kGraphOverviewDescription =
    "Inspect and explore the active graph's schema — start here to understand a codebase or dataset: node types, "
    "properties, connections, sample values, and a per-type example query (anchored on each type's real identifier "
    "property). With no args returns the inventory; pass types=[...] / connections=true|[...] / cypher=true|[...] "
    "for drill-down.";
// Matches kSaveGraphDescriptionReadOnly except for what it says about force=true at the end; a
// change to the common wording belongs in both.
const std::string_view kSaveGraphDescriptionWritable =
    "Persist the active graph to its source .omb file (single-graph mode only). With nothing unsaved to write this is "
    "a no-op that reports \"Nothing to save\" and leaves the file untouched, so other servers reading the same graph "
    "are not made to re-read it; pass force=true to rewrite it anyway.";
const std::string_view kSaveGraphDescriptionReadOnly =
    "Persist the active graph to its source .omb file (single-graph mode only). With nothing unsaved to write this is "
    "a no-op that reports \"Nothing to save\" and leaves the file untouched, so other servers reading the same graph "
    "are not made to re-read it. force=true is refused on this server, which is not write-enabled.";
// Points the agent to `discard_unsaved` by name, as the create_graph and reload_graph descriptions
// do; renaming that member of ReloadGraphArgs would leave these texts naming an argument that its
// reader refuses.
const std::string_view kLoadGraphDescription =
    "Load a .omb file as the new active graph (replaces the current one). Refused while this server has unsaved "
    "changes — call save_graph first to keep them, or reload_graph(discard_unsaved=true) to drop them. Write-enabled "
    "servers only.";
const std::string_view kCreateGraphDescription =
    "Create a fresh, empty graph bound to a path (its save_graph target) and make it active. storage = memory "
    "(default) | mapped | disk. Refused while this server has unsaved changes — call save_graph first to keep them, or "
    "reload_graph(discard_unsaved=true) to drop them. Write-enabled servers only.";
const std::string_view kSaveGraphAsDescription =
    "Save the active graph to an explicit path and rebind the save target there. Write-enabled servers only.";

const std::string_view kReloadGraphDescription =
    "Re-read the served graph file from disk, replacing the in-memory graph. Use it when another process rebuilt "
    "the file and queries return stale results. The path is the one this server was started on. If this server has "
    "unsaved in-memory changes the reload is refused, because it would discard them: call save_graph first to keep "
    "them, or pass discard_unsaved=true to drop them and serve the file as it is on disk. If the re-read fails, the "
    "current graph stays active and the error is returned.";

// An empty `pinned` means a pinned scope that allows nothing, not the absence of a pin, so this is
// to be called only when a scope has been pinned; otherwise the description would tell the agent
// that no write is permitted.
std::string with_pinned_scope(std::string_view description, const std::vector<std::string>& pinned) {
  // Two types "Plan" and "Task" become `[Plan, Task]`. The empty list is spelled out in words,
  // since the join would give a bare `[]` that an agent could take for no restriction.
  const std::string scope = pinned.empty() ? std::string("an empty list — this server permits NO writes at all")
                                           : fmt::format("[{}]", fmt::join(pinned, ", "));
  // `description` goes in as an argument, so braces in it, such as the `{prop: $p}` of the
  // cypher_query text, are copied as they are. It comes first, and the note about the pin follows
  // after one space.
  return fmt::format(
      "{} This server's operator has pinned write_scope to {}: a write_scope you pass is intersected with it and can "
      "only narrow it, omitting write_scope leaves the pinned scope in force, and a write with nothing left in scope "
      "is refused.",
      description, scope);
}

}  // namespace ombrel_mcp::tools
