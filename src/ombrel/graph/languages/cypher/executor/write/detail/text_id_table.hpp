#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "ombrel/graph/schema/type_id_index.hpp"

namespace ombrel::graph::languages::cypher::executor::write::detail {

// The String ids of one label's id index in one open-addressed table, looked up by their text:
// what a load of relationships builds once to find the nodes its rows name. A String id
// matches only a String key (no look-alikes), so a lookup here answers as the label's id
// index answers the id's String value; ids of other kinds are left out. Read-only once built,
// so many threads may look up at once.
class TextIdTable {
 public:
  // The table of the String ids among `pairs` (unique ids, as an id index holds them); none
  // when their text together passes 4 GiB, which slots cannot address.
  static std::optional<TextIdTable> from_pairs(std::span<const schema::IdPair> pairs);

  // The node whose String id is exactly `text`; none when no String id is.
  std::optional<std::uint32_t> get(std::string_view text) const;
  // get() of each of `texts` into `nodes` (as many), a group at a time: the slots of a group
  // are fetched together, then the texts they hold, so that their cache misses overlap.
  void get_all(std::span<const std::string_view> texts, std::span<std::optional<std::uint32_t>> nodes) const;

 private:
  // An empty slot has node kNoNode; `tag` is the low half of the text's hash.
  struct Slot {
    std::uint32_t tag = 0;
    std::uint32_t node = schema::kNoNode;
    std::uint32_t offset = 0;  // of the text in text_
    std::uint32_t length = 0;
  };

  // The first slot from the text's home that is empty or holds a text of its tag and length.
  std::size_t candidate(std::uint64_t hash, std::size_t length) const;
  // get() from the candidate slot `at`.
  std::optional<std::uint32_t> probe_from(std::size_t at, std::uint64_t hash, std::string_view text) const;
  std::string_view text_view(const Slot& slot) const { return std::string_view(text_).substr(slot.offset, slot.length); }

  std::vector<Slot> slots_;  // a power of two, at most half full
  std::string text_;         // every id's text, back to back
};

}  // namespace ombrel::graph::languages::cypher::executor::write::detail
