#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/json/value.hpp"

namespace cadentia::enrich {

// One query parameter of a Last.fm API request: name and value, sent in the given order.
using ApiParam = std::pair<std::string, std::string>;

// What one Last.fm API request came back with. Only a document and Last.fm's "not found" are
// definite answers about the entity asked for; the other outcomes say nothing about it.
class ApiAnswer {
 public:
  enum class Kind : std::uint8_t {
    kDocument,     // a JSON document that is not an error envelope
    kNotFound,     // Last.fm's error envelope saying the entity is unknown
    kUnavailable,  // error status, rate limit, unreadable answer
    kKeyRejected,  // Last.fm refused the API key (invalid or suspended)
    kUnreachable,  // no answer at all: no connection, a time-out, a failed TLS handshake
  };

  static ApiAnswer document(common::json::Value value) { return ApiAnswer(Kind::kDocument, std::move(value)); }
  static ApiAnswer not_found() { return ApiAnswer(Kind::kNotFound, std::nullopt); }
  static ApiAnswer unavailable() { return ApiAnswer(Kind::kUnavailable, std::nullopt); }
  static ApiAnswer key_rejected() { return ApiAnswer(Kind::kKeyRejected, std::nullopt); }
  static ApiAnswer unreachable(std::string reason) {
    ApiAnswer answer(Kind::kUnreachable, std::nullopt);
    answer.reason_ = std::move(reason);
    return answer;
  }

  Kind kind() const { return kind_; }
  // The document of a kDocument answer; null pointer for every other kind.
  const common::json::Value* document() const { return document_ ? &*document_ : nullptr; }
  // Why a kUnreachable answer got none (the transport's words); empty for every other kind.
  const std::string& reason() const { return reason_; }

 private:
  ApiAnswer(Kind kind, std::optional<common::json::Value> document)
      : kind_(kind), document_(std::move(document)) {}
  Kind kind_;
  std::optional<common::json::Value> document_;
  std::string reason_;
};

// The Last.fm web API behind one operation, so that any implementation (the HTTPS client, a
// scripted fake) can serve an enrichment run. Used from one thread at a time.
class LastfmApi {
 public:
  virtual ~LastfmApi() = default;
  // Sends the API method `method` (such as "artist.getInfo") with `params` in their order and
  // returns what came back. Never fails otherwise; never logs.
  virtual ApiAnswer call(std::string_view method, std::span<const ApiParam> params) = 0;
};

}  // namespace cadentia::enrich
