#pragma once
#include <cstddef>
#include <span>

namespace ombrel::graph::storage::detail {

// Has the kernel map writable pages under `bytes` now, as a first write to each would, without
// touching what they hold: the page faults are then taken on the calling thread, ahead of the
// thread that will write there. A hint only; nothing happens where the kernel cannot do it.
void prefault_for_write(std::span<std::byte> bytes) noexcept;

}  // namespace ombrel::graph::storage::detail
