#pragma once
#include <cstdint>
#include <string_view>

#include "ombrel/graph/languages/cypher/executor/budget/execution_budget.hpp"

namespace ombrel::graph::languages::cypher::executor::budget {

// Charges the statement for a buffer it grows piece by piece (rows, sort keys, a top-k heap),
// a block ahead: a piece is taken from the room the last charge left, and one past it charges
// at least kBlockBytes more, so that the statement's shared counter is touched once a block
// rather than once a row, and the buffer is refused within a block of where a charge per piece
// would refuse it. One per buffer and thread; the budget outlives it. What it charged stays
// charged until the statement ends unless the caller releases it.
class BlockCharge {
 public:
  static constexpr std::uint64_t kBlockBytes = std::uint64_t{64} << 10;

  BlockCharge(const ExecutionBudget& budget, std::string_view label) : budget_(budget), label_(label) {}

  // The buffer grows by `bytes`: fails with the budget text naming the label once the
  // statement's charges pass its budget.
  [[nodiscard]] GuardResult add(std::uint64_t bytes) {
    if (bytes <= room_) [[likely]] {
      room_ -= bytes;
      return {};
    }
    return charge_block(bytes);
  }
  // The buffer holds `current` rows and keeps one more of `bytes` bytes: the row checks of
  // ExecutionBudget::keep_row, the bytes charged by the block.
  [[nodiscard]] GuardResult keep_row(std::uint64_t current, std::uint64_t bytes) {
    if (auto counted = budget_.count_row(current, label_); !counted) return counted;
    return add(bytes);
  }
  // Counts `bytes` charged to the statement for this buffer straight from other threads as the
  // buffer's, so that release gives them back too.
  void adopt(std::uint64_t bytes) { charged_ += bytes; }
  // Gives back every byte this buffer charged, for a buffer dropped before the statement ends.
  void release() {
    budget_.release_bytes(charged_);
    charged_ = 0;
    room_ = 0;
  }

 private:
  GuardResult charge_block(std::uint64_t bytes) {
    const std::uint64_t wanted = bytes - room_;
    const std::uint64_t block = wanted > kBlockBytes ? wanted : kBlockBytes;
    room_ = block - wanted;
    charged_ += block;
    return budget_.hold_bytes(block, label_);
  }

  const ExecutionBudget& budget_;
  std::string_view label_;  // borrowed: a literal or the caller's, alive while the buffer is
  std::uint64_t room_ = 0;     // charged bytes the buffer has not used yet
  std::uint64_t charged_ = 0;  // every byte charged for the buffer
};

}  // namespace ombrel::graph::languages::cypher::executor::budget
