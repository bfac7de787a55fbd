#include "ombrel/graph/algorithms/text_index/doc_table.hpp"

namespace ombrel::graph::algorithms::text_index {

DocTable::DocTable(const DocTable& other) : size_(other.size_) {
  pages_.reserve(other.pages_.size());
  for (const auto& page : other.pages_) pages_.push_back(page == nullptr ? nullptr : std::make_unique<Page>(*page));
}

DocTable& DocTable::operator=(const DocTable& other) {
  if (this != &other) *this = DocTable(other);
  return *this;
}

DocTable::Entry& DocTable::entry_for(std::uint32_t slot) {
  const std::size_t page = slot >> kPageBits;
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (pages_[page] == nullptr) pages_[page] = std::make_unique<Page>();
  return pages_[page]->entries[slot & kPageMask];
}

void DocTable::insert(std::uint32_t slot, Doc doc) {
  Entry& entry = entry_for(slot);
  if (!entry.present) ++size_;
  entry.doc = std::move(doc);
  entry.present = true;
}

Doc& DocTable::get_or_create(std::uint32_t slot) {
  Entry& entry = entry_for(slot);
  if (!entry.present) {
    ++size_;
    entry.doc = Doc{};
    entry.present = true;
  }
  return entry.doc;
}

std::optional<Doc> DocTable::erase(std::uint32_t slot) {
  const std::size_t page = slot >> kPageBits;
  if (page >= pages_.size() || pages_[page] == nullptr) return std::nullopt;
  Entry& entry = pages_[page]->entries[slot & kPageMask];
  if (!entry.present) return std::nullopt;
  entry.present = false;
  --size_;
  return std::move(entry.doc);
}

}  // namespace ombrel::graph::algorithms::text_index
