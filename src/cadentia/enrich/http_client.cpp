#include "cadentia/enrich/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <thread>

#include "cadentia/enrich/detail/answer_envelope.hpp"

namespace cadentia::enrich {
namespace {

// Answers larger than this are not Last.fm's and are dropped rather than held in memory.
constexpr std::size_t kMaxBodyBytes = std::size_t{16} << 20;

struct Body {
  std::string text;
  bool too_large = false;
};

std::size_t append_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& body = *static_cast<Body*>(user);
  const std::size_t bytes = size * count;
  if (body.text.size() + bytes > kMaxBodyBytes) {
    body.too_large = true;
    return 0;  // makes libcurl end the transfer with an error
  }
  body.text.append(data, bytes);
  return bytes;
}

bool curl_ready() {
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  return ready;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

}  // namespace

bool is_https_endpoint(std::string_view endpoint) {
  constexpr std::string_view kScheme = "https://";
  return starts_with_ignoring_case(endpoint, kScheme) && endpoint.size() > kScheme.size() &&
         endpoint[kScheme.size()] != '/';
}

struct LastfmHttpClient::Agent {
  struct Release {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  };
  std::unique_ptr<CURL, Release> handle;
  Body body;
};

namespace {

// Options that hold for every request of a client; set once when its agent is built.
bool configure(CURL* handle, const ClientSettings& settings, Body& body) {
  bool ok = curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.time_limit.count())) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &append_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body) == CURLE_OK;
  if (ok && settings.ca_bundle) {
    ok = curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_bundle->c_str()) == CURLE_OK;
  }
  return ok;
}

}  // namespace

LastfmHttpClient::LastfmHttpClient(std::string api_key, ClientSettings settings)
    : api_key_(std::move(api_key)), settings_(std::move(settings)) {
  if (!is_https_endpoint(settings_.endpoint) || !curl_ready()) return;
  auto agent = std::make_unique<Agent>();
  agent->handle.reset(curl_easy_init());
  if (agent->handle && configure(agent->handle.get(), settings_, agent->body)) agent_ = std::move(agent);
}

LastfmHttpClient::~LastfmHttpClient() = default;
LastfmHttpClient::LastfmHttpClient(LastfmHttpClient&&) noexcept = default;
LastfmHttpClient& LastfmHttpClient::operator=(LastfmHttpClient&&) noexcept = default;

ApiAnswer LastfmHttpClient::call(std::string_view method, std::span<const ApiParam> params) {
  ApiAnswer answer = send(method, params);
  // sleep_for resumes after a signal for the time that remains.
  std::this_thread::sleep_for(settings_.pause);
  return answer;
}

ApiAnswer LastfmHttpClient::send(std::string_view method, std::span<const ApiParam> params) {
  if (!agent_) return ApiAnswer::unavailable();
  const std::string& endpoint = settings_.endpoint;
  const char separator = endpoint.find('?') == std::string::npos ? '?' : '&';
  const std::string url = endpoint + separator + detail::request_query(method, api_key_, params);
  CURL* handle = agent_->handle.get();
  agent_->body = Body{};
  if (curl_easy_setopt(handle, CURLOPT_URL, url.c_str()) != CURLE_OK) return ApiAnswer::unavailable();
  const CURLcode performed = curl_easy_perform(handle);
  long status = 0;
  if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) return ApiAnswer::unavailable();
  if (performed != CURLE_OK) {
    // No status line means the server never answered. libcurl's generic text names no
    // address, so neither the key nor the request leaves in it.
    if (status == 0 && !agent_->body.too_large) return ApiAnswer::unreachable(curl_easy_strerror(performed));
    return ApiAnswer::unavailable();
  }
  return detail::classify_answer(status, agent_->body.text);
}

}  // namespace cadentia::enrich
