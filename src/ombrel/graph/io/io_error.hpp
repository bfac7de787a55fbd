#pragma once
#include <string>
#include <system_error>
#include <type_traits>

#include "ombrel/datatypes/om_error.hpp"

namespace ombrel::graph::io {

using datatypes::IoError;

// The standard kinds of I/O failure that Ombrel raises itself; operating-system failures keep
// their errno code in the system category.
enum class IoKind {
  InvalidData = 1,   // short, corrupt or inconsistent file contents
  InvalidInput,      // capacity arithmetic that would overflow
  UnexpectedEof,     // a read that ran out of bytes
  Other,             // codec and heap-reservation failures
  OutOfMemory,       // a load whose estimate exceeds its memory ceiling
};

const std::error_category& io_kind_category();
std::error_code make_error_code(IoKind kind);

// An error of `kind` whose message is `message`.
IoError io_error(IoKind kind, std::string message);
// The operating-system failure `errno_value`, with `message` in place of the system text when
// it is not empty.
IoError os_error(int errno_value, std::string message = {});
// An error of `kind` made from a codec failure: it keeps `error` as its source and shows
// `message`, or the codec error's own text when `message` is empty.
IoError codec_io_error(IoKind kind, datatypes::codec::CodecError error, std::string message = {});
// An InvalidData error made from a name collision met while loading; it shows the collision's
// text and keeps it as its source.
IoError collision_io_error(datatypes::InternerCollision collision);
// True when `error` is of `kind`.
bool has_kind(const IoError& error, IoKind kind);

// A new error of the same kind and source whose message is "{context} '{path}': {error}".
IoError io_context(std::string_view context, const std::string& path, const IoError& error);

}  // namespace ombrel::graph::io

template <>
struct std::is_error_code_enum<ombrel::graph::io::IoKind> : std::true_type {};
