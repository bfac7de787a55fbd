#pragma once
#include <cstdint>

namespace ombrel::graph::cdc {

// The last change-capture position of a log that has ended, as read from a loaded file.
struct CdcHandoff {
  std::uint64_t epoch = 0;
  std::uint64_t last_seq = 0;

  friend bool operator==(const CdcHandoff&, const CdcHandoff&) = default;
};

}  // namespace ombrel::graph::cdc
