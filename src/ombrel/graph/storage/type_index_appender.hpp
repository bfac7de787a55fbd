#pragma once
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/type_index_store.hpp"

namespace ombrel::graph::storage {

// Appends a run of nodes to one type of a TypeIndexStore, leaving the store exactly as the
// same push_to_type calls would. The first append resolves the type's last level, which the
// store then holds alone, and later appends write straight into it until the store counts a
// change that may replace, move or share that level (a copy of the store, a removal, a
// rollback, a push that adds a level): then the next append resolves it again. Takes no
// snapshot: what it appends is in the store at once. Its state stays in its own fields (the
// store is reached only to resolve), so a loop over a local appender keeps it in registers.
// Borrows the type's name; must not outlive its store or that name. One writer.
class TypeIndexAppender {
 public:
  // The count seen is one behind the store's, so the first append resolves the level.
  TypeIndexAppender(TypeIndexStore& store, std::string_view type)
      : store_(&store), type_(type), seen_changes_(store.appends_.changes - 1) {
    ++store_->appends_.open;
  }
  ~TypeIndexAppender() {
    if (store_ != nullptr) --store_->appends_.open;
  }
  TypeIndexAppender(const TypeIndexAppender&) = delete;
  TypeIndexAppender& operator=(const TypeIndexAppender&) = delete;
  TypeIndexAppender(TypeIndexAppender&& other) noexcept
      : store_(std::exchange(other.store_, nullptr)),
        type_(other.type_),
        tail_(other.tail_),
        seen_changes_(other.seen_changes_) {}
  TypeIndexAppender& operator=(TypeIndexAppender&&) = delete;

  std::string_view type() const { return type_; }

  void push(std::uint32_t node) {
    if (seen_changes_ == store_->appends_.changes) [[likely]] {
      tail_->push_back(node);
    } else {
      tail_ = &store_->push_and_give_tail(type_, node);
      seen_changes_ = store_->appends_.changes;
    }
  }

 private:
  TypeIndexStore* store_;  // never null but in a moved-from appender
  std::string_view type_;
  std::vector<std::uint32_t>* tail_ = nullptr;  // the resolved last level; null until the first append
  std::uint64_t seen_changes_;                  // the store's count when tail_ was resolved
};

}  // namespace ombrel::graph::storage
