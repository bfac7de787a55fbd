/*
 * Describes the built-in tools' arguments twice: as JSON schemas and as readers that decode the
 * arguments of a call. On the schema side, a builder runs through generate, which validates and
 * trims its document, and a static in each getter keeps the result. On the reading side, the
 * read_value overloads fill the argument records and then refuse NUL bytes in selected texts. The
 * halves share no member list, so a member that is added or renamed must be changed in both.
 */
#include "vireo/server/server/builtin_args.hpp"

#include <fmt/format.h>

#include <atomic>
#include <utility>

#include "common/json/decode.hpp"
#include "common/json/decode_as_written.hpp"
#include "common/json/schema.hpp"

namespace vireo::server::server {
namespace {

using common::json::Fields;
using common::json::ObjectSchema;
using common::json::OtherMembers;
using common::json::SchemaContext;
using common::json::Sign;
using common::json::Value;

// Counts runs of generate. It is atomic because the first uses of different schemas may happen on
// different threads.
std::atomic<std::size_t> generations{0};

// `schema` with its "description".
Value described(Value schema, std::string_view description) {
  return common::json::with_keyword(std::move(schema), "description", Value::string(std::string(description)));
}

// `schema` with its "description" and "default".
Value defaulted(Value schema, std::string_view description, Value default_value) {
  return common::json::with_keyword(described(std::move(schema), description), "default", std::move(default_value));
}

// Nullable and without a default, so a client may leave the member out or send null; the readers
// pair this with an optional field.
Value optional_text(std::string_view description) {
  return described(common::json::nullable(SchemaContext::string()), description);
}

Value optional_count(std::string_view description) {
  return described(common::json::nullable(SchemaContext::integer("uint", Sign::kUnsigned)), description);
}

// Unlike optional_count this is not nullable: the schema offers a number or the stated default, so
// `context` in grep admits 0 but not null.
Value count(std::string_view description, std::uint64_t default_value) {
  return defaulted(SchemaContext::integer("uint", Sign::kUnsigned), description, Value::from_u64(default_value));
}

Value flag(std::string_view description) {
  return defaulted(SchemaContext::boolean(), description, Value::boolean(false));
}

// The schema of `record` from `build`, generated at most once per call site's static.
InputSchema generate(std::string_view record, Value (*build)(SchemaContext&)) {
  // Counted before building, so a generation that ends in a fault is included.
  generations.fetch_add(1);
  SchemaContext c;
  // The builder has to run first, because document() consumes the context through which the
  // builder may have made references.
  Value object = build(c);
  return input_schema_of(record, std::move(c).document(record, std::move(object)));
}

// The context parameter is unnamed because nothing here refers to a shared definition; it stays in
// the signature so that generate can take every builder through one pointer type.
Value ping_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored)
      .member("message", optional_text("Optional message to echo back. Defaults to \"pong\"."))
      .build();
}

Value read_source_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored)
      .required("file_path",
                described(SchemaContext::string(), "File path relative to the configured source root(s)."))
      .member("start_line", optional_count("Start line (1-indexed). Defaults to start-of-file."))
      .member("end_line", optional_count("End line (1-indexed, inclusive). Defaults to end-of-file."))
      .member("grep", optional_text("Regex pattern to filter lines. Returns matching lines plus context."))
      .member("grep_context", optional_count("Lines of context around each grep match (default 2)."))
      .member("max_matches", optional_count("Cap the number of matches returned."))
      .member("max_chars", optional_count("Cap output size in characters."))
      .member("rev", optional_text("Read the file at this git revision (tag, branch, or commit SHA)\n"
                                   "via `git show` instead of the working tree. Requires the active\n"
                                   "source root to be a git repository. All other options\n"
                                   "(`start_line`/`grep`/`max_chars`/\u2026) apply to the historical\n"
                                   "content unchanged."))
      .build();
}

