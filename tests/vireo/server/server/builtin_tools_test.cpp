/*
 * Builds servers with different workspaces and options and checks their built-in tools from the
 * outside. Most tests go through a ToolCaller, which yields either a protocol error, when
 * arguments do not decode, or a tool result with text. Others inspect the registered tools and
 * their schemas, or call finish and append_footer directly to see how a decorator's footer joins
 * the text. Servers are made through make_server, usually starting from plain_options, so a test
 * states only the options it depends on.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cadentia/support/temp_dir.hpp"
#include "common/json/writer.hpp"
#include "test_data_dir.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/server/server/mcp_server.hpp"
#include "vireo/support/scripted_client.hpp"
#include "vireo/support/tool_call.hpp"

namespace vireo::server::server {
namespace {

using common::json::Layout;
using common::json::Value;
using test_support::json;
using test_support::text_of;
using test_support::ToolCaller;

// A fatal assertion cannot be used in a function that returns a value, so a failed creation is
// recorded as a test failure and a null pointer is returned.
std::shared_ptr<McpServer> make_server(ServerOptions options) {
  auto server = McpServer::create(std::move(options));
  EXPECT_TRUE(server.has_value()) << server.error();
  return server ? *server : nullptr;
}

ServerOptions plain_options() { return ServerOptions::from_manifest(nullptr, "test"); }

// Sorted so that the comparisons do not depend on the order in which tools are registered.
std::vector<std::string> sorted_enabled(const McpServer& server) {
  auto names = server.tools().enabled_names();
  std::sort(names.begin(), names.end());
  return names;
}

// The workspace kind adds one tool to the four basic ones: repo_management for github,
// set_root_dir for local.
TEST(BuiltinTools, Set) {
  const std::vector<std::string> base{"grep", "list_source", "ping", "read_source"};
  EXPECT_EQ(sorted_enabled(*make_server(plain_options())), base);

  auto github = make_server(plain_options().with_workspace(workspace::Workspace::github("/ws")));
  EXPECT_EQ(sorted_enabled(*github),
            (std::vector<std::string>{"grep", "list_source", "ping", "read_source", "repo_management"}));

  auto local = make_server(plain_options().with_workspace(workspace::Workspace::local("/src")));
  EXPECT_EQ(sorted_enabled(*local),
            (std::vector<std::string>{"grep", "list_source", "ping", "read_source", "set_root_dir"}));
  EXPECT_EQ(local->tools().find("repo_management"), nullptr);

  // The count is taken after servers of several kinds have been built. One more server must leave
  // it unchanged, which shows that schemas are reused and not generated again per server.
  const std::size_t generated = input_schema_generations();
  EXPECT_EQ(sorted_enabled(*make_server(plain_options())), base);
  EXPECT_EQ(input_schema_generations(), generated);
  // Every server's descriptors share the one schema value.
  EXPECT_EQ(github->tools().find("ping")->tool.input_schema, local->tools().find("ping")->tool.input_schema);
}

TEST(BuiltinSchemas, Golden) {
  const std::pair<const char*, const char*> tools[] = {{"ping", "schema_ping_args.json"},
                                                       {"read_source", "schema_read_source_args.json"},
                                                       {"grep", "schema_grep_args.json"},
                                                       {"list_source", "schema_list_source_args.json"},
                                                       {"repo_management", "schema_repo_management_args.json"}};
  // repo_management is registered only with a github workspace, so a plain server could not supply
  // the last schema in the list.
  auto server = make_server(plain_options().with_workspace(workspace::Workspace::github("/ws")));
  for (const auto& [tool, file] : tools) {
    SCOPED_TRACE(tool);
    const std::string golden = cadentia::testing::read_file(std::string(CADENTIA_TEST_DATA_DIR) + "/vireo/" + file);
    // Parsing only confirms that the golden file is valid JSON. The comparison below works on the
    // text, so key order, indentation and the final newline count as well.
    const auto expected = Value::parse(golden);
    ASSERT_TRUE(expected.has_value());
    // Stored order, not sorted: the golden lists every object's keys in byte order.
    EXPECT_EQ(server->tools().find(tool)->tool.input_schema->to_text(Layout::kPretty) + "\n", golden);
  }
}

TEST(BuiltinSchemas, InvalidDocumentIsAnInternalError) {
  // The three documents cover a root type that is absent, one that names something other than an
  // object, and one that is not a string, even though the array there contains "object".
  const struct {
    const char* document;
    const char* error;
  } cases[] = {
      {R"({"title":"X"})", "Invalid input schema for `X`: inputSchema has no root \"type\""},
      {R"({"type":"array"})", "Invalid input schema for `X`: inputSchema's root \"type\" is \"array\", not \"object\""},
      {R"({"type":["object"]})", "Invalid input schema for `X`: inputSchema's root \"type\" is not a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.document);
    const auto schema = input_schema_of("X", json(c.document));
    ASSERT_FALSE(schema.has_value());
    EXPECT_EQ(schema.error(), c.error);
  }
  // A valid document loses its root title and description and keeps the type.
  const auto stripped = input_schema_of("X", json(R"({"description":"d","title":"X","type":"object"})"));
  ASSERT_TRUE(stripped.has_value());
  EXPECT_EQ((*stripped)->to_text(Layout::kCompact), R"({"type":"object"})");
}

TEST(Ping, Table) {
  auto server = make_server(plain_options());
  ToolCaller caller;
  const struct {
    // None means the call carries no arguments at all, which differs from an empty object, though
    // both answer "pong".
    std::optional<const char*> arguments;
    const char* text;
  } cases[] = {
      {std::nullopt, "pong"},       {"{}", "pong"}, {R"({"message":null})", "pong"},
      {R"({"x":1})", "pong"},       {R"({"message":""})", ""}, {R"({"message":"hi"})", "hi"},
  };
  // A null message counts as not given and yields "pong", while an empty string is a real message
  // and comes back as empty text.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments.value_or("(none)"));
    const std::optional<Value> arguments = c.arguments ? std::optional(json(*c.arguments)) : std::nullopt;
    const auto result = caller.call(*server, "ping", arguments);
    ASSERT_TRUE(result.has_value()) << result.error().message;
    EXPECT_FALSE(result->is_error);
    EXPECT_EQ(text_of(*result), c.text);
  }
}

TEST(Ping, ArgumentsThatDoNotDecode) {
  auto server = make_server(plain_options());
  ToolCaller caller;
  // A wrong member type and a wrong top-level shape both fail in decoding. The caller gets an
  // invalid-params error in place of a tool result.
  const struct {
    const char* arguments;
    const char* message;
  } cases[] = {
      {R"({"message":5})", "failed to deserialize parameters: invalid type: integer `5`, expected a string"},
      {"[]", "failed to deserialize parameters: invalid type: sequence, expected struct PingArgs"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = caller.call(*server, "ping", json(c.arguments));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, protocol::kInvalidParams);
    EXPECT_EQ(result.error().message, c.message);
  }
}

TEST(Ping, DecoratorFooter) {
  // Declared before the server because the decorator holds a reference to it.
  std::vector<std::string> seen;
  ServerOptions options = plain_options();
  options.result_decorator = [&seen](std::string_view tool, const Value& arguments, std::string_view text,
                                     const ResultCtx&) -> std::optional<std::string> {
    seen.push_back(std::string(tool) + " " + arguments.to_text(Layout::kCompact) + " " + std::string(text));
    return "F";
  };
  auto server = make_server(std::move(options));
  ToolCaller caller;
  // The footer follows the tool text after one blank line.
  EXPECT_EQ(text_of(*caller.call(*server, "ping", std::nullopt)), "pong\n\nF");
  EXPECT_EQ(text_of(*caller.call(*server, "ping", json(R"({"message":"m","x":2})"))), "m\n\nF");
  // The decorator sees the arguments as the tool understood them: a call without arguments shows
  // up as {}, and the unknown member x is gone from the second call.
  EXPECT_EQ(seen, (std::vector<std::string>{"ping {} pong", R"(ping {"message":"m"} m)"}));
}

TEST(SourceTools, NoRoot) {
  // Each pair holds the root as declared and the path it was joined to. Both parts appear in the
  // notes, in declaration order.
  ServerOptions options = plain_options().with_unresolved_source_roots({{"a", "/x/a"}, {"b", "/x/b"}});
  auto server = make_server(std::move(options));
  ToolCaller caller;
  const std::string notes =
      "\ndeclared source root \"a\" did not resolve: \"/x/a\" is not an existing directory"
      "\ndeclared source root \"b\" did not resolve: \"/x/b\" is not an existing directory";
  const std::string tail =
      ": no active source root. Configure source_root in your manifest or activate one (e.g. via repo_management "
      "in workspace mode).";
  const struct {
    const char* tool;
    const char* arguments;
    const char* label;
  } cases[] = {{"read_source", R"({"file_path":"a.txt"})", "Cannot read source"},
               {"grep", R"({"pattern":"x"})", "Cannot grep"},
               {"list_source", "{}", "Cannot list source"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    const auto result = caller.call(*server, c.tool, json(c.arguments));
    // Having no root is reported as ordinary tool text, not as a protocol error.
    ASSERT_TRUE(result.has_value()) << result.error().message;
    // The three tools differ only in the label: "Cannot grep", for example, is followed by the
    // shared explanation and then one note per unresolved root.
    EXPECT_EQ(text_of(*result), c.label + tail + notes);
  }
}

TEST(SourceTools, ArgumentsDecodeBeforeTheBody) {
  // A root is configured so that the missing-root answer cannot be what these calls run into.
  auto server = make_server(plain_options().with_static_source_roots({"/src"}));
  ToolCaller caller;
  const auto missing = caller.call(*server, "read_source", json("{}"));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "failed to deserialize parameters: missing field `file_path`");
  // The name aside, this call is about depth: -1 is an integer but does not fit an unsigned value,
  // so the message says invalid value and not invalid type.
  const auto bad_revs = caller.call(*server, "list_source", json(R"({"depth":-1})"));
  ASSERT_FALSE(bad_revs.has_value());
  EXPECT_EQ(bad_revs.error().message, "failed to deserialize parameters: invalid value: integer `-1`, expected u64");
}

TEST(RepoManagement, AnswersByWorkspace) {
  auto github = make_server(plain_options().with_workspace(workspace::Workspace::github("/ws")));
  ToolCaller caller;
  // A bare string is not an accepted form of revs, so the call stops at decoding and no repository
  // work starts.
  const auto revs = caller.call(*github, "repo_management", json(R"({"revs":"v1"})"));
  ASSERT_FALSE(revs.has_value());
  EXPECT_EQ(revs.error().message,
            "failed to deserialize parameters: data did not match any variant of untagged enum RevsRequest");
}

TEST(Footer, Table) {
  // Only an absent or zero-length footer leaves the text alone. Two spaces are not empty, so they
  // are appended after the blank line like other footers.
  const struct {
    std::optional<std::string> footer;
    const char* expected;
  } cases[] = {{std::nullopt, "a"}, {"", "a"}, {"x", "a\n\nx"}, {"  ", "a\n\n  "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.footer.value_or("(absent)"));
    EXPECT_EQ(append_footer("a", c.footer), c.expected);
  }
}

TEST(Footer, FinishWithoutDecoratorConsultsNothing) {
  int provider_calls = 0;
  ServerOptions options = plain_options();
  // The provider counts its calls, so the test can tell that finish did not even ask for the roots
  // when there is no decorator to pass them to.
  options.source_roots = [&provider_calls] {
    ++provider_calls;
    return std::vector<std::string>{"/r"};
  };
  auto server = make_server(std::move(options));
  // The length is given because the text contains a NUL; without it the string would end after
  // "a". The six bytes are a, NUL, b, space, 0xff and newline, and they must come back unchanged
  // even though they are not valid UTF-8.
  const std::string text("a\0b \xff\n", 6);
  EXPECT_EQ(server->finish("t", Value::object(), text), text);
  EXPECT_EQ(provider_calls, 0);
}

TEST(Footer, DecoratorSeesTheContext) {
  const workspace::Workspace github = workspace::Workspace::github("/ws");
  // Publishing an active repository gives the context its two values: the path becomes the single
  // source root and the name becomes active_repo.
  github.publish_active("o/r", "/ws/repos/o/r");
  ServerOptions options = plain_options().with_workspace(github);
  std::optional<ResultCtx> seen;
  options.result_decorator = [&seen](std::string_view, const Value&, std::string_view,
                                     const ResultCtx& ctx) -> std::optional<std::string> {
    // Copied, because the context is passed by reference and is examined after finish has
    // returned.
    seen = ctx;
    // No footer from the decorator means the text passes through unchanged.
    return std::nullopt;
  };
  auto server = make_server(std::move(options));
  EXPECT_EQ(server->finish("t", Value::object(), "a"), "a");
  ASSERT_TRUE(seen.has_value());
  EXPECT_EQ(seen->source_roots, std::vector<std::string>{"/ws/repos/o/r"});
  EXPECT_EQ(seen->active_repo, "o/r");
}

// A path or name holding NUL would be cut there by the system, and a member given twice would be
// settled by the later one: both are refused before the tool runs.
TEST(BuiltinTools, RefusesNulInPathsAndRepeatedArguments) {
  cadentia::testing::TempDir dir;
  // The files named before the NUL or by the repeated members really exist, so a refusal cannot be
  // explained by a missing file.
  cadentia::testing::write_file(dir.path() / "a.txt", "alpha\n");
  cadentia::testing::write_file(dir.path() / "pkg" / "deep" / "b.txt", "beta\n");
  auto server = make_server(plain_options().with_static_source_roots({dir.path().string()}));
  ToolCaller caller;
  const struct {
    const char* tool;
    const char* arguments;
    const char* error;
  } cases[] = {
      {"read_source", R"({"file_path":"a.txt\u0000/../../secret.txt"})", "`file_path` must not hold a NUL byte"},
      {"read_source", R"({"file_path":"a.txt","rev":"HEAD\u0000"})", "`rev` must not hold a NUL byte"},
      {"list_source", R"({"path":"pkg\u0000/../.."})", "`path` must not hold a NUL byte"},
      {"list_source", R"({"glob":"*\u0000.txt"})", "`glob` must not hold a NUL byte"},
      {"grep", R"({"pattern":"a","glob":"*.txt\u0000"})", "`glob` must not hold a NUL byte"},
      {"list_source", R"({"depth":1,"depth":2})", "duplicate field `depth`"},
      {"read_source", R"({"file_path":"a.txt","file_path":"pkg/deep/b.txt"})", "duplicate field `file_path`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    const auto result = caller.call(*server, c.tool, json(c.arguments));
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().code, protocol::kInvalidParams);
    // The full message is compared, so the error has to name the offending member and not merely
    // fail.
    EXPECT_EQ(result.error().message, std::string("failed to deserialize parameters: ") + c.error);
  }
}

}  // namespace
}  // namespace vireo::server::server
