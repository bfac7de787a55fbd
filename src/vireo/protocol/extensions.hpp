#pragma once
#include <any>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <utility>

namespace vireo::protocol {

// Values a transport attaches to an incoming message, at most one per type (a raw-request
// record, say); handlers find them in their request context. Plain value type.
class Extensions {
 public:
  // Stores `value` under its type, replacing one held before. T must be copyable.
  template <class T>
  void insert(T value) {
    items_[std::type_index(typeid(T))] = std::move(value);
  }
  // The value stored under T, or null pointer; it lives as long as this map is unchanged.
  template <class T>
  const T* get() const {
    const auto it = items_.find(std::type_index(typeid(T)));
    return it == items_.end() ? nullptr : std::any_cast<T>(&it->second);
  }

 private:
  std::unordered_map<std::type_index, std::any> items_;
};

}  // namespace vireo::protocol
