/*
 * Sends raw HTTP requests to a CSV file server running on a loopback port and checks status, body
 * and headers. ServedDir owns the directory and the server, fill puts the files in place, and
 * fetch returns the parsed reply. Together the tests fix the order of the checks: host first, then
 * method, then the form of the path, and last the file itself. The directory is looked up again
 * for each request, so it may vanish and return while the server runs.
 */
#include "ombrel_mcp/csv_http/handler.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "cadentia/support/temp_dir.hpp"
#include "ombrel_mcp/csv_http/loopback_client.hpp"
#include "vireo/log/testing/scoped_capture.hpp"

namespace ombrel_mcp::csv_http {
namespace {

namespace fs = std::filesystem;
using testing::request_text;
using testing::ServedDir;

// Compared as whole lists, so an added, missing or moved header fails the test.
const std::vector<std::string> kRefusalHeaders = {"access-control-allow-origin", "access-control-allow-methods",
                                                  "content-length", "date"};
const std::vector<std::string> kFileHeaders = {"content-type", "access-control-allow-origin", "cache-control",
                                               "content-length", "date"};

// The served directory: two CSV files, an empty one, a subdirectory, a link out of the directory
// (into a sibling whose name begins with the directory's), and a link to a file inside.
void fill(const fs::path& dir) {
  cadentia::testing::write_file(dir / "x.csv", "a,b\n1,2\n");
  cadentia::testing::write_file(dir / "DATA.CSV", "upper");
  cadentia::testing::write_file(dir / "empty.csv", "");
  cadentia::testing::write_file(dir / "sub" / "x.csv", "nested");
  cadentia::testing::write_file(dir.parent_path() / "csv-other" / "secret.csv", "secret");
  // Comparing paths as plain text would take csv-other for a part of csv. This link has to be
  // refused by whole path components after it is resolved.
  fs::create_symlink(dir.parent_path() / "csv-other" / "secret.csv", dir / "out.csv");
  // The target is relative to the link's own directory. The name ends in .bin although the file is
  // a CSV, which shows that the content type follows the requested name.
  fs::create_symlink("x.csv", dir / "alias.bin");
}

TEST(Handler, Table) {
  struct Case {
    const char* name;
    std::string target;
    std::string method = "GET";
    int status;
    std::string body;
    std::string content_type = {};  // empty: a refusal with the two CORS headers
  };
  const std::string kCsv = "text/csv; charset=utf-8";
  const std::string kBytes = "application/octet-stream";
  // Leading slashes and the query are dropped before the name is judged, so "///" leaves nothing
  // and is invalid. Names with a separator, and "..", get 400; other names that are not files get
  // 404. Percent escapes are not decoded: "/%2e%2e" is looked up as those six characters and not
  // found. The .csv ending is case-sensitive, so DATA.CSV is sent as plain bytes.
  const Case cases[] = {
      {"options with the asterisk", "*", "OPTIONS", 204, ""},
      {"options on a file", "/x.csv", "OPTIONS", 204, ""},
      {"post", "/x.csv", "POST", 405, "only GET is supported"},
      {"method before path", "/../x", "POST", 405, "only GET is supported"},
      {"root", "/", "GET", 400, "invalid path"},
      {"only slashes", "///", "GET", 400, "invalid path"},
      {"a subdirectory's file", "/sub/x.csv", "GET", 400, "invalid path"},
      {"dot dot", "/..", "GET", 400, "invalid path"},
      {"backslash", "/a\\b.csv", "GET", 400, "invalid path"},
      {"a file", "/x.csv", "GET", 200, "a,b\n1,2\n", kCsv},
      {"two leading slashes", "//x.csv", "GET", 200, "a,b\n1,2\n", kCsv},
      {"a query string", "/x.csv?download=1", "GET", 200, "a,b\n1,2\n", kCsv},
      {"absolute form", "http://127.0.0.1/x.csv", "GET", 200, "a,b\n1,2\n", kCsv},
      {"three dots", "/...", "GET", 404, "not found"},
      {"percent-encoded dots", "/%2e%2e", "GET", 404, "not found"},
      {"the directory itself", "/.", "GET", 404, "not found"},
      {"a subdirectory", "/sub", "GET", 404, "not found"},
      {"missing", "/missing.csv", "GET", 404, "not found"},
      {"upper-case CSV", "/DATA.CSV", "GET", 200, "upper", kBytes},
      {"a link out of the directory", "/out.csv", "GET", 403, "forbidden"},
      {"a link inside, typed by its name", "/alias.bin", "GET", 200, "a,b\n1,2\n", kBytes},
      {"an empty file", "/empty.csv", "GET", 200, "", kCsv},
  };
  // The whole table runs twice, since the allowed origin must appear on refusals as well as on
  // files. With none configured the header is "*".
  for (const std::optional<std::string>& origin : {std::optional<std::string>(), std::optional<std::string>("https://a.example")}) {
    ServedDir served({}, origin);
    fill(served.dir());
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} (origin {})", c.name, origin.value_or("*")));
      const auto reply = served.fetch(request_text(c.target, served.port(), c.method));
      ASSERT_TRUE(reply.has_value());
      EXPECT_EQ(reply->status, c.status);
      EXPECT_EQ(reply->body, c.body);
      EXPECT_EQ(reply->header("access-control-allow-origin"), origin.value_or("*"));
      if (c.content_type.empty()) {
        auto names = kRefusalHeaders;
        // Position 2 is content-length, which a 204 reply does not carry. Reordering
        // kRefusalHeaders means changing this index.
        if (c.status == 204) names.erase(names.begin() + 2);
        EXPECT_EQ(reply->names(), names);
        EXPECT_EQ(reply->header("access-control-allow-methods"), "GET, OPTIONS");
      } else {
        EXPECT_EQ(reply->names(), kFileHeaders);
        EXPECT_EQ(reply->header("content-type"), c.content_type);
        EXPECT_EQ(reply->header("cache-control"), "no-store");
      }
    }
  }
}

