#pragma once
// One served connection for tests: `serve` runs on its own thread over a MemoryTransport pair
// with a ScriptedClient on the other end. Ending the session closes the client, which ends
// the server's input, and waits for the loop.
#include <expected>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "common/json/value.hpp"
#include "vireo/protocol/handler.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/service.hpp"
#include "vireo/support/scripted_client.hpp"

namespace vireo::test_support {

class ServedSession {
 public:
  using Outcome = std::expected<protocol::ServeOutcome, std::string>;

  explicit ServedSession(std::shared_ptr<protocol::Handler> handler, protocol::ServeSettings settings = {}) {
    auto [server_end, client_end] = protocol::MemoryTransport::pair();
    served_ = std::async(std::launch::async, [server = std::move(server_end), handler, settings]() mutable {
                return protocol::serve(std::move(server), std::move(handler), settings);
              }).share();
    client_ = std::make_unique<ScriptedClient>(std::move(client_end));
  }
  ~ServedSession() { client_.reset(); }

  ScriptedClient& client() { return *client_; }

  // What `serve` returned, waiting for it.
  const Outcome& outcome() { return served_.get(); }

  // The running service, once "initialize" was answered; null pointer otherwise.
  const protocol::RunningService* running() {
    const Outcome& outcome = served_.get();
    return outcome ? std::get_if<protocol::RunningService>(&*outcome) : nullptr;
  }

  // Sends "initialize" with `params_json` and waits for its answer.
  common::json::Value initialize(std::string_view params_json) {
    return client_->call(R"({"jsonrpc":"2.0","id":"init","method":"initialize","params":)" + std::string(params_json) +
                         "}");
  }

 private:
  std::shared_future<Outcome> served_;  // declared first: destroyed after the client has closed
  std::unique_ptr<ScriptedClient> client_;
};

// The params of an "initialize" asking for `version` with empty capabilities.
inline std::string initialize_params(std::string_view version) {
  return R"({"protocolVersion":")" + std::string(version) +
         R"(","capabilities":{},"clientInfo":{"name":"test","version":"1"}})";
}

}  // namespace vireo::test_support
