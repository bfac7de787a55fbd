#pragma once
#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace ombrel::graph::algorithms::text_index {

// A term id or node slot with a term frequency: in a posting list (slot, tf), in a document's
// term list (term id, tf). The frequency is never 0.
struct Posting {
  std::uint32_t id = 0;
  std::uint32_t tf = 0;
  friend bool operator==(const Posting&, const Posting&) = default;
};

// One indexed document: its terms strictly ascending by term id, and its token count.
struct Doc {
  std::vector<Posting> terms;
  std::uint32_t len = 0;
  friend bool operator==(const Doc&, const Doc&) = default;
};

// The documents of an index by node slot. Slots are node indices, dense in practice, so the
// table is a paged array: a lookup is two loads, and a few far slots cost a page each. Not
// thread-safe; the owning index's lock separates readers and writers.
class DocTable {
 public:
  DocTable() = default;
  DocTable(const DocTable& other);
  DocTable& operator=(const DocTable& other);
  DocTable(DocTable&&) noexcept = default;
  DocTable& operator=(DocTable&&) noexcept = default;

  // The document of `slot`; nullptr when it has none. Borrowed until the next change.
  const Doc* find(std::uint32_t slot) const {
    const Page* page = page_of(slot);
    const std::size_t at = slot & kPageMask;
    return page != nullptr && page->present[at] ? &page->docs[at] : nullptr;
  }
  // The token count of the document of `slot`; none when it has none. Reads only the page's
  // compact length array, which ranking walks for every candidate.
  std::optional<std::uint32_t> length(std::uint32_t slot) const {
    const Page* page = page_of(slot);
    const std::size_t at = slot & kPageMask;
    if (page == nullptr || !page->present[at]) return std::nullopt;
    return page->lens[at];
  }
  // Stores `doc` under `slot`, replacing a document already there.
  void insert(std::uint32_t slot, Doc doc);
  // Calls change(doc) on the document of `slot`, created empty when absent.
  template <class Change>
  void update(std::uint32_t slot, Change&& change) {
    Page& page = page_for(slot);
    const std::size_t at = slot & kPageMask;
    if (!page.present[at]) {
      ++size_;
      page.docs[at] = Doc{};
      page.present[at] = true;
    }
    change(page.docs[at]);
    page.lens[at] = page.docs[at].len;
  }
  // Removes and gives the document of `slot`; none when it had none.
  std::optional<Doc> erase(std::uint32_t slot);
  std::size_t size() const { return size_; }

  // Calls visit(slot, doc) for every document, in ascending slot order.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t page = 0; page < pages_.size(); ++page) {
      if (pages_[page] == nullptr) continue;
      for (std::size_t i = 0; i < kPageSize; ++i) {
        if (pages_[page]->present[i]) visit(static_cast<std::uint32_t>((page << kPageBits) | i), pages_[page]->docs[i]);
      }
    }
  }

 private:
  static constexpr unsigned kPageBits = 12;
  static constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
  static constexpr std::uint32_t kPageMask = kPageSize - 1;
  // Each document's length is kept beside it in `lens` as well, so that scoring a candidate
  // touches 4 bytes rather than the document's whole entry.
  struct Page {
    std::array<std::uint32_t, kPageSize> lens{};
    std::bitset<kPageSize> present;
    std::array<Doc, kPageSize> docs;
  };
  const Page* page_of(std::uint32_t slot) const {
    const std::size_t page = slot >> kPageBits;
    return page < pages_.size() ? pages_[page].get() : nullptr;
  }
  Page& page_for(std::uint32_t slot);

  std::vector<std::unique_ptr<Page>> pages_;
  std::size_t size_ = 0;
};

}  // namespace ombrel::graph::algorithms::text_index
