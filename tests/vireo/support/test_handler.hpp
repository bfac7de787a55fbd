#pragma once
// A handler for protocol-layer tests: "initialize" negotiates like the MCP server (the requested
// version when it is a known one, else "2024-11-05") and answers the params it got; any other
// request runs the function set for its method, or answers {"method": <method>}.
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/json/value.hpp"
#include "vireo/protocol/handler.hpp"
#include "vireo/protocol/protocol_version.hpp"

namespace vireo::test_support {

class TestHandler : public protocol::Handler {
 public:
  using Route = std::function<protocol::HandlerAnswer(const std::optional<common::json::Value>&,
                                                      protocol::RequestContext&)>;

  explicit TestHandler(common::json::Value capabilities = common::json::Value::object())
      : capabilities_(std::move(capabilities)) {}

  using NotificationRoute = std::function<void(const std::optional<common::json::Value>&, protocol::RequestContext&)>;

  // Routes requests for `method` to `route`. Call before serving.
  void on(std::string method, Route route) { routes_[std::move(method)] = std::move(route); }
  // Runs `route` for each notification `method` (after recording it). Call before serving.
  void on_notification(std::string method, NotificationRoute route) {
    notification_routes_[std::move(method)] = std::move(route);
  }

  protocol::InitializeAnswer initialize(const std::optional<common::json::Value>& params,
                                        protocol::RequestContext&) override {
    std::string negotiated = "2024-11-05";
    const common::json::Value* requested = params ? params->find("protocolVersion") : nullptr;
    if (requested && requested->as_string() && protocol::is_known_version(*requested->as_string())) {
      negotiated = *requested->as_string();
    }
    auto result = common::json::Value::object({{"protocolVersion", common::json::Value::string(negotiated)}});
    return {std::move(result), negotiated};
  }

  protocol::HandlerAnswer handle_request(std::string_view method, const std::optional<common::json::Value>& params,
                                         protocol::RequestContext& ctx) override {
    if (const auto it = routes_.find(std::string(method)); it != routes_.end()) return it->second(params, ctx);
    return common::json::Value::object({{"method", common::json::Value::string(std::string(method))}});
  }

  void handle_notification(std::string_view method, const std::optional<common::json::Value>& params,
                           protocol::RequestContext& ctx) override {
    {
      std::lock_guard lock(mutex_);
      notifications_.emplace_back(method);
    }
    const auto it = notification_routes_.find(std::string(method));
    if (it != notification_routes_.end()) it->second(params, ctx);
  }

  common::json::Value capabilities() const override { return capabilities_; }

  std::vector<std::string> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }

 private:
  common::json::Value capabilities_;
  std::map<std::string, Route> routes_;
  std::map<std::string, NotificationRoute> notification_routes_;
  mutable std::mutex mutex_;
  std::vector<std::string> notifications_;  // guarded by mutex_
};

}  // namespace vireo::test_support
