#pragma once
// A track's group keys of one kind, in a store that copies share.
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace cadentia::curation::project {

// Key texts and views of them that lists share; the views point into `texts`, which is not
// resized once views are taken.
struct KeyStore {
  std::vector<std::string> texts;
  std::vector<std::string_view> views;
};

// A list of group keys. The texts live in a store that every copy shares and that lives as long
// as its last list: a projection makes one store for all its tracks instead of a vector of
// strings per track. Immutable, so copies may be read from many threads.
class KeyList {
 public:
  using value_type = std::string_view;
  using const_iterator = const std::string_view*;
  using iterator = const_iterator;

  KeyList() = default;
  // A list with a store of its own holding copies of `keys`, in the order given.
  KeyList(std::initializer_list<std::string_view> keys);
  // `keys`, views held in `store`.
  KeyList(std::shared_ptr<const KeyStore> store, std::span<const std::string_view> keys)
      : store_(std::move(store)), keys_(keys) {}

  const_iterator begin() const { return keys_.data(); }
  const_iterator end() const { return keys_.data() + keys_.size(); }
  std::size_t size() const { return keys_.size(); }
  bool empty() const { return keys_.empty(); }
  std::string_view operator[](std::size_t i) const { return keys_[i]; }
  // The keys as views, valid while this list or a copy of it lives.
  std::span<const std::string_view> keys() const { return keys_; }

  // Equal when the texts are, wherever they are stored.
  bool operator==(const KeyList& other) const;

 private:
  std::shared_ptr<const KeyStore> store_;
  std::span<const std::string_view> keys_;
};

}  // namespace cadentia::curation::project
