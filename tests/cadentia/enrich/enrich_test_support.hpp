#pragma once
// Test support for the Last.fm enrichment: temporary folders, a scripted fake API and a
// loopback HTTPS server (a Python process with a throw-away self-signed certificate).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "cadentia/enrich/lastfm_api.hpp"
#include "cadentia/support/loopback_https.hpp"
#include "common/json/value.hpp"
#include "test_data_dir.hpp"

namespace cadentia::enrich::testing {

// A fresh folder below the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "cadentia-enrich-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline common::json::Value parse(const std::string& text) {
  auto value = common::json::Value::parse(text);
  if (!value) ADD_FAILURE() << "bad test JSON: " << value.error().message();
  return value ? std::move(*value) : common::json::Value();
}

// A LastfmApi that answers from a script: per method, a queue of answers (the last one repeats);
// methods without a script answer kNotFound. Records every call.
class FakeApi : public LastfmApi {
 public:
  struct Call {
    std::string method;
    std::vector<ApiParam> params;
  };

  // Queues a document answer given as JSON text.
  FakeApi& answer(const std::string& method, const std::string& json) {
    return queue(method, ApiAnswer::document(parse(json)));
  }
  FakeApi& queue(const std::string& method, ApiAnswer answer) {
    answers_[method].push_back(std::move(answer));
    return *this;
  }
  ApiAnswer call(std::string_view method, std::span<const ApiParam> params) override {
    calls.push_back(Call{std::string(method), {params.begin(), params.end()}});
    auto found = answers_.find(std::string(method));
    if (found == answers_.end() || found->second.empty()) return ApiAnswer::not_found();
    auto& queue = found->second;
    ApiAnswer next = queue.front();
    if (queue.size() > 1) queue.pop_front();
    return next;
  }

  std::vector<Call> calls;

 private:
  std::map<std::string, std::deque<ApiAnswer>> answers_;
};

// A loopback TCP listener that takes connections into its backlog and never answers them,
// like a black-holed route to the API.
class SilentListener {
 public:
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd_, 16) != 0 || ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      ADD_FAILURE() << "could not listen on the loopback address";
    }
    port_ = ntohs(address.sin_port);
  }
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;
  ~SilentListener() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port_) + "/2.0/"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// A loopback HTTPS server answering from a script (see lastfm_test_server.py). The script is
// read again on every request, so one server serves many tests.
class LoopbackServer {
 public:
  explicit LoopbackServer(const std::filesystem::path& dir)
      : dir_(dir),
        process_(dir, std::filesystem::path(CADENTIA_TEST_DATA_DIR).parent_path() / "cadentia/enrich/lastfm_test_server.py",
                 {(dir / "script.json").string(), (dir / "requests.log").string()}) {
    set_script("{}");
  }

  std::filesystem::path ca_bundle() const { return process_.ca_bundle(); }
  std::string endpoint() const { return "https://127.0.0.1:" + std::to_string(port()) + "/2.0/"; }
  int port() const { return process_.port(); }

  // Replaces the script and forgets the requests seen so far.
  void set_script(const std::string& json) {
    write_file(dir_ / "script.json", json);
    write_file(dir_ / "requests.log", "");
  }
  // The requests seen since the last set_script, one JSON object per request.
  std::vector<common::json::Value> requests() const {
    std::vector<common::json::Value> seen;
    std::istringstream lines(read_file(dir_ / "requests.log"));
    for (std::string line; std::getline(lines, line);) seen.push_back(parse(line));
    return seen;
  }

 private:
  std::filesystem::path dir_;
  cadentia::testing::LoopbackHttps process_;
};

}  // namespace cadentia::enrich::testing
