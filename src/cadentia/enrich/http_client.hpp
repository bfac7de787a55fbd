#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "cadentia/enrich/lastfm_api.hpp"

namespace cadentia::enrich {

// Where and how the HTTPS client reaches the Last.fm web API.
struct ClientSettings {
  static constexpr std::string_view kPublicEndpoint = "https://ws.audioscrobbler.com/2.0/";
  // Must be an https address; requests go to it with the query appended.
  std::string endpoint{kPublicEndpoint};
  // Certificate bundle that vouches for the server; none: the system's trusted roots.
  std::optional<std::filesystem::path> ca_bundle;
  // Overall limit of one request: connecting, TLS and reading the answer together.
  std::chrono::milliseconds time_limit{10'000};
  // Pause after every request, whatever its outcome, so requests stay below five a second.
  std::chrono::milliseconds pause{200};
};

// Whether `endpoint` is an address the client accepts (scheme "https", case-insensitive, and a host).
bool is_https_endpoint(std::string_view endpoint);

// The Last.fm web API over HTTPS: one GET request per call, answers read as JSON. The API key
// leaves the process only as a query parameter: it is never logged, printed or put in an error,
// and neither is a request address. Redirects are never followed; only https is spoken. One
// HTTPS agent is built per client and reused; use a client from one thread at a time.
class LastfmHttpClient final : public LastfmApi {
 public:
  // `settings.endpoint` must satisfy is_https_endpoint (checked by the caller; a client with
  // another endpoint answers every call with kUnavailable without sending anything).
  explicit LastfmHttpClient(std::string api_key, ClientSettings settings = {});
  ~LastfmHttpClient() override;
  LastfmHttpClient(LastfmHttpClient&&) noexcept;
  LastfmHttpClient& operator=(LastfmHttpClient&&) noexcept;

  ApiAnswer call(std::string_view method, std::span<const ApiParam> params) override;

 private:
  struct Agent;
  ApiAnswer send(std::string_view method, std::span<const ApiParam> params);

  std::string api_key_;
  ClientSettings settings_;
  std::unique_ptr<Agent> agent_;  // null when the endpoint is refused or libcurl is unusable
};

}  // namespace cadentia::enrich
