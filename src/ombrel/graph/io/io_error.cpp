/*
 * Builds IoError values from Ombrel's own failure kinds, errno values, codec failures and name
 * collisions, giving the kinds a category of their own and errno values the system category.
 * Wrapping an error with context keeps its code and source, so its kind can still be tested
 * afterwards.
 */
#include "ombrel/graph/io/io_error.hpp"

#include <fmt/format.h>

namespace ombrel::graph::io {
namespace {

class IoKindCategory final : public std::error_category {
 public:
  const char* name() const noexcept override { return "ombrel-io"; }
  std::string message(int value) const override {
    switch (static_cast<IoKind>(value)) {
      case IoKind::InvalidData: return "invalid data";
      case IoKind::InvalidInput: return "invalid input parameter";
      case IoKind::UnexpectedEof: return "unexpected end of file";
      case IoKind::Other: return "other error";
      case IoKind::OutOfMemory: return "out of memory";
    }
    return "unknown error";
  }
};

}  // namespace

const std::error_category& io_kind_category() {
  // A single static instance is needed because error categories compare by address; with a second
  // one, equal kinds would compare unequal.
  static const IoKindCategory category;
  return category;
}

std::error_code make_error_code(IoKind kind) {
  return {static_cast<int>(kind), io_kind_category()};
}

IoError io_error(IoKind kind, std::string message) {
  return IoError{make_error_code(kind), std::move(message), std::nullopt};
}

IoError os_error(int errno_value, std::string message) {
  return IoError{std::error_code(errno_value, std::system_category()), std::move(message), std::nullopt};
}

IoError codec_io_error(IoKind kind, datatypes::codec::CodecError error, std::string message) {
  return IoError{make_error_code(kind), std::move(message), std::move(error)};
}

IoError collision_io_error(datatypes::InternerCollision collision) {
  return IoError{make_error_code(IoKind::InvalidData), {}, std::move(collision)};
}

// The category is compared along with the number, so errno 1 in the system category does not pass
// for InvalidData, whose value is also 1.
bool has_kind(const IoError& error, IoKind kind) { return error.code == make_error_code(kind); }

IoError io_context(std::string_view context, const std::string& path, const IoError& error) {
  return IoError{error.code, fmt::format("{} '{}': {}", context, path, error.message()), error.source};
}

}  // namespace ombrel::graph::io
