/*
 * Checks LastfmHttpClient over real sockets: which query it sends and how it sorts what comes back
 * into the kinds of ApiAnswer. Most tests share one loopback HTTPS server, started once for the
 * suite; each sets its script first, which also empties the request log, then makes a call and
 * reads the kind or the log. Broadly, a lookup that gets no HTTP response is kUnreachable, while a
 * response that is no usable answer is kUnavailable.
 */
#include "cadentia/enrich/http_client.hpp"

#include <gtest/gtest.h>

#include <memory>

#include "common/json/writer.hpp"
#include "enrich_test_support.hpp"

namespace cadentia::enrich {
namespace {

using testing::LoopbackServer;
using testing::TempDir;
using Kind = ApiAnswer::Kind;

// The value is distinctive enough to be searched for in an error reason.
constexpr const char* kKey = "k3y-s3cr3t-0123";

// The server and its folder are static because gtest builds a new fixture object for each test,
// while the server process should start only once.
class LastfmHttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TempDir>();
    // The server keeps its script and log in the folder, so the folder is made first and removed
    // last.
    server_ = std::make_unique<LoopbackServer>(dir_->path());
  }
  static void TearDownTestSuite() {
    server_.reset();
    dir_.reset();
  }

  // The defaults for a working connection: the bundle lets the client accept the server's own
  // certificate, and a pause of 0 keeps repeated calls fast. Tests change the returned copy for
  // their own case.
  static ClientSettings settings() {
    ClientSettings s;
    s.endpoint = server_->endpoint();
    s.ca_bundle = server_->ca_bundle();
    s.time_limit = std::chrono::milliseconds(2000);
    s.pause = std::chrono::milliseconds(0);
    return s;
  }

  static std::unique_ptr<TempDir> dir_;
  static std::unique_ptr<LoopbackServer> server_;
};
std::unique_ptr<TempDir> LastfmHttpClientTest::dir_;
std::unique_ptr<LoopbackServer> LastfmHttpClientTest::server_;

// Returns the query as name and value pairs in the order sent; a map would lose the order the test
// below compares. The log must hold a "query" array of string pairs, since nothing is checked
// before it is dereferenced.
std::vector<std::pair<std::string, std::string>> query_of(const common::json::Value& request) {
  std::vector<std::pair<std::string, std::string>> query;
  for (const auto& pair : *request.find("query")->as_array()) {
    const auto& items = *pair.as_array();
    query.emplace_back(*items[0].as_string(), *items[1].as_string());
  }
  return query;
}

TEST_F(LastfmHttpClientTest, SendsFixedParametersFirstThenTheCallersInOrder) {
  // The "*" entry answers whatever method is asked for.
  server_->set_script(R"({"*": {"body": "{\"similartracks\": {}}"}})");
  LastfmHttpClient client(kKey, settings());
  // These values contain characters with a meaning of their own in a query. Sent unescaped, the &
  // would cut "Kestrel Lane & Co" into two parameters, and the + would be read as a space.
  const ApiParam params[] = {{"artist", "Kestrel Lane & Co"}, {"track", "Tidal/Rooms +ü"}, {"limit", "10"}};
  const ApiAnswer answer = client.call("track.getSimilar", params);
  ASSERT_EQ(answer.kind(), Kind::kDocument);
  EXPECT_EQ(*answer.document(), testing::parse(R"({"similartracks": {}})"));
  const auto requests = server_->requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(*requests[0].find("path")->as_string(), "/2.0/");
  const std::vector<std::pair<std::string, std::string>> expected{
      {"method", "track.getSimilar"}, {"api_key", kKey},           {"format", "json"},  {"autocorrect", "1"},
      {"artist", "Kestrel Lane & Co"}, {"track", "Tidal/Rooms +ü"}, {"limit", "10"}};
  EXPECT_EQ(query_of(requests[0]), expected);
}

TEST_F(LastfmHttpClientTest, ClassifiesStatusesEnvelopesAndBodies) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Kind kind;
  };
  // The error code in the body decides before the status does: code 6 means not found with 200 and
  // with 404, and code 26 rejects the key even with 200. Without a known code, a status other than
  // 200 is kUnavailable even if the body is valid JSON, as with 503 and "{}". With 200, the body
  // must be exactly one document, with nothing but whitespace around it.
  const Case cases[] = {
      {"object", 200, R"({"artist": {"name": "A"}})", Kind::kDocument},
      {"array is returned unchanged", 200, "[1, 2]", Kind::kDocument},
      {"whitespace around the document", 200, " \t\r\n{} \n", Kind::kDocument},
      {"not found envelope", 200, R"({"error": 6, "message": "The artist you supplied could not be found"})",
       Kind::kNotFound},
      {"not found envelope on 404", 404, R"({"error": 6, "message": "Track not found"})", Kind::kNotFound},
      {"invalid key", 403, R"({"error": 10, "message": "Invalid API key"})", Kind::kKeyRejected},
      {"suspended key", 200, R"({"error": 26, "message": "Suspended API key"})", Kind::kKeyRejected},
      {"rate limit", 429, R"({"error": 29, "message": "Rate limit exceeded"})", Kind::kUnavailable},
      {"envelope without a numeric code", 200, R"({"error": "x"})", Kind::kUnavailable},
      {"404 without envelope", 404, "{}", Kind::kUnavailable},
      {"500", 500, "oops", Kind::kUnavailable},
      {"503 with a document", 503, "{}", Kind::kUnavailable},
      {"trailing text", 200, "{} x", Kind::kUnavailable},
      {"two documents", 200, "{}{}", Kind::kUnavailable},
      {"syntax error", 200, "{\"a\":", Kind::kUnavailable},
      {"empty body", 200, "", Kind::kUnavailable},
  };
  LastfmHttpClient client(kKey, settings());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The script is built as a JSON value so that quotes and control characters in the body are
    // escaped properly.
    server_->set_script(common::json::Value::object({{"*", common::json::Value::object({
        {"status", common::json::Value::from_i64(c.status)}, {"body", common::json::Value::string(c.body)}})}})
                            .to_text(common::json::Layout::kCompact));
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const ApiAnswer answer = client.call("artist.getInfo", std::span<const ApiParam>());
    // Both streams are collected so that a client writing to the terminal fails the test.
    const std::string printed = ::testing::internal::GetCapturedStdout() + ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(answer.kind(), c.kind);
    EXPECT_EQ(answer.document() != nullptr, c.kind == Kind::kDocument);
    EXPECT_EQ(printed, "");
    // One request per case shows that the client does not retry by itself, not even after 429 or
    // 500.
    EXPECT_EQ(server_->requests().size(), 1u);
  }
}