// `max_results` is the odd one out: its schema is nullable like an optional, but null asks for no
// limit while leaving it out means 50, so the reader needs MaxResults to tell the two apart.
Value grep_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored)
      .required("pattern", described(SchemaContext::string(), "Regex pattern (RE2 regex syntax)."))
      .member("glob", optional_text("File-name glob (e.g. ``\"*.py\"``). Defaults to all files."))
      .member("context", count("Lines of context around each match (default 0).", 0))
      .member("max_results",
              optional_count("Cap the number of matches (default 50; pass null/None for unlimited)."))
      .member("case_insensitive", flag("Case-insensitive matching."))
      .build();
}

// No member is required, so an empty object is a valid call; it stands for path ".", depth 1 and
// no filter.
Value list_source_schema(SchemaContext&) {
  return ObjectSchema(OtherMembers::kIgnored)
      .member("path", defaulted(SchemaContext::string(),
                                "Subdirectory relative to the source root (default ``\".\"``).", Value::string(".")))
      .member("depth", count("Recursion depth (1 = flat ls; 2+ = tree).", 1))
      .member("glob", optional_text("Glob filter for entry names."))
      .member("dirs_only", flag("Show only directories."))
      .build();
}

// The one builder that uses its context: `revs` points to a named definition, and nullable is
// wrapped around that reference so that null remains allowed.
Value repo_management_schema(SchemaContext& c) {
  return ObjectSchema(OtherMembers::kIgnored)
      .member("name", optional_text("org/repo to clone and activate. Omit for list mode."))
      .member("delete", flag("Delete the repo + inventory entry instead of activating."))
      .member("update", flag("Refresh the active repo (no name required)."))
      .member("force_rebuild", flag("Bypass the auto-rebuild gate: re-run the post-activate hook\n"
                                    "even when the HEAD SHA matches the last successful build.\n"
                                    "Useful after upgrading the builder code itself."))
      .member("revs", described(common::json::nullable(c.reference(workspace::kRevsRequestDefinition)),
                                "Optionally load multiple git revisions of the repo into one graph.\n"
                                "An integer N loads the newest N stable release tags of the repo's\n"
                                "dominant tag family plus HEAD (prereleases like rc/dev and\n"
                                "unrelated tag families are skipped); a list of strings uses those\n"
                                "git revspecs (tags, branches, or SHAs) verbatim. Omit for the\n"
                                "default single-revision (HEAD) activation. A revs request always\n"
                                "rebuilds (the SHA-skip gate applies only to the plain path)."))
      .build();
}

// Why `document` is no object schema, or nothing when it is one.
std::optional<std::string> schema_fault(const Value& document) {
  // The tests build on one another: the member must exist before its text is taken, and be text
  // before it is compared. A list such as ["object", "null"] is therefore refused as not a string.
  const Value* type = document.find("type");
  if (type == nullptr) return "inputSchema has no root \"type\"";
  const std::string* text = type->as_string();
  if (text == nullptr) return "inputSchema's root \"type\" is not a string";
  if (*text != "object") return fmt::format("inputSchema's root \"type\" is \"{}\", not \"object\"", *text);
  return std::nullopt;
}

}  // namespace

common::json::Status read_value(common::json::Reader& in, PingArgs& out) {
  return Fields("PingArgs").object_only().optional("message", out.message).read(in);
}

common::json::Status read_value(common::json::Reader& in, ReadSourceArgs& out) {
  auto read = Fields("ReadSourceArgs")
      .object_only()
      .required("file_path", out.file_path)
      .optional("start_line", out.start_line)
      .optional("end_line", out.end_line)
      .optional("grep", out.grep)
      .optional("grep_context", out.grep_context)
      .optional("max_matches", out.max_matches)
      .optional("max_chars", out.max_chars)
      .optional("rev", out.rev)
      .read(in);
  // A failed read may leave the record partly filled, so its texts are not examined further.
  if (!read) return read;
  // A NUL would end a C string early, so a path or revision containing one could name something
  // other than what was sent. An absent `rev` takes part through value_or, because the check wants
  // plain text.
  return common::json::refuse_nul({{"file_path", out.file_path}, {"rev", out.rev.value_or("")}});
}

