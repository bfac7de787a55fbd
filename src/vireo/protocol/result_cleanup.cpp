/*
 * Fits a handler's answer to the protocol version in force, giving either the result to send or an
 * error. clean_up picks one of two visitors, and each must handle all four kinds of answer. They
 * differ in three points: the "resultType" member, input-required answers and one error code.
 */
#include "vireo/protocol/result_cleanup.hpp"

#include <algorithm>

#include "common/overloaded.hpp"
#include "vireo/protocol/error_codes.hpp"
#include "vireo/protocol/protocol_version.hpp"

namespace vireo::protocol {
namespace {

using common::json::Value;

void drop_complete_result_type(Value& result) {
  auto* members = result.as_object();
  if (!members) return;
  // Only the string "complete" goes, and only at the top level; a "resultType" of another value or
  // type stays, and repeated matches are all removed.
  std::erase_if(*members, [](const Value::Member& m) {
    return m.first == "resultType" && m.second.as_string() && *m.second.as_string() == "complete";
  });
}

std::expected<Value, ErrorObject> for_earlier_versions(HandlerAnswer answer) {
  // std::visit needs the same return type from every lambda, hence the spelled-out ones.
  return std::visit(common::Overloaded{
                        [](Value&& result) -> std::expected<Value, ErrorObject> {
                          drop_complete_result_type(result);
                          return std::move(result);
                        },
                        [](ErrorObject&& error) -> std::expected<Value, ErrorObject> {
                          return std::unexpected(std::move(error));
                        },
                        [](InputRequired&&) -> std::expected<Value, ErrorObject> {
                          return std::unexpected(ErrorObject{
                              kInvalidRequest,
                              "InputRequiredResult requires negotiated protocol version 2026-07-28 or newer",
                              std::nullopt});
                        },
                        [](TaskAnswer&& task) -> std::expected<Value, ErrorObject> { return std::move(task.task); }},
                    std::move(answer));
}

std::expected<Value, ErrorObject> for_20260728_rules(HandlerAnswer answer) {
  return std::visit(common::Overloaded{
                        [](Value&& result) -> std::expected<Value, ErrorObject> { return std::move(result); },
                        [](ErrorObject&& error) -> std::expected<Value, ErrorObject> {
                          // Only the code changes; the message and data go out as the handler set
                          // them.
                          if (error.code == kResourceNotFound) error.code = kInvalidParams;
                          return std::unexpected(std::move(error));
                        },
                        [](InputRequired&& input) -> std::expected<Value, ErrorObject> {
                          return std::move(input.result);
                        },
                        [](TaskAnswer&& task) -> std::expected<Value, ErrorObject> { return std::move(task.task); }},
                    std::move(answer));
}

}  // namespace

std::expected<Value, ErrorObject> clean_up(HandlerAnswer answer, const std::optional<std::string>& protocol_version) {
  // No version counts as an earlier one. "2025-11-25" sorts below "2026-07-28" and takes the
  // earlier path, while "2026-07-28" itself takes the newer.
  if (protocol_version && under_20260728_rules(*protocol_version)) return for_20260728_rules(std::move(answer));
  return for_earlier_versions(std::move(answer));
}

}  // namespace vireo::protocol
