#pragma once
#include <string>
#include <utility>

#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::playlist::detail {

// A Playlist error with `text` as its message.
inline error::CadentiaError playlist_error(std::string text) {
  return error::CadentiaError{error::Playlist{std::move(text)}};
}

}  // namespace cadentia::playlist::detail
