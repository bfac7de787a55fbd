/*
 * Runs single blocking HTTPS requests through libcurl for the whole process. A request takes a
 * copy of the shared settings and a pooled handle, is configured with two callbacks that gather
 * headers and body into one local record, and hands the handle back before the result is judged.
 * One mutex guards the settings, the sleeper and the idle handles; it is not held during a
 * transfer or a sleep, so threads work in parallel. Origin checks on addresses go through one
 * normalised form, so two spellings of an origin compare equal.
 */
#include "vireo/github/detail/agent.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace vireo::github::detail {
namespace {

// A long, because curl_easy_setopt is variadic and reads a long for this option.
constexpr long kTimeLimitMs = 30'000;
// Answers larger than these are not GitHub's and end the transfer rather than fill memory.
constexpr std::size_t kMaxBodyBytes = std::size_t{64} << 20;
// 262,144 bytes, counted over the header lines of the whole transfer.
constexpr std::size_t kMaxHeaderBytes = std::size_t{256} << 10;
// Idle handles kept for reuse (with their connections); more are made when threads need them.
constexpr std::size_t kIdleHandles = 8;

// One deleter for the three libcurl types held here; the pointer type picks the matching free
// function.
struct CurlDelete {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Handle = std::unique_ptr<CURL, CurlDelete>;

class Agent {
 public:
  explicit Agent(ClientSettings settings)
      : settings_(std::move(settings)), sleeper_([](std::chrono::milliseconds wait) {
          std::this_thread::sleep_for(wait);
        }) {}

  ClientSettings settings() {
    std::lock_guard lock(mutex_);
    return settings_;
  }
  // Returns a copy, so the caller sleeps after the lock is released and does not hold up other
  // threads.
  Sleeper sleeper() {
    std::lock_guard lock(mutex_);
    return sleeper_;
  }
  // Both change under one lock. A request that has already copied its settings finishes with the
  // old ones.
  void replace(ClientSettings settings, Sleeper sleeper) {
    std::lock_guard lock(mutex_);
    settings_ = std::move(settings);
    sleeper_ = std::move(sleeper);
  }

  // A handle for one request by the calling thread; null when libcurl cannot make one.
  Handle acquire() {
    {
      std::lock_guard lock(mutex_);
      if (!idle_.empty()) {
        Handle handle = std::move(idle_.back());
        idle_.pop_back();
        // The reset drops the last request's options, among them pointers to its header list, body
        // and result record, which are gone by now. Open connections and cached DNS answers
        // survive it, which is what makes reuse worthwhile.
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return Handle(curl_easy_init());
  }
  // With eight handles already idle, this one is not stored and is cleaned up with its connections
  // when the parameter is destroyed.
  void release(Handle handle) {
    std::lock_guard lock(mutex_);
    if (idle_.size() < kIdleHandles) idle_.push_back(std::move(handle));
  }

 private:
  // Guards the three members below.
  std::mutex mutex_;
  ClientSettings settings_;
  Sleeper sleeper_;
  std::vector<Handle> idle_;
};

// call_once lets one thread run libcurl's global setup before a handle is made while the others
// wait. The environment is read at that moment, so later changes to the variables have no effect.
Agent& agent() {
  static std::once_flag once;
  static Agent* made = nullptr;
  std::call_once(once, [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    made = new Agent(ClientSettings::from_environment());  // lives as long as the process
  });
  return *made;
}

// What the callbacks write during one transfer. libcurl holds a plain pointer to it, so it must
// outlive curl_easy_perform.
struct Received {
  HttpResponse response;
  std::size_t header_bytes = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::size_t bytes = size * count;
  // Checked before appending, so the body never grows past the cap: exactly 67,108,864 bytes pass,
  // one more ends the transfer.
  if (received.response.body.size() + bytes > kMaxBodyBytes) {
    received.too_large = true;
    return 0;  // ends the transfer with an error
  }
  received.response.body.append(data, bytes);
  return bytes;
}

std::string_view trim_ascii(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// The cast to unsigned char matters, since std::tolower is undefined for negative values other
// than EOF.
std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// One header line of the answer; a status line starts the headers afresh.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& received = *static_cast<Received*>(user);
  const std::size_t bytes = size * count;
  // Not set back at a new status line, so the headers of interim answers count towards the cap
  // too.
  received.header_bytes += bytes;
  if (received.header_bytes > kMaxHeaderBytes) {
    received.too_large = true;
    return 0;
  }
  const std::string_view line(data, bytes);
  // One transfer can bring several header blocks, for example a 100 Continue before the real
  // answer; the headers of the last block remain.
  if (line.starts_with("HTTP/")) {
    received.response.headers.clear();
    return bytes;
  }
  // The blank line that closes a block has no colon. It is skipped, but its full size must be
  // returned or libcurl would abort.
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return bytes;
  // Splits at the first colon, so a value may hold more of them: "Link: a:b\r\n" becomes "link"
  // and "a:b". Repeated names stay as separate entries in order of arrival.
  received.response.headers.emplace_back(lower_ascii(trim_ascii(line.substr(0, colon))),
                                         std::string(trim_ascii(line.substr(colon + 1))));
  return bytes;
}

// False as soon as one option is refused. libcurl keeps pointers to `headers`, `received` and the
// post body without copying them, so the three must stay alive and unmoved until the transfer
// ends.
bool configure(CURL* handle, const Request& request, const ClientSettings& settings, curl_slist* headers,
               Received& received) {
  bool ok = curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str()) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "https") == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK;
  // Keeps libcurl from using signals for its timeouts, which would be unsafe with several threads.
  ok = ok && curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, kTimeLimitMs) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_WRITEDATA, &received) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK;
  ok = ok && curl_easy_setopt(handle, CURLOPT_HEADERDATA, &received) == CURLE_OK;
  if (ok && settings.ca_bundle) ok = curl_easy_setopt(handle, CURLOPT_CAINFO, settings.ca_bundle->c_str()) == CURLE_OK;
  if (ok && request.post_body) {
    // The explicit size lets a body with null bytes go out whole. Setting POSTFIELDS also turns
    // the request into a POST.
    ok = curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.post_body->size())) ==
             CURLE_OK &&
         curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.post_body->data()) == CURLE_OK;
  }
  return ok;
}

