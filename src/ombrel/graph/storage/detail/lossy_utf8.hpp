#pragma once
#include "ombrel/datatypes/codec/utf8.hpp"

namespace ombrel::graph::storage::detail {

using datatypes::codec::lossy_utf8;

}  // namespace ombrel::graph::storage::detail
