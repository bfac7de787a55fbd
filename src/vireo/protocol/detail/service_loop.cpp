#include "vireo/protocol/detail/service_loop.hpp"

#include <algorithm>
#include <exception>
#include <new>
#include <system_error>

#include "common/json/writer.hpp"
#include "common/overloaded.hpp"
#include "vireo/log/emit.hpp"
#include "vireo/protocol/detail/request_dispatch.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/handler.hpp"

namespace vireo::protocol::detail {
namespace {

constexpr std::string_view kTarget = "vireo::protocol";
constexpr std::string_view kOutOfMemory =
    "Out of memory: the request needed more memory than the server has left. Send smaller arguments.";

std::string id_key(const common::json::Value& id) { return id.to_text(common::json::Layout::kCompact); }

std::size_t pool_threads() { return std::max<std::size_t>(2, std::thread::hardware_concurrency()); }

}  // namespace

ServiceLoop::ServiceLoop(std::unique_ptr<Transport> transport, std::shared_ptr<Handler> handler,
                         ServeSettings settings)
    : transport_(std::move(transport)), handler_(std::move(handler)), settings_(settings), peer_(*transport_) {}

ServiceLoop::~ServiceLoop() {
  cancel();
  if (supervisor_.joinable()) {
    supervisor_.join();
  } else {
    transport_->close();
  }
  if (reader_.joinable()) reader_.join();
  if (pool_) pool_->join();
}

std::expected<void, std::string> ServiceLoop::start() {
  auto pool = TaskPool::start(pool_threads());
  if (!pool) return std::unexpected(std::move(pool.error()));
  pool_ = std::move(*pool);
  try {
    supervisor_ = std::thread([this] { supervise(); });
    reader_ = std::thread([this] { read_loop(); });
  } catch (const std::system_error& e) {
    {
      std::lock_guard lock(state_mutex_);
      reader_done_ = true;
    }
    state_changed_.notify_all();
    return std::unexpected(std::string("cannot start the service loop: ") + e.what());
  }
  return {};
}

bool ServiceLoop::wait_for_initialize_or_end() {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return initialize_answered_ || ended_; });
  return initialize_answered_;
}

void ServiceLoop::cancel() {
  {
    std::lock_guard lock(state_mutex_);
    cancelled_ = true;
  }
  state_changed_.notify_all();
}

std::expected<void, std::string> ServiceLoop::wait() {
  std::unique_lock lock(state_mutex_);
  state_changed_.wait(lock, [&] { return ended_; });
  if (failure_) return std::unexpected(*failure_);
  return {};
}

void ServiceLoop::read_loop() {
  try {
    while (auto incoming = transport_->receive()) take(std::move(*incoming));
  } catch (const std::exception& e) {
    record_failure(std::string("service loop failed: ") + e.what());
  }
  // No answer to a request of ours can come any more.
  peer_.close();
  {
    std::lock_guard lock(state_mutex_);
    input_ended_ = true;
    reader_done_ = true;
  }
  state_changed_.notify_all();
}

// Waits for the end, gives answers in flight their drain time, closes the transport and marks
// the loop ended once the reader has stopped.
void ServiceLoop::supervise() {
  std::chrono::milliseconds limit{};
  {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [&] { return input_ended_ || cancelled_; });
    limit = input_ended_ ? settings_.drain_after_input_end : settings_.drain_after_cancel;
  }
  if (!in_flight_.wait_until_empty(limit)) {
    log::warn(kTarget, "timed out draining in-flight responses");
    in_flight_.cancel_all();
  }
  peer_.close();
  transport_->close();
  {
    std::unique_lock lock(state_mutex_);
    state_changed_.wait(lock, [&] { return reader_done_; });
    ended_ = true;
  }
  state_changed_.notify_all();
}

void ServiceLoop::take(Incoming incoming) {
  std::visit(common::Overloaded{
                 [&](Request& request) { post_request(std::move(request), std::move(incoming.extensions)); },
                 [&](Notification& notification) {
                   if (notification.method == "notifications/cancelled") cancel_named_request(notification);
                   post_notification(std::move(notification), std::move(incoming.extensions));
                 },
                 [&](Response&) { peer_.deliver(incoming.message); },
                 [&](ErrorResponse&) { peer_.deliver(incoming.message); }},
             incoming.message);
}

void ServiceLoop::post_request(Request request, Extensions extensions) {
  std::string key = id_key(request.id);
  auto flag = in_flight_.begin(key);
  pool_->post([this, request = std::move(request), extensions = std::move(extensions), flag, key]() mutable {
    run_request(request, std::move(extensions), flag);
    in_flight_.end(key, flag);
  });
}

void ServiceLoop::post_notification(Notification notification, Extensions extensions) {
  pool_->post([this, notification = std::move(notification), extensions = std::move(extensions)]() mutable {
    run_notification_guarded(notification, std::move(extensions));
  });
}

// A handler that throws fails its own request with -32603; the connection and the other
// requests go on.
void ServiceLoop::run_request(const Request& request, Extensions extensions, const InFlight::Flag& flag) {
  Message answer;
  try {
    answer = answer_request(*handler_, peer_, request, std::move(extensions), flag);
  } catch (const std::bad_alloc&) {
    log::error(kTarget, "request handler ran out of memory", {{"method", request.method}});
    answer = ErrorResponse{request.id, ErrorObject{kInternalError, std::string(kOutOfMemory), std::nullopt}};
  } catch (const std::exception& e) {
    log::error(kTarget, "request handler failed", {{"method", request.method}, {"error", e.what()}});
    answer = ErrorResponse{request.id, ErrorObject{kInternalError, "Internal error", std::nullopt}};
  }
  const bool initialized = request.method == "initialize" && std::holds_alternative<Response>(answer);
  transport_->send(answer);
  if (!initialized) return;
  {
    std::lock_guard lock(state_mutex_);
    initialize_answered_ = true;
  }
  state_changed_.notify_all();
}

void ServiceLoop::run_notification_guarded(const Notification& notification, Extensions extensions) {
  try {
    run_notification(*handler_, peer_, notification, std::move(extensions));
  } catch (const std::exception& e) {
    log::error(kTarget, "notification handler failed", {{"method", notification.method}, {"error", e.what()}});
  }
}

void ServiceLoop::cancel_named_request(const Notification& cancelled) {
  const common::json::Value* id = cancelled.params ? cancelled.params->find("requestId") : nullptr;
  if (id) in_flight_.cancel(id_key(*id));
}

void ServiceLoop::record_failure(std::string text) {
  std::lock_guard lock(state_mutex_);
  if (!failure_) failure_ = std::move(text);
}

}  // namespace vireo::protocol::detail
