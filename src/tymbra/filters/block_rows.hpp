#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "tymbra/dsp/lane_sum.hpp"
#include "tymbra/dsp/lanes.hpp"
#include "tymbra/filters/sparse_row.hpp"

namespace tymbra::filters {

// A filter bank's positive spans laid out a lane block at a time: each row's weights padded with
// zeros to whole blocks of dsp::kLanes, and rows of one span (start and length) grouped, up to
// kMostSideBySide of them, so that they are applied side by side over the spectrum in one pass.
struct BlockRows {
  static constexpr std::size_t kMostSideBySide = 4;
  struct Group {
    std::size_t start = 0;        // first bin of every row of the group
    std::size_t full_blocks = 0;  // whole blocks of each row
    std::size_t tail = 0;         // values in the row's last, partial block (0 for none)
    std::size_t first_row = 0;
    std::size_t rows = 0;          // 1 .. kMostSideBySide
    std::size_t first_weight = 0;  // where its rows' blocks begin in `weights`, one row after another
  };
  std::vector<Group> groups;
  std::vector<float> weights;
  std::size_t row_count = 0;
};

// The bank of `rows`, in their order.
BlockRows block_rows(std::span<const SparseRow> rows);

namespace detail {

// Adds a block of a row's weights times the spectrum block it meets to `lanes`.
inline void add_block(const float* weights, const float* spectrum, dsp::LaneVector& lanes) {
  dsp::LaneVector w, s;
  dsp::load_lanes(weights, w);
  dsp::load_lanes(spectrum, s);
  lanes += w * s;
}

// As add_block for a last block of `tail` values: the lanes past them add +0, as the zero padding
// of dsp::lane_dot does.
inline void add_tail(const float* weights, const float* spectrum, std::size_t tail, dsp::LaneVector& lanes) {
  dsp::LaneVector w, s;
  dsp::load_lanes(weights, w);
  dsp::load_lanes(spectrum, s);
  const dsp::LaneBits keep = dsp::kLaneIndex < static_cast<std::int32_t>(tail);  // a lane compared, not a branch a lane
  lanes += reinterpret_cast<dsp::LaneVector>(reinterpret_cast<dsp::LaneBits>(w * s) & keep);
}

// The lanes of one row of `blocks` whole blocks and a last one of `tail` values (0 for none).
inline void row_lanes(const float* w, const float* s, std::size_t blocks, std::size_t tail, dsp::LaneVector& lanes) {
  lanes = dsp::LaneVector{};
  for (std::size_t b = 0; b < blocks; ++b) add_block(w + b * dsp::kLanes, s + b * dsp::kLanes, lanes);
  if (tail > 0) add_tail(w + blocks * dsp::kLanes, s + blocks * dsp::kLanes, tail, lanes);
}

using Half = dsp::HalfLanes;

// The sums of neighbouring pairs: those of x's lanes, then those of y's.
inline Half pair_sums(const Half& x, const Half& y) {
  return __builtin_shufflevector(x, y, 0, 2, 4, 6) + __builtin_shufflevector(x, y, 1, 3, 5, 7);
}

// dsp::lanes_total of four rows' lanes at once, to the bit: each row's lanes l and l + 4 are added
// first, then the neighbouring pairs of those, then the two halves, the same additions in the
// same grouping, four rows to a vector.
inline void four_lanes_totals(const dsp::LaneVector* lanes, float* out) {
  std::array<Half, 4> halves;
  for (std::size_t r = 0; r < 4; ++r) {
    Half low, high;
    __builtin_memcpy(&low, &lanes[r], sizeof low);
    __builtin_memcpy(&high, reinterpret_cast<const char*>(&lanes[r]) + sizeof low, sizeof high);
    halves[r] = low + high;
  }
  const Half totals = pair_sums(pair_sums(halves[0], halves[1]), pair_sums(halves[2], halves[3]));
  __builtin_memcpy(out, &totals, sizeof totals);
}

// Four rows of one span side by side, their weights `stride` apart, each in lanes of its own
// (named, so that they stay in registers).
inline void four_row_dots(const float* w, std::size_t stride, const float* s, std::size_t blocks, std::size_t tail,
                          float* out) {
  dsp::LaneVector a{}, b{}, c{}, d{};
  for (std::size_t k = 0; k < blocks; ++k) {
    const std::size_t at = k * dsp::kLanes;
    add_block(w + at, s + at, a);
    add_block(w + stride + at, s + at, b);
    add_block(w + 2 * stride + at, s + at, c);
    add_block(w + 3 * stride + at, s + at, d);
  }
  if (tail > 0) {
    const std::size_t at = blocks * dsp::kLanes;
    add_tail(w + at, s + at, tail, a);
    add_tail(w + stride + at, s + at, tail, b);
    add_tail(w + 2 * stride + at, s + at, tail, c);
    add_tail(w + 3 * stride + at, s + at, tail, d);
  }
  const std::array<dsp::LaneVector, 4> lanes = {a, b, c, d};
  four_lanes_totals(lanes.data(), out);
}

// The weights between one row of a group and the next.
inline std::size_t row_stride(const BlockRows::Group& g) { return (g.full_blocks + (g.tail > 0 ? 1 : 0)) * dsp::kLanes; }

// Whether the four groups from `at` on are there and each of one row.
inline bool four_lone_rows(const std::vector<BlockRows::Group>& groups, std::size_t at) {
  return at + 4 <= groups.size() && groups[at].rows == 1 && groups[at + 1].rows == 1 && groups[at + 2].rows == 1 &&
         groups[at + 3].rows == 1;
}

}  // namespace detail

// out[r] = rows[r].apply(spectrum) for every row r of the bank, to the bit. `spectrum` must be
// readable dsp::kLanes - 1 values past the last bin any row reaches; those values may be anything
// finite. Four groups of one row in a row have their lanes totalled together. Written for
// inlining into the callers' per-frame functions.
inline void apply_block_rows(const BlockRows& bank, const float* spectrum, float* out) {
  const std::vector<BlockRows::Group>& groups = bank.groups;
  for (std::size_t at = 0; at < groups.size();) {
    const BlockRows::Group& g = groups[at];
    const float* w = bank.weights.data() + g.first_weight;
    const float* s = spectrum + g.start;
    if (g.rows == BlockRows::kMostSideBySide) {
      detail::four_row_dots(w, detail::row_stride(g), s, g.full_blocks, g.tail, out + g.first_row);
      ++at;
    } else if (detail::four_lone_rows(groups, at)) {
      std::array<dsp::LaneVector, 4> lanes;
      for (std::size_t k = 0; k < 4; ++k) {
        const BlockRows::Group& h = groups[at + k];
        detail::row_lanes(bank.weights.data() + h.first_weight, spectrum + h.start, h.full_blocks, h.tail, lanes[k]);
      }
      std::array<float, 4> totals;
      detail::four_lanes_totals(lanes.data(), totals.data());
      for (std::size_t k = 0; k < 4; ++k) out[groups[at + k].first_row] = totals[k];
      at += 4;
    } else {
      for (std::size_t r = 0; r < g.rows; ++r) {
        dsp::LaneVector lanes;
        detail::row_lanes(w + r * detail::row_stride(g), s, g.full_blocks, g.tail, lanes);
        out[g.first_row + r] = dsp::lanes_total(lanes);
      }
      ++at;
    }
  }
}

}  // namespace tymbra::filters
