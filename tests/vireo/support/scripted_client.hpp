#pragma once
// A test client of the protocol layer over one end of a MemoryTransport pair. It sends messages
// written as JSON, waits for the answers to its ids, and answers the server's requests from a
// script (a method without a scripted answer gets none: the client stays silent).
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "vireo/protocol/memory_transport.hpp"
#include "vireo/protocol/message.hpp"

namespace vireo::test_support {

// The value of a JSON text that the test itself wrote (null when it is no JSON).
inline common::json::Value json(std::string_view text) {
  auto value = common::json::Value::parse(text);
  return value ? std::move(*value) : common::json::Value{};
}

// `value` as compact JSON text with every object's members in name order, for comparisons.
inline std::string canonical(const common::json::Value& value) {
  return value.sorted().to_text(common::json::Layout::kCompact);
}

class ScriptedClient {
 public:
  explicit ScriptedClient(std::unique_ptr<protocol::MemoryTransport> end)
      : end_(std::move(end)), reader_([this] { read(); }) {}
  ~ScriptedClient() {
    end_->close();
    reader_.join();
  }
  ScriptedClient(const ScriptedClient&) = delete;
  ScriptedClient& operator=(const ScriptedClient&) = delete;

  // Answers every later server request for `method` with `result`.
  void answer(std::string method, common::json::Value result) {
    std::lock_guard lock(mutex_);
    script_[std::move(method)] = std::move(result);
  }

  // Sends one message written as JSON; false when it is no message or the channel is closed.
  bool send(std::string_view message_json) {
    auto message = protocol::read_message(json(message_json));
    return message && end_->send(*message);
  }

  // Sends a request written as JSON and waits for the answer to its id: the whole answer
  // message as JSON, or null when none came within `timeout`. Ids may be reused between calls.
  common::json::Value call(std::string_view request_json, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const common::json::Value request = json(request_json);
    const common::json::Value* id = request.find("id");
    if (!id) return {};
    {
      // An earlier answer to a reused id is not this request's answer.
      std::lock_guard lock(mutex_);
      answers_.erase(id->to_text(common::json::Layout::kCompact));
    }
    if (!send(request_json)) return {};
    return wait_answer(*id, timeout);
  }

  // The answer to the request `id`, waiting up to `timeout`; null when none came.
  common::json::Value wait_answer(const common::json::Value& id,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const std::string key = id.to_text(common::json::Layout::kCompact);
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, timeout, [&] { return answers_.count(key) > 0; })) return {};
    return answers_.at(key);
  }

  // Ends the client's output: the server's input ends once it has read what was sent.
  void end_input() { end_->finish_sending(); }

  // Whether the server has closed the channel (waiting up to `timeout`).
  bool wait_closed(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return closed_; });
  }

  // Every answer received so far, in arrival order.
  std::vector<common::json::Value> answers() const {
    std::lock_guard lock(mutex_);
    return answer_log_;
  }

  // Waits up to `timeout` until the server has sent at least `count` requests.
  bool wait_server_requests(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    return arrived_.wait_for(lock, timeout, [&] { return server_requests_.size() >= count; });
  }

  // Every request the server sent so far, as JSON.
  std::vector<common::json::Value> server_requests() const {
    std::lock_guard lock(mutex_);
    return server_requests_;
  }

 private:
  void read() {
    while (auto incoming = end_->receive()) take(incoming->message);
    std::lock_guard lock(mutex_);
    closed_ = true;
    arrived_.notify_all();
  }

  void take(const protocol::Message& message) {
    if (const auto* request = std::get_if<protocol::Request>(&message)) return reply(*request);
    if (std::holds_alternative<protocol::Notification>(message)) return;
    const common::json::Value value = protocol::write_message(message);
    std::lock_guard lock(mutex_);
    answers_[value.find("id")->to_text(common::json::Layout::kCompact)] = value;
    answer_log_.push_back(value);
    arrived_.notify_all();
  }

  void reply(const protocol::Request& request) {
    std::optional<common::json::Value> result;
    {
      std::lock_guard lock(mutex_);
      server_requests_.push_back(protocol::write_message(request));
      if (const auto it = script_.find(request.method); it != script_.end()) result = it->second;
    }
    arrived_.notify_all();
    if (result) end_->send(protocol::Response{request.id, std::move(*result)});
  }

  std::unique_ptr<protocol::MemoryTransport> end_;
  mutable std::mutex mutex_;
  std::condition_variable arrived_;
  // Guarded by mutex_:
  std::map<std::string, common::json::Value> script_;   // server method -> result
  std::map<std::string, common::json::Value> answers_;  // by id text
  std::vector<common::json::Value> answer_log_;
  std::vector<common::json::Value> server_requests_;
  bool closed_ = false;
  std::thread reader_;  // last: starts once the members above exist
};

}  // namespace vireo::test_support