// The lower-cased scheme and host and the port (the scheme's default when none is written).
std::optional<std::string> origin_of(std::string_view url) {
  std::unique_ptr<CURLU, CurlDelete> parsed(curl_url());
  // With no flags set, an address without a scheme fails to parse instead of having one guessed.
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, std::string(url).c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  std::string parts[3];
  const CURLUPart which[3] = {CURLUPART_SCHEME, CURLUPART_HOST, CURLUPART_PORT};
  for (int i = 0; i < 3; ++i) {
    char* part = nullptr;
    // The flag supplies the missing port: scheme "HTTPS", host "Example.com" and no port end up as
    // https, example.com and 443.
    if (curl_url_get(parsed.get(), which[i], &part, CURLU_DEFAULT_PORT) != CURLUE_OK) return std::nullopt;
    parts[i] = part;
    curl_free(part);
  }
  return fmt::format("{}://{}:{}", lower_ascii(parts[0]), lower_ascii(parts[1]), parts[2]);
}

}  // namespace

// An HTTP error status still counts as an outcome with a response; the error side is for requests
// that could not be made or finished.
HttpOutcome perform(const Request& request) {
  const ClientSettings current = agent().settings();
  Handle handle = agent().acquire();
  if (!handle) return std::unexpected(std::string("could not create an HTTPS handle"));
  std::unique_ptr<curl_slist, CurlDelete> headers;
  for (const auto& line : request.headers) {
    // On failure the old list is untouched and `headers` still frees it. On success the result is
    // usually the same head pointer, so ownership is released before the reset; otherwise the
    // reset would free the list it had just taken.
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) return std::unexpected(std::string("out of memory"));
    (void)headers.release();
    headers.reset(longer);
  }
  Received received;
  if (!configure(handle.get(), request, current, headers.get(), received)) {
    return std::unexpected(std::string("could not configure the HTTPS request"));
  }
  const CURLcode performed = curl_easy_perform(handle.get());
  long status = 0;
  // Must come before the handle goes back to the pool, where another thread may reset it.
  curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
  agent().release(std::move(handle));
  // libcurl's generic texts name no header, so the token never leaves in them.
  if (received.too_large) return std::unexpected(std::string("the answer is larger than the client accepts"));
  // Comes after the size check because a callback that refuses data also makes libcurl report an
  // error, with a less telling text.
  if (performed != CURLE_OK) return std::unexpected(std::string(curl_easy_strerror(performed)));
  received.response.status = status;
  return std::move(received.response);
}

ClientSettings settings() { return agent().settings(); }

void pause(std::chrono::milliseconds wait) { agent().sleeper()(wait); }

bool is_https_address(std::string_view base) {
  const auto origin = origin_of(base);
  // The last test refuses an origin whose host part is empty.
  return origin && origin->starts_with("https://") && !origin->starts_with("https://:");
}

bool same_origin(std::string_view url, std::string_view base) {
  const auto left = origin_of(url);
  const auto right = origin_of(base);
  return left && right && *left == *right;
}

}  // namespace vireo::github::detail

namespace vireo::github {

// A variable set to an empty text counts as unset and leaves the default. Trailing slashes of the
// base are dropped, so a path beginning with "/" can be appended without doubling it.
ClientSettings ClientSettings::from_environment() {
  ClientSettings settings;
  if (const char* base = std::getenv("VIREO_GITHUB_API_URL"); base != nullptr && *base != '\0') {
    settings.api_base = base;
    while (settings.api_base.ends_with('/')) settings.api_base.pop_back();
  }
  if (const char* bundle = std::getenv("VIREO_GITHUB_CA_BUNDLE"); bundle != nullptr && *bundle != '\0') {
    settings.ca_bundle = bundle;
  }
  return settings;
}

// Creates the agent first if nothing has used it yet, so the environment is still read once before
// being overridden.
void replace_client_for_tests(ClientSettings settings, Sleeper sleeper) {
  detail::agent().replace(std::move(settings), std::move(sleeper));
}

std::string api_base() { return detail::agent().settings().api_base; }

}  // namespace vireo::github
