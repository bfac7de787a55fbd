#pragma once
#include <atomic>
#include <memory>

namespace ombrel::graph::dir_graph::detail {

// The object behind `handle` for change: in place when this is its one holder, else a copy
// that replaces this holder's reference. The handles of the container have no weak holders;
// the fence orders our writes after the releases of former holders.
template <class T>
T& unshare(std::shared_ptr<T>& handle) {
  if (handle.use_count() == 1) {
    std::atomic_thread_fence(std::memory_order_acquire);
  } else {
    handle = std::make_shared<T>(*handle);
  }
  return *handle;
}

}  // namespace ombrel::graph::dir_graph::detail
