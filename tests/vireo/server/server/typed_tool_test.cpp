/*
 * Runs typed tools end to end: a record is registered with a handler, a ToolCaller sends JSON
 * arguments, and the reply, its error flag and the published schema are compared with expected
 * text. Both argument records pair a json_schema with a read_value overload, and the two must
 * agree on names and strictness. The decorator set up by decorated_server appends to a vector
 * owned by the test, which is how the cases see what it was handed.
 */
#include "vireo/tooling/typed_tool.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/writer.hpp"
#include "test_data_dir.hpp"
#include "vireo/server/server/set_root_dir.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::server {
namespace {

using common::json::Layout;
using common::json::Value;
using test_support::json;
using test_support::text_of;
using test_support::ToolCaller;

// A record that skips unknown names, with a required text and an optional one.
struct ProbeArgs {
  static constexpr std::string_view kTypeName = "ProbeArgs";
  // This value survives only when the call has no arguments at all, giving `ran default`. An empty
  // object `{}` is read as a record and fails with a missing `path`.
  std::string path = "default";
  std::optional<std::string> note;
  static Value json_schema(common::json::SchemaContext&) {
    return common::json::ObjectSchema(common::json::OtherMembers::kIgnored)
        .required("path", common::json::SchemaContext::string())
        .member("note", common::json::nullable(common::json::SchemaContext::string()))
        .build();
  }
};

// With object_only, `[]` is refused as a sequence. An explicit null `note` ends up the same as an
// absent one.
common::json::Status read_value(common::json::Reader& in, ProbeArgs& out) {
  return common::json::Fields(ProbeArgs::kTypeName)
      .object_only()
      .required("path", out.path)
      .optional("note", out.note)
      .read(in);
}

// A record that refuses names it does not declare.
struct StrictProbeArgs {
  static constexpr std::string_view kTypeName = "StrictProbeArgs";
  std::string path;
  static Value json_schema(common::json::SchemaContext&) {
    return common::json::ObjectSchema().required("path", common::json::SchemaContext::string()).build();
  }
};

// kRefuse turns an extra name into an error: `x` is reported as unknown here, while the ProbeArgs
// reader accepts the same `x` and drops it.
common::json::Status read_value(common::json::Reader& in, StrictProbeArgs& out) {
  return common::json::Fields(StrictProbeArgs::kTypeName, common::json::Unknown::kRefuse)
      .object_only()
      .required("path", out.path)
      .read(in);
}

// What the decorator saw of one call.
struct Decoration {
  std::string tool;
  std::string arguments;
  std::string text;
  std::optional<std::string> active_repo;
};

// A server over a local workspace at /src whose decorator answers "F" and records each call.
std::shared_ptr<McpServer> decorated_server(std::vector<Decoration>& seen) {
  ServerOptions options =
      ServerOptions::from_manifest(nullptr, "test").with_workspace(workspace::Workspace::local("/src"));
  // The callback captures `seen` by reference, so the caller's vector has to outlive the server.
  // The tests declare it before the server, so it is destroyed after it.
  options.result_decorator = [&seen](std::string_view tool, const Value& arguments, std::string_view text,
                                     const ResultCtx& ctx) -> std::optional<std::string> {
    seen.push_back({std::string(tool), arguments.to_text(Layout::kCompact), std::string(text), ctx.active_repo});
    return "F";
  };
  auto server = McpServer::create(std::move(options));
  EXPECT_TRUE(server.has_value());
  return *server;
}

TEST(TypedTool, Table) {
  std::vector<Decoration> seen;
  auto server = decorated_server(seen);
  server->register_typed_route<ProbeArgs>("probe", "d", [](const ProbeArgs& args) -> tooling::TypedAnswer {
    // An unexpected value becomes an error result whose text is the bare message, without the
    // `invalid arguments: ` prefix that reader failures get.
    if (args.path == "bad") return std::unexpected("refused " + args.path);
    return "ran " + args.path + (args.note ? " " + *args.note : "");
  });
  // This handler returns a plain string, so it has no refusal path: `bad` yields the success
  // `strict bad`.
  server->register_typed_tool<StrictProbeArgs>("strict", "d", [](const StrictProbeArgs& args) {
    return "strict " + args.path;
  });
  const struct {
    const char* tool;
    std::optional<const char*> arguments;
    const char* text;
    bool is_error;
  } cases[] = {
      {"probe", std::nullopt, "ran default", false},
      {"probe", R"({"path":"p","x":1})", "ran p", false},
      {"probe", R"({"path":"p","note":null})", "ran p", false},
      {"probe", R"({"path":"p","note":"n"})", "ran p n", false},
      {"probe", R"({"path":"bad"})", "refused bad", true},
      {"probe", R"({"path":5})", "invalid arguments: invalid type: integer `5`, expected a string", true},
      {"probe", "{}", "invalid arguments: missing field `path`", true},
      {"probe", "[]", "invalid arguments: invalid type: sequence, expected struct ProbeArgs", true},
      {"strict", R"({"path":"bad"})", "strict bad", false},
      {"strict", R"({"path":"p","x":1})", "invalid arguments: unknown field `x`, expected `path`", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tool) + " " + c.arguments.value_or("(none)"));
    ToolCaller caller;
    const std::optional<Value> arguments = c.arguments ? std::optional(json(*c.arguments)) : std::nullopt;
    const auto result = caller.call(*server, c.tool, arguments);
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->content.size(), 1U);
    // The decorator's answer follows the tool text after a blank line, on errors too: `refused
    // bad` comes back as `refused bad`, an empty line, then `F`.
    EXPECT_EQ(text_of(*result), std::string(c.text) + "\n\nF");
    EXPECT_EQ(result->is_error, c.is_error);
    EXPECT_FALSE(result->structured_content.has_value());
    // Rows share one vector, so back() is the current call, and this check keeps it from reading
    // an empty vector.
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().tool, c.tool);
    // The decorator gets the arguments as sent, not as read: the ignored `x` is still there, and a
    // call without arguments shows up as null.
    EXPECT_EQ(seen.back().arguments, c.arguments ? json(*c.arguments).to_text(Layout::kCompact) : "null");
    EXPECT_EQ(seen.back().text, c.text);
    EXPECT_EQ(seen.back().active_repo, "local/src");
  }
}

