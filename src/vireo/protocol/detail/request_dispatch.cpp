#include "vireo/protocol/detail/request_dispatch.hpp"

#include <optional>
#include <string>
#include <string_view>

#include "vireo/protocol/admission.hpp"
#include "vireo/protocol/capabilities.hpp"
#include "vireo/protocol/client_record.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/handler.hpp"
#include "vireo/protocol/peer.hpp"
#include "vireo/protocol/result_cleanup.hpp"

namespace vireo::protocol::detail {
namespace {

using common::json::Value;

ErrorObject method_not_found(std::string_view method) {
  return ErrorObject{kMethodNotFound, std::string(method), std::nullopt};
}

ErrorObject missing_tasks_capability() {
  Value data = Value::object({{"requiredCapabilities", capabilities_with_extension(kTasksExtension)}});
  return ErrorObject{kMissingClientCapability, "Missing required client capability", std::move(data)};
}

bool is_task_method(std::string_view method) {
  return method == "tasks/get" || method == "tasks/update" || method == "tasks/cancel";
}

// The client's capabilities: those its `_meta` carries, else those of its record.
const Value* client_capabilities(const std::optional<Value>& meta, const ClientRecord* record) {
  const Value* from_meta = meta ? meta->find(kMetaClientCapabilitiesKey) : nullptr;
  if (from_meta && from_meta->as_object()) return from_meta;
  return record ? record->capabilities() : nullptr;
}

// The answer the protocol layer gives on its own, without the handler.
std::optional<HandlerAnswer> own_answer(std::string_view method, Rules rules, const Handler& handler,
                                        bool client_has_tasks) {
  if (method == "ping") {
    if (rules == Rules::kEarlier) return HandlerAnswer{Value::object()};
    return HandlerAnswer{method_not_found(method)};
  }
  if (method == "subscriptions/listen") return HandlerAnswer{method_not_found(method)};
  if (is_task_method(method)) {
    const Value capabilities = handler.capabilities();
    if (!has_extension(&capabilities, kTasksExtension)) return HandlerAnswer{method_not_found(method)};
    if (!client_has_tasks) return HandlerAnswer{missing_tasks_capability()};
  }
  return std::nullopt;
}

Message to_message(const Value& id, std::expected<Value, ErrorObject> outcome) {
  if (outcome) return Response{id, std::move(*outcome)};
  return ErrorResponse{id, std::move(outcome.error())};
}

Message answer_initialize(Handler& handler, Peer& peer, const Request& request, RequestContext& ctx) {
  InitializeAnswer answer = handler.initialize(request.params, ctx);
  peer.set_client_record(ClientRecord{request.params.value_or(Value::object()), answer.negotiated_version});
  return Response{request.id, std::move(answer.result)};
}

}  // namespace

Message answer_request(Handler& handler, Peer& peer, const Request& request, Extensions extensions,
                       std::shared_ptr<const std::atomic<bool>> cancellation) {
  const auto record = peer.client_record();
  auto meta = meta_of(request.params);
  if (request.method == "initialize") {
    const Admission admission = classify(meta, record.get());
    RequestContext ctx{peer, std::move(meta), admission.protocol_version, admission.rules, std::move(extensions),
                       std::move(cancellation)};
    return answer_initialize(handler, peer, request, ctx);
  }
  auto admission = admit(request.method, meta, record.get());
  if (!admission) return ErrorResponse{request.id, std::move(admission.error())};
  const bool client_has_tasks = has_extension(client_capabilities(meta, record.get()), kTasksExtension);
  RequestContext ctx{peer, std::move(meta), admission->protocol_version, admission->rules, std::move(extensions),
                     std::move(cancellation)};
  auto own = own_answer(request.method, ctx.rules, handler, client_has_tasks);
  HandlerAnswer answer = own ? std::move(*own) : handler.handle_request(request.method, request.params, ctx);
  if (std::holds_alternative<TaskAnswer>(answer) && !client_has_tasks) answer = missing_tasks_capability();
  return to_message(request.id, clean_up(std::move(answer), ctx.protocol_version));
}

void run_notification(Handler& handler, Peer& peer, const Notification& notification, Extensions extensions) {
  const auto record = peer.client_record();
  auto meta = meta_of(notification.params);
  const Admission admission = classify(meta, record.get());
  RequestContext ctx{peer, std::move(meta), admission.protocol_version, admission.rules, std::move(extensions), nullptr};
  handler.handle_notification(notification.method, notification.params, ctx);
}

}  // namespace vireo::protocol::detail