TEST_F(LastfmHttpClientTest, DoesNotFollowRedirects) {
  const std::string elsewhere = "http://127.0.0.1:" + std::to_string(server_->port()) + "/2.0/?again=1";
  // The body is a valid document, so the result below comes from the 302 status alone.
  server_->set_script(R"({"*": {"status": 302, "body": "{}", "location": ")" + elsewhere + R"("}})");
  LastfmHttpClient client(kKey, settings());
  EXPECT_EQ(client.call("artist.getInfo", std::span<const ApiParam>()).kind(), Kind::kUnavailable);
  EXPECT_EQ(server_->requests().size(), 1u);
}

TEST_F(LastfmHttpClientTest, AStallingAnswerEndsAtTheTimeLimitAsUnreachable) {
  server_->set_script(R"({"*": {"stall": 30, "body": "{}"}})");
  ClientSettings s = settings();
  // The limit is far shorter than the scripted stall, and running into it counts as no answer at
  // all.
  s.time_limit = std::chrono::milliseconds(200);
  LastfmHttpClient client(kKey, s);
  const ApiAnswer answer = client.call("artist.getInfo", std::span<const ApiParam>());
  EXPECT_EQ(answer.kind(), Kind::kUnreachable);
  EXPECT_EQ(answer.reason(), "Timeout was reached");
}

// Needs no server process, hence no fixture. The system completes the TCP connection from the
// backlog, but the TLS handshake gets no reply, so the time limit has to cover that phase too.
TEST(LastfmHttpClient, AListenerThatNeverAnswersIsUnreachable) {
  testing::SilentListener listener;
  ClientSettings s;
  s.endpoint = listener.endpoint();
  s.time_limit = std::chrono::milliseconds(100);
  s.pause = std::chrono::milliseconds(0);
  LastfmHttpClient client(kKey, s);
  const ApiAnswer answer = client.call("artist.getInfo", std::span<const ApiParam>());
  EXPECT_EQ(answer.kind(), Kind::kUnreachable);
  EXPECT_EQ(answer.reason(), "Timeout was reached");
  // The key travels in the query of the address, so a reason that quoted the address would reveal
  // it.
  EXPECT_EQ(answer.reason().find(kKey), std::string::npos);
}

TEST_F(LastfmHttpClientTest, RefusesAnUntrustedCertificate) {
  server_->set_script(R"({"*": {"body": "{}"}})");
  ClientSettings s = settings();
  s.ca_bundle.reset();  // the system's roots do not vouch for the throw-away certificate
  LastfmHttpClient client(kKey, s);
  // The connection fails before any HTTP response, so the kind is kUnreachable, although the
  // server is running and has an answer ready.
  EXPECT_EQ(client.call("artist.getInfo", std::span<const ApiParam>()).kind(), Kind::kUnreachable);
}

TEST_F(LastfmHttpClientTest, SpeaksOnlyHttps) {
  server_->set_script(R"({"*": {"body": "{}"}})");
  ClientSettings s = settings();
  s.endpoint = "http://127.0.0.1:" + std::to_string(server_->port()) + "/2.0/";
  LastfmHttpClient client(kKey, s);
  // A plain http address gives kUnavailable, unlike the failed certificate check above, and the
  // server logs no request.
  EXPECT_EQ(client.call("artist.getInfo", std::span<const ApiParam>()).kind(), Kind::kUnavailable);
  EXPECT_TRUE(server_->requests().empty());
}

TEST(HttpsEndpoint, AcceptsOnlyHttpsAddressesWithAHost) {
  EXPECT_TRUE(is_https_endpoint("https://ws.audioscrobbler.com/2.0/"));
  EXPECT_TRUE(is_https_endpoint("HTTPS://127.0.0.1:8443/2.0/"));
  EXPECT_FALSE(is_https_endpoint("http://ws.audioscrobbler.com/2.0/"));
  EXPECT_FALSE(is_https_endpoint("https://"));
  EXPECT_FALSE(is_https_endpoint("https:///2.0/"));
  EXPECT_FALSE(is_https_endpoint("ftp://x/"));
}

}  // namespace
}  // namespace cadentia::enrich
