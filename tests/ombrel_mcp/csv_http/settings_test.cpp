/*
 * Checks how the `csv_http_server` setting becomes a configuration, and how a configuration
 * becomes a running listener. A table feeds JSON settings to the reader and expects one of three
 * outcomes: an error text, a successful "not configured", or a directory with port and CORS
 * origin. The start tests then look at the same event from several sides: the shared state, the
 * server pointer, the captured log and, on success, a real request to the port. A failed start is
 * expected to be reported as a state and one warning.
 */
#include "ombrel_mcp/csv_http/settings.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "common/json/value.hpp"
#include "ombrel_mcp/csv_http/loopback_client.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::csv_http {
namespace {

namespace fs = std::filesystem;
using common::json::Value;

// The `extensions` mapping holding `csv_http_server` as the JSON text `setting`.
Value extensions_with(const std::string& setting) {
  // The setting is spliced in as raw JSON, so a string setting must carry its own quotes: `"on"`
  // becomes {"csv_http_server":"on"}.
  auto parsed = Value::parse(R"({"csv_http_server":)" + setting + "}");
  EXPECT_TRUE(parsed.has_value()) << setting;
  // The failure is already recorded above; the empty object only keeps the test from dereferencing
  // a missing value.
  return parsed ? *parsed : Value::object();
}

TEST(Settings, Table) {
  const fs::path base = "/srv/music";
  const std::string kParse = "extensions.csv_http_server parse failed: ";
  // Shared by numbers that are too large, negative or fractional: 65535 is accepted, while 65536,
  // -1 and 1.5 give this text. A port that is no number at all gets a different message.
  const std::string kFit = kParse + "csv_http_server.port must fit in u16";
  struct Case {
    const char* name;
    std::string setting;  // empty: no csv_http_server key
    std::optional<fs::path> dir;  // nothing: not configured, or the error below
    // Also the value expected when the setting names no port.
    std::uint16_t port = 0;
    std::optional<std::string> cors_origin = {};
    std::string error = {};
  };
  // The directory is joined to the base as paths are: "exports/csv" gives /srv/music/exports/csv,
  // an absolute one replaces the base, and without one "temp" is used. Wrong types are not treated
  // alike: a `dir` or `cors_origin` that is no string is ignored, but a `port` that is no number
  // is an error, null included.
  const Case cases[] = {
      {"absent", "", std::nullopt},
      {"null", "null", std::nullopt},
      {"false", "false", std::nullopt},
      {"true", "true", base / "temp"},
      {"empty mapping", "{}", base / "temp"},
      {"port and relative dir", R"({"port":8080,"dir":"exports/csv","other":1})", base / "exports/csv", 8080},
      {"absolute dir replaces the base", R"({"dir":"/var/csv"})", fs::path("/var/csv")},
      {"dir not a string", R"({"dir":7})", base / "temp"},
      {"largest port", R"({"port":65535})", base / "temp", 65535},
      {"cors origin", R"({"cors_origin":"https://a.example"})", base / "temp", 0, "https://a.example"},
      {"cors origin not a string", R"({"cors_origin":false})", base / "temp"},
      {"cors origin with a tab", R"({"cors_origin":"a\tb"})", base / "temp", 0, "a\tb"},
      {"port 70000", R"({"port":70000})", std::nullopt, 0, std::nullopt, kFit},
      {"port 65536", R"({"port":65536})", std::nullopt, 0, std::nullopt, kFit},
      {"port -1", R"({"port":-1})", std::nullopt, 0, std::nullopt, kFit},
      {"port 1.5", R"({"port":1.5})", std::nullopt, 0, std::nullopt, kFit},
      {"port as a string", R"({"port":"8080"})", std::nullopt, 0, std::nullopt,
       kParse + R"(csv_http_server.port must be a number (got: string "8080"))"},
      {"port null", R"({"port":null})", std::nullopt, 0, std::nullopt,
       kParse + "csv_http_server.port must be a number (got: null)"},
      {"cors origin with a line feed", R"({"cors_origin":"https://a.example\nx: y"})", std::nullopt, 0, std::nullopt,
       kParse + "csv_http_server.cors_origin must be a valid HTTP header value"},
      {"cors origin with DEL", "{\"cors_origin\":\"a\x7f\"}", std::nullopt, 0, std::nullopt,
       kParse + "csv_http_server.cors_origin must be a valid HTTP header value"},
      {"a list", "[]", std::nullopt, 0, std::nullopt,
       kParse + "extensions.csv_http_server must be a mapping or boolean (got: array [])"},
      {"a string", R"("on")", std::nullopt, 0, std::nullopt,
       kParse + R"(extensions.csv_http_server must be a mapping or boolean (got: string "on"))"},
      {"a number", "8080", std::nullopt, 0, std::nullopt,
       kParse + "extensions.csv_http_server must be a mapping or boolean (got: number 8080)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty setting leaves the key out, which is a different input from a JSON null although
    // both end as not configured.
    const Value extensions = c.setting.empty() ? Value::object() : extensions_with(c.setting);
    const auto read = read_csv_http_server(&extensions, base);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.has_value());
      EXPECT_EQ(read.error().render(), c.error);
      continue;
    }
    ASSERT_TRUE(read.has_value()) << read.error().render();
    // Two layers are checked: the outer one says that reading succeeded, the inner one whether the
    // server is configured. This must hold before the inner value is dereferenced below.
    ASSERT_EQ(read->has_value(), c.dir.has_value());
    if (!c.dir) continue;
    EXPECT_EQ((*read)->dir, *c.dir);
    EXPECT_EQ((*read)->port, c.port);
    EXPECT_EQ((*read)->cors_origin, c.cors_origin);
  }
  // A null pointer stands for having no extensions at all and counts as success without a
  // configuration.
  const auto without_manifest = read_csv_http_server(nullptr, base);
  ASSERT_TRUE(without_manifest.has_value());
  EXPECT_FALSE(without_manifest->has_value());
}

// Matches on the start of the message and returns the first hit, or null. The pointer refers into
// `events`, so the vector must outlive it.
const vireo::log::Event* find_event(const std::vector<vireo::log::Event>& events, std::string_view message) {
  for (const auto& event : events) {
    if (event.message.starts_with(message)) return &event;
  }
  return nullptr;
}

// A missing field yields an empty string, so comparing it with a non-empty expectation fails
// without a separate check.
std::string field_of(const vireo::log::Event& event, std::string_view name) {
  for (const auto& field : event.fields) {
    if (field.name == name) return field.text;
  }
  return {};
}

TEST(Start, ListensOnAChosenPortAndCreatesTheDirectory) {
  // Created before `served`, because the listening event is logged while that object starts.
  vireo::log::testing::ScopedCapture capture;
  testing::ServedDir served;
  ASSERT_TRUE(std::holds_alternative<Serving>(*served.started.state));
  ASSERT_NE(served.started.server, nullptr);
  EXPECT_NE(served.port(), 0);
  EXPECT_TRUE(fs::is_directory(served.dir()));
  const auto events = capture.events();
  const auto* listening = find_event(events, "csv_http_server listening");
  ASSERT_NE(listening, nullptr);
  EXPECT_EQ(listening->level, vireo::log::Level::kInfo);
  EXPECT_EQ(listening->target, "ombrel_mcp::csv_http");
  EXPECT_EQ(field_of(*listening, "port"), std::to_string(served.port()));
  EXPECT_EQ(field_of(*listening, "dir"), served.dir().string());
  // A bound port alone would not prove that requests are answered, so one is sent through it.
  const auto reply = served.fetch(testing::request_text("*", served.port(), "OPTIONS"));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 204);
}

