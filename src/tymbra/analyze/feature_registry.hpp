#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace tymbra::analyze {

// One feature name that an analysis request may use, with the flags that gate it.
struct FeatureSpec {
  std::string_view name;                     // canonical, lower case
  std::span<const std::string_view> inputs;  // result members the feature is derived from
  std::uint8_t tier = 0;                     // 0..3
  bool extended = false;                     // needs the pipeline's extended pass
  bool explicit_only = false;                // never produced by the mode alone
  bool full_only = false;                    // produced by mode Full only, not Playlist
};

inline constexpr std::size_t kFeatureCount = 35;

// The fixed table of every feature name, in its canonical order.
extern const std::array<FeatureSpec, kFeatureCount> FEATURE_REGISTRY;

// Whether two feature names are equal ignoring ASCII letter case (equal byte length needed;
// other bytes must match exactly).
bool feature_name_equals(std::string_view a, std::string_view b);

// The registry row that `name` names (ASCII case-insensitive); null when there is none.
const FeatureSpec* find_feature(std::string_view name);

}  // namespace tymbra::analyze