// Only the loopback names at the bound port are served, so a rebound DNS name cannot read files.
TEST(Handler, HostMustNameTheLoopbackPort) {
  ServedDir served;
  fill(served.dir());
  const std::uint16_t port = served.port();
  struct Case {
    const char* name;
    std::string request;
    int status;
  };
  // The host name is matched without regard to case, but the port must be present and equal to the
  // bound one. OPTIONS * gets 204 in the table and 421 here, so the host is checked before the
  // method is answered.
  const Case cases[] = {
      {"127.0.0.1", request_text("/x.csv", port), 200},
      {"localhost in capitals", fmt::format("GET /x.csv HTTP/1.1\r\nHost: LocalHost:{}\r\n\r\n", port), 200},
      {"another name", fmt::format("GET /x.csv HTTP/1.1\r\nhost: evil.example:{}\r\n\r\n", port), 421},
      {"another port", fmt::format("GET /x.csv HTTP/1.1\r\nhost: 127.0.0.1:{}\r\n\r\n", port + 1), 421},
      {"no port", "GET /x.csv HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n", 421},
      {"no host", "GET /x.csv HTTP/1.1\r\n\r\n", 421},
      {"options from another name", fmt::format("OPTIONS * HTTP/1.1\r\nhost: evil.example:{}\r\n\r\n", port), 421},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = served.fetch(c.request);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
    if (c.status == 421) {
      EXPECT_EQ(reply->body, "misdirected request");
      // A refusal by host still carries the CORS headers, like the other refusals.
      EXPECT_EQ(reply->names(), kRefusalHeaders);
    }
  }
}

TEST(Handler, MissingDirectoryWarnsUntilItIsBack) {
  ServedDir served;
  fill(served.dir());
  // Removed while the server is already running, so the failure arises in the request and not at
  // start-up.
  fs::remove_all(served.dir());
  vireo::log::testing::ScopedCapture capture;
  const auto missing = served.fetch(request_text("/x.csv", served.port()));
  ASSERT_TRUE(missing.has_value());
  EXPECT_EQ(missing->status, 500);
  EXPECT_EQ(missing->body, "server misconfigured");
  EXPECT_EQ(missing->names(), kRefusalHeaders);
  const auto events = capture.events();
  // Must stop the test on a mismatch, because the first event is indexed below.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, vireo::log::Level::kWarn);
  EXPECT_EQ(events[0].target, "ombrel_mcp::csv_http");
  EXPECT_EQ(events[0].message, "canonicalize failed");
  ASSERT_EQ(events[0].fields.size(), 2u);
  EXPECT_EQ(events[0].fields[0].name, "error");
  // This is the system's text for ENOENT, without the path; the directory is logged in a field of
  // its own.
  EXPECT_EQ(events[0].fields[0].text, "No such file or directory");
  EXPECT_EQ(events[0].fields[1].name, "dir");
  EXPECT_EQ(events[0].fields[1].text, served.dir().string());

  // Writing the file creates the directory again, and the same server serves it with no restart.
  cadentia::testing::write_file(served.dir() / "x.csv", "back");
  const auto back = served.fetch(request_text("/x.csv", served.port()));
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->status, 200);
  EXPECT_EQ(back->body, "back");
  // The capture keeps earlier events, so a count of one means that the successful request logged
  // nothing.
  EXPECT_EQ(capture.events().size(), 1u);
}

}  // namespace
}  // namespace ombrel_mcp::csv_http
