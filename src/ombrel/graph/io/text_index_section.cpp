/*
 * Saves the text indexes of a graph as one enveloped byte section and puts them back from it.
 * Encoding writes a freshness record and the term-to-postings view for each listed index; the
 * table of documents is not written, because the postings imply it. Decoding first reads the whole
 * payload into SavedIndex values, then filters, rebuilds and validates them one by one, so a bad
 * entry costs only itself while a broken payload installs nothing. The field order is shared by
 * hand between encode_text_indexes with encode_index on one side and read_saved on the other.
 */
#include "ombrel/graph/io/text_index_section.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "ombrel/datatypes/codec/codec.hpp"
#include "ombrel/graph/algorithms/text_index_store.hpp"
#include "ombrel/graph/io/detail/index_section_codec.hpp"

namespace ombrel::graph::io {
namespace {

namespace codec = datatypes::codec;
using algorithms::TextIndexStore;
using algorithms::text_index::Posting;
using algorithms::text_index::TextIndex;

constexpr std::string_view kTextIndexMagic = "OMBTIDX1";
constexpr std::uint32_t kVersion = 1;

// Term ids are not written: a term's place in the sorted list stands for it, and rebuilt numbers
// the terms afresh. Sorting by text keeps the order independent of the ids in memory.
void encode_index(codec::Writer& out, const TextIndex& index) {
  std::vector<std::uint32_t> live;
  for (std::uint32_t id = 0; id < index.term_names.size(); ++id) {
    if (index.term_names[id] != nullptr) live.push_back(id);
  }
  std::sort(live.begin(), live.end(),
            [&](std::uint32_t a, std::uint32_t b) { return *index.term_names[a] < *index.term_names[b]; });
  out.length(live.size());
  for (const std::uint32_t id : live) {
    out.text(*index.term_names[id]);
    // A term id past the end of the postings table is written with an empty list, which rebuilt
    // then drops.
    const auto& list = id < index.postings.size() ? index.postings[id] : std::vector<Posting>{};
    out.length(list.size());
    for (const Posting& posting : list) {
      out.u32(posting.id);
      out.u32(posting.tf);
    }
  }
  // Documents of length 0 are listed by slot, since rebuilt otherwise learns of a document only
  // from its postings.
  std::vector<std::uint32_t> empty;
  index.docs.for_each([&](std::uint32_t slot, const algorithms::text_index::Doc& doc) {
    if (doc.len == 0) empty.push_back(slot);
  });
  out.length(empty.size());
  for (const std::uint32_t slot : empty) out.u32(slot);
}

// One saved index as decoded, before it is rebuilt and checked.
struct SavedIndex {
  std::string node_type;
  std::string property;
  // Written from the store's own property(), while `property` is half of the key the index is
  // installed under; decoding tests both against `rewritten`.
  std::string source_property;
  // Written from the store's skipped() and handed back to the TextIndexStore constructor.
  std::uint64_t refresh_counter = 0;
  PersistedFreshness freshness;
  std::vector<std::pair<std::string, std::vector<Posting>>> terms;
  std::vector<std::uint32_t> empty_documents;
};

// Fields carry no tags, so each read here must match the order and width of the writes in
// encode_text_indexes and encode_index.
SavedIndex read_saved(detail::FieldReader& in) {
  SavedIndex saved;
  saved.node_type = in.text();
  saved.property = in.text();
  saved.source_property = in.text();
  saved.refresh_counter = in.u64();
  saved.freshness.covered = in.u32();
  saved.freshness.change_threshold = in.u64();
  saved.freshness.changed = in.slots();
  const std::uint64_t terms = in.length();
  // Testing ok() each round ends the loop at the first failed read instead of running on to the
  // declared count.
  for (std::uint64_t t = 0; t < terms && in.ok(); ++t) {
    auto& [text, postings] = saved.terms.emplace_back(std::string(in.text()), std::vector<Posting>{});
    postings.resize(in.length());
    for (Posting& posting : postings) {
      posting.id = in.u32();
      posting.tf = in.u32();
    }
  }
  saved.empty_documents = in.slots();
  return saved;
}

// Whether every slot the saved index names is a node slot of the graph; the document table
// is laid out by slot, so a slot past the graph's nodes is refused before it is allocated.
bool slots_within(const SavedIndex& saved, std::uint32_t bound) {
  for (const auto& [text, postings] : saved.terms) {
    for (const Posting& posting : postings) {
      if (posting.id >= bound) return false;
    }
  }
  return std::all_of(saved.empty_documents.begin(), saved.empty_documents.end(),
                     [&](std::uint32_t slot) { return slot < bound; });
}

// The index of the saved inverted view: term ids in the saved order, documents from postings.
TextIndex rebuilt(SavedIndex& saved) {
  // Moves the texts and postings out of `saved`; its names and freshness stay intact for the
  // caller.
  TextIndex index;
  for (auto& [text, postings] : saved.terms) {
    // Skipping before an id is taken keeps ids dense: of three saved terms with the second empty,
    // the others get 0 and 1.
    if (postings.empty()) continue;
    const auto id = static_cast<std::uint32_t>(index.postings.size());
    // The string sits behind a shared pointer, so moving the pointer into term_names leaves the
    // viewed characters where they are.
    auto name = std::make_shared<const std::string>(std::move(text));
    index.dictionary.emplace(std::string_view(*name), id);  // a repeated text keeps its first id
    index.term_names.push_back(std::move(name));
    index.postings.push_back(std::move(postings));
  }
  for (std::uint32_t id = 0; id < index.postings.size(); ++id) {
    for (const Posting& posting : index.postings[id]) {
      index.docs.update(posting.id, [&](algorithms::text_index::Doc& doc) {
        doc.terms.push_back({id, posting.tf});
        // Summed in 64 bits and capped: a length of 4294967290 plus a tf of 10 gives 4294967295
        // rather than wrapping to 4.
        const std::uint64_t len = std::uint64_t{doc.len} + posting.tf;
        doc.len = static_cast<std::uint32_t>(std::min<std::uint64_t>(len, std::numeric_limits<std::uint32_t>::max()));
      });
    }
  }
  // The empty update only makes the slot present, with length 0.
  for (const std::uint32_t slot : saved.empty_documents) index.docs.update(slot, [](algorithms::text_index::Doc&) {});
  // Must follow every update, as it adds up the final, capped lengths.
  index.docs.for_each([&](std::uint32_t, const algorithms::text_index::Doc& doc) { index.total_len += doc.len; });
  return index;
}

}  // namespace

std::expected<std::optional<std::vector<std::uint8_t>>, IoError> encode_text_indexes(
    const dir_graph::DirGraph& graph) {
  const auto listed = algorithms::list_text_indexes(graph);
  if (listed.empty()) return std::nullopt;
  std::vector<algorithms::TextIndexRead> reads;  // held until the body is encoded
  codec::Writer out;
  out.length(listed.size());
  for (const algorithms::TextIndexEntry& entry : listed) {
    const PersistedFreshness freshness = entry.store->freshness().persisted_parts();
    reads.push_back(entry.store->read());
    out.text(entry.node_type);
    out.text(entry.property);
    out.text(entry.store->property());
    out.u64(entry.store->skipped());
    out.u32(freshness.covered);
    out.u64(freshness.change_threshold);
    out.length(freshness.changed.size());
    for (const std::uint32_t slot : freshness.changed) out.u32(slot);
    encode_index(out, *reads.back().index);
  }
  // The writes above return no status, so a codec failure surfaces here.
  auto body = codec::finish_encoding(std::move(out));
  if (!body) return std::unexpected(codec_io_error(IoKind::Other, std::move(body.error())));
  return detail::with_envelope(kTextIndexMagic, kVersion, *body);
}

void decode_text_indexes_after_normalization(std::span<const std::uint8_t> payload, dir_graph::DirGraph& graph,
                                             const std::set<dir_graph::TypeProperty>& rewritten) {
  const auto body = detail::section_body(payload, kTextIndexMagic, kVersion);
  if (!body) return;
  detail::FieldReader in(*body);
  std::vector<SavedIndex> saved;
  const std::uint64_t count = in.length();
  for (std::uint64_t i = 0; i < count && in.ok(); ++i) saved.push_back(read_saved(in));
  // Nothing has been installed yet, so returning here leaves the graph as it was.
  if (!in.finished()) return;
  const std::uint32_t bound = graph.backend.node_slot_bound();
  // Changed slots are held against the entry's own `covered`: with 5 covered, a changed slot 4
  // passes and 5 drops the index. Posting and empty-document slots are held against the graph's
  // bound instead, before rebuilt lays out documents by slot.
  for (SavedIndex& entry : saved) {
    if (rewritten.contains({entry.node_type, entry.property}) ||
        rewritten.contains({entry.node_type, entry.source_property}) ||
        std::any_of(entry.freshness.changed.begin(), entry.freshness.changed.end(),
                    [&](std::uint32_t slot) { return slot >= entry.freshness.covered; }) ||
        !graph.has_node_type(entry.node_type) || !slots_within(entry, bound)) {
      continue;
    }
    TextIndex index = rebuilt(entry);
    if (!index.validate()) continue;
    // Assignment replaces an index already under this key, so the later of two saved entries with
    // one key wins.
    graph.text_indexes[{entry.node_type, entry.property}] = std::make_shared<TextIndexStore>(
        std::move(entry.source_property), std::move(index), entry.refresh_counter, IndexFreshness(entry.freshness));
  }
}

}  // namespace ombrel::graph::io
