/*
 * Covers how tool results become reply text: the success and failure envelopes, paths that are not
 * UTF-8, the configured playlist folder, and the helpers that run an operation on the served
 * graph. The graph helpers answer with a fixed failure when no graph is active, and otherwise wrap
 * the operation's value or error. The last test uses a second thread to show that the reply is
 * built after the graph's read lock is released.
 */
#include "cadentia/mcp_server/reply.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "cadentia/error/cadentia_error.hpp"
#include "cadentia/mcp_server/music_server_fixture.hpp"
#include "cadentia/support/scoped_env.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"
#include "ombrel_mcp/extensions/domain_graph_state.hpp"

namespace cadentia::mcp_server {
namespace {

using common::json::Value;
using ombrel_mcp::extensions::DomainGraphContext;
using ombrel_mcp::extensions::DomainGraphState;
using Outcome = std::expected<Value, error::CadentiaError>;

TEST(Replies, Envelope) {
  EXPECT_EQ(failure("no_active_graph", "no active graph is loaded"),
            R"({"error":{"code":"no_active_graph","message":"no active graph is loaded"},"ok":false})");
  EXPECT_EQ(no_active_graph(), failure("no_active_graph", "no active graph is loaded"));
  // Members are out of order at both levels, b before a and y before x, so the expected text shows
  // that sorting reaches nested objects.
  const Value declared_b_then_a = Value::object(
      {{"b", Value::from_u64(1)}, {"a", Value::object({{"y", Value()}, {"x", Value::array({Value::from_f64(0.5)})}})}});
  EXPECT_EQ(respond(declared_b_then_a),
            R"({"ok":true,"result":{"a":{"x":[0.5],"y":null},"b":1}})");
  // Quotes and the line break are escaped, while é stays as its UTF-8 bytes.
  EXPECT_EQ(failure("cadentia_error", "say \"hi\"\nné"),
            "{\"error\":{\"code\":\"cadentia_error\",\"message\":\"say \\\"hi\\\"\\nné\"},\"ok\":false}");
  // No JSON text holds bytes that are not UTF-8.
  EXPECT_EQ(failure("cadentia_error", "bad \xff byte"),
            R"({"ok":false,"error":{"code":"serialization_error","message":"failed to serialize MCP error"}})");
  // The "playlist error: " prefix comes from the error's kind; the caller supplies just the rest.
  EXPECT_EQ(respond(error::CadentiaError(error::Playlist{"stored playlist name must not be empty"})),
            R"({"error":{"code":"cadentia_error","message":"playlist error: stored playlist name must not be empty"},)"
            R"("ok":false})");
}

TEST(Replies, PathsMustBeUtf8) {
  EXPECT_EQ(respond(path_value("/music/é.m3u8")), R"({"ok":true,"result":"/music/é.m3u8"})");
  // A bad path becomes a failure envelope, not a success with altered text. The message shows the
  // path with the byte 0xFF replaced by U+FFFD (EF BF BD), so the envelope itself remains valid
  // UTF-8.
  EXPECT_EQ(respond(path_value("/music/a\xff.m3u8")),
            "{\"error\":{\"code\":\"serialization_error\",\"message\":\"serialize MCP result: path is not valid "
            "UTF-8: /music/a\xEF\xBF\xBD.m3u8\"},\"ok\":false}");
}

TEST(Replies, ConfiguredPlaylistDir) {
  const cadentia::testing::TempDir home;
  // Declared after home, so it is destroyed first, while the directory still exists.
  const cadentia::testing::ScopedEnv env("CADENTIA_HOME", home.path().c_str());
  const auto defaulted = configured_playlist_dir();
  ASSERT_TRUE(defaulted.has_value()) << defaulted.error().message();
  // With no config.json present, the folder falls back to "playlists" under the home directory.
  EXPECT_EQ(*defaulted, home.path() / "playlists");

  cadentia::testing::write_file(home.path() / "config.json", "{\"playlists_dir\": ");
  // The same call now fails, so the configuration is read again on each call and not kept from the
  // first.
  const auto malformed = configured_playlist_dir();
  ASSERT_FALSE(malformed.has_value());
  EXPECT_TRUE(malformed.error().message().starts_with("config error: ")) << malformed.error().message();
  const std::string reply = respond(malformed.error());
  EXPECT_TRUE(reply.starts_with(R"({"error":{"code":"cadentia_error","message":"config error: )")) << reply;
}

TEST(Replies, HandleGraph) {
  bool ran = false;
  const DomainGraphState none(ombrel_mcp::tools::GraphState::create(std::nullopt));
  EXPECT_EQ(handle_graph(none, [&](const ombrel::graph::dir_graph::DirGraph&) -> Outcome {
              ran = true;
              return Value();
            }),
            no_active_graph());
  // The operation must not run at all without a graph, since it takes a reference to one.
  EXPECT_FALSE(ran);

  const auto graph = testing::music_graph();
  const auto path_of = [](const DomainGraphContext& context) -> Outcome {
    return Value::string(context.persistence_path ? context.persistence_path->string() : "(in memory)");
  };
  const DomainGraphState in_memory(testing::served(graph));
  // The raw string needs the delimiter j because its text contains a closing parenthesis followed
  // by a quote, which would end a plain raw string early.
  EXPECT_EQ(handle_graph_context(in_memory, path_of), R"j({"ok":true,"result":"(in memory)"})j");
  const DomainGraphState from_file(testing::served(graph, "/graphs/music.omb"));
  EXPECT_EQ(handle_graph_context(from_file, path_of), R"({"ok":true,"result":"/graphs/music.omb"})");
  EXPECT_EQ(handle_graph(from_file, [&](const ombrel::graph::dir_graph::DirGraph& seen) -> Outcome {
              // Comparing addresses shows that the operation sees the served graph itself and not
              // a copy.
              return Value::boolean(&seen == graph.get());
            }),
            R"({"ok":true,"result":true})");
  EXPECT_EQ(handle_graph(from_file, [](const ombrel::graph::dir_graph::DirGraph&) -> Outcome {
              return std::unexpected(error::CadentiaError(error::Graph{"no Track nodes"}));
            }),
            R"({"error":{"code":"cadentia_error","message":"graph error: no Track nodes"},"ok":false})");
}

// A result whose conversion waits for a writer of the graph state: it can only finish once the
// read lock of the operation is gone.
struct AfterWriter {
  std::shared_future<void> written;
};
ResultValue result_value(const AfterWriter& result) {
  // The time limit turns a deadlock into a failed check: if the conversion ran under the read
  // lock, the writer could not finish, the wait would give up after 10 seconds, and the reply
  // would hold false.
  const bool ready = result.written.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  return Value::boolean(ready);
}

TEST(Replies, EnvelopeIsWrittenAfterTheLockIsReleased) {
  const auto state = testing::served(testing::music_graph());
  std::promise<void> done;
  // Declared outside the operation so that the thread outlives it and can be joined after the
  // reply is made.
  std::thread writer;
  const std::string reply = handle_graph(DomainGraphState(state), [&](const ombrel::graph::dir_graph::DirGraph&) {
    // Started from inside the operation, while the read lock is held, so the update cannot
    // complete until the operation has returned. The update changes nothing; taking the write lock
    // is its whole purpose.
    writer = std::thread([&] {
      state.active().update([](std::optional<ombrel_mcp::tools::ActiveGraph>&) {});
      done.set_value();
    });
    return std::expected<AfterWriter, error::CadentiaError>(AfterWriter{done.get_future().share()});
  });
  // Needed before the test ends: the thread uses state and done by reference, and destroying a
  // joinable std::thread terminates the program.
  writer.join();
  EXPECT_EQ(reply, R"({"ok":true,"result":true})");
}

}  // namespace
}  // namespace cadentia::mcp_server