TEST(Start, FailuresOnlyWarn) {
  testing::ServedDir taken;  // holds its port
  cadentia::testing::TempDir temp;
  // A regular file used as a parent directory makes creating anything below it fail with "Not a
  // directory".
  const fs::path file = temp.path() / "file";
  cadentia::testing::write_file(file, "x");
  const std::string port = std::to_string(taken.port());
  struct Case {
    const char* name;
    CsvHttpConfig config;
    std::string reason;
  };
  // The second case asks for port 0, so the port held by `taken` cannot be what makes it fail.
  const Case cases[] = {
      {"port taken", {temp.path() / "csv", std::nullopt, taken.port()},
       "csv_http_server: bind 127.0.0.1:" + port + " failed: Address already in use"},
      {"directory under a file", {file / "csv", std::nullopt, 0},
       "csv_http_server: failed to create directory " + (file / "csv").string() + ": Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One capture per case keeps the events of `taken` and of the previous case out of the count
    // below.
    vireo::log::testing::ScopedCapture capture;
    const auto started = start_csv_http(c.config);
    EXPECT_EQ(started.server, nullptr);
    const auto* failed = std::get_if<Failed>(started.state.get());
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->reason, c.reason);
    const auto events = capture.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, vireo::log::Level::kWarn);
    EXPECT_EQ(events[0].target, "ombrel_mcp::csv_http");
    EXPECT_EQ(events[0].message,
              "csv_http_server disabled: the listener did not start; FORMAT CSV falls back to inline results and the "
              "rest of the server is unaffected");
    // The same reason text must reach both the state and the log.
    EXPECT_EQ(field_of(events[0], "reason"), c.reason);
  }
}

}  // namespace
}  // namespace ombrel_mcp::csv_http
