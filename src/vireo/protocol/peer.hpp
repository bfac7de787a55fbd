#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "common/json/value.hpp"
#include "vireo/protocol/client_record.hpp"
#include "vireo/protocol/message.hpp"
#include "vireo/protocol/peer_error.hpp"

namespace vireo::protocol {

class Transport;

// The client as the server sees it on one connection: the client record and requests from the
// server to the client. Thread-safe.
class Peer {
 public:
  // A peer sending through `transport`, which must outlive it.
  explicit Peer(Transport& transport);

  // The record of the latest "initialize", or null before any. A reader keeps its snapshot
  // valid however often the record is replaced.
  std::shared_ptr<const ClientRecord> client_record() const;
  // Replaces the client record.
  void set_client_record(ClientRecord record);

  // Sends the request `method` to the client and waits up to `timeout` for its answer: the
  // result, or PeerError (timed out, transport closed, error answer).
  [[nodiscard]] std::expected<common::json::Value, PeerError> request(std::string method,
                                                                      std::optional<common::json::Value> params,
                                                                      std::chrono::milliseconds timeout);
  // Hands a client's Response or ErrorResponse to the request waiting for it. An answer with an
  // unknown id, or a second answer, is dropped with a DEBUG event.
  void deliver(const Message& answer);
  // Fails every waiting and every later request with "transport closed".
  void close();

 private:
  using Outcome = std::expected<common::json::Value, PeerError>;
  void settle(const std::string& id_text, Outcome outcome);

  Transport& transport_;

  mutable std::shared_mutex record_mutex_;
  std::shared_ptr<const ClientRecord> record_;  // guarded by record_mutex_

  std::mutex pending_mutex_;
  std::condition_variable answered_;
  // Guarded by pending_mutex_:
  std::map<std::string, std::optional<Outcome>> pending_;  // by the id's JSON text; empty until answered
  std::uint64_t next_id_ = 1;
  bool closed_ = false;
};

}  // namespace vireo::protocol
