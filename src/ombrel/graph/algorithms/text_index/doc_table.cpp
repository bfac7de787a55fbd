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

DocTable::Page& DocTable::page_for(std::uint32_t slot) {
  const std::size_t page = slot >> kPageBits;
  if (page >= pages_.size()) pages_.resize(page + 1);
  if (pages_[page] == nullptr) pages_[page] = std::make_unique<Page>();
  return *pages_[page];
}

void DocTable::insert(std::uint32_t slot, Doc doc) {
  update(slot, [&](Doc& entry) { entry = std::move(doc); });
}

std::optional<Doc> DocTable::erase(std::uint32_t slot) {
  const std::size_t page = slot >> kPageBits;
  if (page >= pages_.size() || pages_[page] == nullptr) return std::nullopt;
  Page& entries = *pages_[page];
  const std::size_t at = slot & kPageMask;
  if (!entries.present[at]) return std::nullopt;
  entries.present[at] = false;
  entries.lens[at] = 0;
  --size_;
  return std::move(entries.docs[at]);
}

}  // namespace ombrel::graph::algorithms::text_index