// Records an explicit null separately from a number, which a plain optional could not do while
// also telling an absent member apart.
common::json::Status read_value(common::json::Reader& in, MaxResults& out) {
  auto null = in.take_null();
  // The outer result says whether reading worked, the inner one whether a null was there; the
  // failure has to be handled before *null is used.
  if (!null) return std::unexpected(std::move(null.error()));
  if (*null) {
    out.state = MaxResults::State::kNull;
    return {};
  }
  // The state is set before the number is read, so after a failed read_u64 it already says kNumber
  // and the record must not be used.
  out.state = MaxResults::State::kNumber;
  return in.read_u64(out.number);
}

// `max_results` is read as defaulted although its schema is nullable, because the MaxResults
// reader deals with null itself.
common::json::Status read_value(common::json::Reader& in, GrepArgs& out) {
  auto read = Fields("GrepArgs")
      .object_only()
      .required("pattern", out.pattern)
      .optional("glob", out.glob)
      .defaulted("context", out.context)
      .defaulted("max_results", out.max_results)
      .defaulted("case_insensitive", out.case_insensitive)
      .read(in);
  if (!read) return read;
  return common::json::refuse_nul({{"glob", out.glob.value_or("")}});
}

common::json::Status read_value(common::json::Reader& in, ListSourceArgs& out) {
  auto read = Fields("ListSourceArgs")
                  .object_only()
                  .defaulted("path", out.path)
                  .defaulted("depth", out.depth)
                  .optional("glob", out.glob)
                  .defaulted("dirs_only", out.dirs_only)
                  .read(in);
  if (!read) return read;
  // `path` has a default and so is plain text already, while `glob` may be absent and needs
  // value_or.
  return common::json::refuse_nul({{"path", out.path}, {"glob", out.glob.value_or("")}});
}

// The JSON name "delete" is a C++ keyword, so the field behind it is called delete_repo; the name
// on the wire must stay as the schema has it.
common::json::Status read_value(common::json::Reader& in, RepoManagementArgs& out) {
  auto read = Fields("RepoManagementArgs")
      .object_only()
      .optional("name", out.name)
      .defaulted("delete", out.delete_repo)
      .defaulted("update", out.update)
      .defaulted("force_rebuild", out.force_rebuild)
      .optional("revs", out.revs)
      .read(in);
  if (!read) return read;
  return common::json::refuse_nul({{"name", out.name.value_or("")}});
}

// Takes the document by value and empties it: after the root passes schema_fault, its members are
// moved into a new object in their existing order. `record` appears only in the error text.
InputSchema input_schema_of(std::string_view record, Value document) {
  if (auto fault = schema_fault(document)) {
    return std::unexpected(fmt::format("Invalid input schema for `{}`: {}", record, *fault));
  }
  Value::Object kept;
  for (auto& [key, member] : *document.as_object()) {
    // Only the root's title and description are dropped; the descriptions of the single arguments
    // lie deeper and are kept.
    if (key != "title" && key != "description") kept.emplace_back(key, std::move(member));
  }
  // Pointing to const lets all holders share one document that none of them can alter through it.
  return std::make_shared<const Value>(Value::object(std::move(kept)));
}

// The static is initialised on first use, and concurrent first callers wait for that one run. A
// fault is kept just like a schema, so later calls return the same error without another attempt.
// The reference stays valid until static destruction at exit.
const InputSchema& ping_input_schema() {
  static const InputSchema schema = generate("PingArgs", &ping_schema);
  return schema;
}

const InputSchema& read_source_input_schema() {
  static const InputSchema schema = generate("ReadSourceArgs", &read_source_schema);
  return schema;
}

const InputSchema& grep_input_schema() {
  static const InputSchema schema = generate("GrepArgs", &grep_schema);
  return schema;
}

const InputSchema& list_source_input_schema() {
  static const InputSchema schema = generate("ListSourceArgs", &list_source_schema);
  return schema;
}

// Each getter needs a static of its own; one shared between them would hand every tool the schema
// of whichever was asked for first.
const InputSchema& repo_management_input_schema() {
  static const InputSchema schema = generate("RepoManagementArgs", &repo_management_schema);
  return schema;
}

// The five getters are the only callers of generate, so the count stops at five however often they
// are used, unless a build throws and its static is initialised again. Direct calls of
// input_schema_of are not counted.
std::size_t input_schema_generations() { return generations.load(); }

}  // namespace vireo::server::server