TEST(TypedTool, SecondRegistrationReplacesTheFirst) {
  auto server = McpServer::create(ServerOptions::from_manifest(nullptr, "test"));
  ASSERT_TRUE(server.has_value());
  (*server)->register_typed_tool<ProbeArgs>("probe", "first", [](const ProbeArgs&) { return std::string("1"); });
  (*server)->register_typed_tool<ProbeArgs>("probe", "second", [](const ProbeArgs&) { return std::string("2"); });
  ToolCaller caller;
  EXPECT_EQ(text_of(*caller.call(**server, "probe", std::nullopt)), "2");
  EXPECT_EQ((*server)->tools().find("probe")->tool.description, "second");
}

TEST(TypedTool, SchemaKeepsTitleAndMetaSchema) {
  std::vector<Decoration> seen;
  auto server = decorated_server(seen);
  server->register_typed_tool<ProbeArgs>("probe", "d", [](const ProbeArgs&) { return std::string(); });
  server->register_typed_tool<StrictProbeArgs>("strict", "d", [](const StrictProbeArgs&) { return std::string(); });
  const Tool& probe = server->tools().find("probe")->tool;
  EXPECT_EQ(probe.input_schema->find("title")->to_text(Layout::kCompact), R"("ProbeArgs")");
  EXPECT_EQ(probe.input_schema->find("$schema")->to_text(Layout::kCompact),
            R"("https://json-schema.org/draft/2020-12/schema")");
  // An open record leaves the keyword out instead of writing true, so absence means extra names
  // are allowed; the strict record writes false.
  EXPECT_EQ(probe.input_schema->find("additionalProperties"), nullptr);
  const Value* closed = server->tools().find("strict")->tool.input_schema->find("additionalProperties");
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(closed->to_text(Layout::kCompact), "false");

  const std::string golden =
      cadentia::testing::read_file(std::string(CADENTIA_TEST_DATA_DIR) + "/vireo/schema_set_root_dir_args.json");
  // set_root_dir comes with the server; the test does not register it. The added newline matches
  // the one that ends the golden file.
  EXPECT_EQ(server->tools().find("set_root_dir")->tool.input_schema->to_text(Layout::kPretty) + "\n", golden);
}

}  // namespace
}  // namespace vireo::server::server
