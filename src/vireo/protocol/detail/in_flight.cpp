#include "vireo/protocol/detail/in_flight.hpp"

namespace vireo::protocol::detail {

InFlight::Flag InFlight::begin(const std::string& id_key) {
  auto flag = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  requests_.emplace(id_key, flag);
  return flag;
}

void InFlight::end(const std::string& id_key, const Flag& flag) {
  std::lock_guard lock(mutex_);
  const auto [first, last] = requests_.equal_range(id_key);
  for (auto it = first; it != last; ++it) {
    if (it->second == flag) {
      requests_.erase(it);
      break;
    }
  }
  if (requests_.empty()) emptied_.notify_all();
}

void InFlight::cancel(const std::string& id_key) {
  std::lock_guard lock(mutex_);
  const auto [first, last] = requests_.equal_range(id_key);
  for (auto it = first; it != last; ++it) it->second->store(true);
}

void InFlight::cancel_all() {
  std::lock_guard lock(mutex_);
  for (auto& [key, flag] : requests_) flag->store(true);
}

bool InFlight::wait_until_empty(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  return emptied_.wait_for(lock, limit, [&] { return requests_.empty(); });
}

}  // namespace vireo::protocol::detail
