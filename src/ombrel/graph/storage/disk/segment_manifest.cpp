/*
 * Converts segment summaries to JSON text and back, and translates between segment numbers and
 * folder names. Writing goes from save_to through manifest_json and summary_json to range_json.
 * Reading runs the other way: read_segment_summaries decodes a ManifestRecord, whose read_value
 * overloads unpack nested wrapper records into plain SegmentSummary values. The writer and readers
 * must agree on field names, on the two forms of a property range and on decimal strings for node
 * type keys.
 */
#include "ombrel/graph/storage/disk/segment_manifest.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "common/fs/read_file.hpp"
#include "common/json/decode.hpp"
#include "ombrel/graph/io/io_error.hpp"
#include "ombrel/graph/storage/interned_key.hpp"

namespace ombrel::graph::storage::disk {

namespace fs = std::filesystem;
namespace json = common::json;

namespace {

// JSON has no NaN or infinity, so either becomes null. An infinite bound therefore doesn't survive
// a round trip: it reads back as NaN.
nlohmann::ordered_json bound(double value) {
  return std::isfinite(value) ? nlohmann::ordered_json(value) : nlohmann::ordered_json(nullptr);
}

// A numeric range becomes an object with one key, such as {"NumericMinMax": {"min": 1.0, "max":
// 9.5}}, while the placeholder is a bare string. The RangeBox reader tells the two apart by that
// shape.
nlohmann::ordered_json range_json(const PropRange& range) {
  if (const auto* numeric = std::get_if<NumericMinMax>(&range)) {
    nlohmann::ordered_json bounds;
    bounds["min"] = bound(numeric->min);
    bounds["max"] = bound(numeric->max);
    nlohmann::ordered_json out;
    out["NumericMinMax"] = std::move(bounds);
    return out;
  }
  return "StringBloomPlaceholder";
}

nlohmann::ordered_json summary_json(const SegmentSummary& s) {
  nlohmann::ordered_json out;
  out["segment_id"] = s.segment_id;
  out["node_id_lo"] = s.node_id_lo;
  out["node_id_hi"] = s.node_id_hi;
  out["edge_count"] = s.edge_count;
  // Each collection is first set to an empty array or object, so a summary without entries still
  // writes [] or {} instead of leaving the field out.
  out["conn_types"] = nlohmann::ordered_json::array();
  for (const std::uint64_t type : s.conn_types) out["conn_types"].push_back(type);
  out["node_type_counts"] = nlohmann::ordered_json::object();
  // JSON object keys must be strings, so the u64 type hash is written in decimal and parsed back
  // by the SummaryRecord reader.
  for (const auto& [type, count] : s.node_type_counts) out["node_type_counts"][std::to_string(type)] = count;
  out["indexed_prop_ranges"] = nlohmann::ordered_json::array();
  for (const auto& [type_hash, prop_hash, range] : s.indexed_prop_ranges) {
    out["indexed_prop_ranges"].push_back(nlohmann::ordered_json::array({type_hash, prop_hash, range_json(range)}));
  }
  return out;
}

// Parses "seg_" and a decimal u32 with an optional "+".
std::optional<std::uint32_t> segment_number(std::string_view name) {
  if (name.size() <= 4 || !name.starts_with("seg_")) return std::nullopt;
  std::string_view digits = name.substr(4);
  // std::from_chars accepts no leading plus, so one is removed here. "seg_+7" and "seg_007" both
  // give 7, while "seg_+" and "seg_++7" are rejected by the next check.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  std::uint32_t number = 0;
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // Digits alone don't guarantee a fit: "seg_4294967296" is one past the u32 maximum, so it sets
  // err and yields no number.
  if (err != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return number;
}

}  // namespace

// Readers of the manifest's records.
// A bound written as null (not finite) reads back as NaN, so such a manifest stays readable.
json::Status read_value(json::Reader& in, NumericMinMax& range) {
  // This overload sits outside the unnamed namespace because argument-dependent lookup for
  // NumericMinMax searches the enclosing namespace but doesn't follow its implicit using-directive
  // into an unnamed one.
  std::optional<double> min;
  std::optional<double> max;
  auto read = json::Fields("NumericMinMax").required("min", min).required("max", max).read(in);
  if (!read) return read;
  range.min = min.value_or(std::nan(""));
  range.max = max.value_or(std::nan(""));
  return {};
}

namespace {

// Wrappers that give the manifest's fields their readers.
struct RangeBox {
  PropRange range;
};

struct NumericBox {
  NumericMinMax value;
};

struct SummaryRecord {
  SegmentSummary summary;
};

struct ManifestRecord {
  std::vector<SummaryRecord> segments;
};

json::Status read_value(json::Reader& in, NumericBox& box) {
  return json::Fields("PropRange").object_only().required("NumericMinMax", box.value).read(in);
}

json::Status read_value(json::Reader& in, RangeBox& box) {
  // The value is taken whole first, because whether it is a string or an object decides how it is
  // decoded. A string other than the placeholder name is a mismatch.
  auto value = in.read_any();
  if (!value) return std::unexpected(value.error());
  if (const auto text = value->as_string()) {
    if (*text == "StringBloomPlaceholder") {
      box.range = StringBloomPlaceholder{};
      return {};
    }
    return std::unexpected(json::untagged_mismatch("PropRange"));
  }
  auto numeric = json::decode_value<NumericBox>(*value);
  if (!numeric) return std::unexpected(numeric.error());
  box.range = numeric->value;
  return {};
}

json::Status read_value(json::Reader& in, SummaryRecord& record) {
  SegmentSummary& s = record.summary;
  // The collections are read into locals because their JSON forms differ from the summary's:
  // counts have string keys and ranges arrive boxed.
  std::vector<std::uint64_t> conn_types;
  std::map<std::string, std::uint32_t> counts;
  std::vector<std::tuple<std::uint64_t, std::uint64_t, RangeBox>> ranges;
  auto read = json::Fields("SegmentSummary")
                  .required("segment_id", s.segment_id)
                  .required("node_id_lo", s.node_id_lo)
                  .required("node_id_hi", s.node_id_hi)
                  .required("edge_count", s.edge_count)
                  .defaulted("conn_types", conn_types)
                  .defaulted("node_type_counts", counts)
                  .defaulted("indexed_prop_ranges", ranges)
                  .read(in);
  if (!read) return read;
  s.conn_types.insert(conn_types.begin(), conn_types.end());
  for (const auto& [key, count] : counts) {
    std::uint64_t type = 0;
    const auto [end, err] = std::from_chars(key.data(), key.data() + key.size(), type);
    // The whole key must be a decimal u64, so "12x" or an empty key fails the record instead of
    // being dropped.
    if (err != std::errc() || end != key.data() + key.size()) return std::unexpected(json::untagged_mismatch("u64"));
    s.node_type_counts[type] = count;
  }
  for (auto& [type_hash, prop_hash, box] : ranges) s.indexed_prop_ranges.emplace_back(type_hash, prop_hash, box.range);
  return {};
}

json::Status read_value(json::Reader& in, ManifestRecord& record) {
  return json::Fields("SegmentManifest").required("segments", record.segments).read(in);
}

}  // namespace

std::string manifest_json(const SegmentManifest& manifest) {
  nlohmann::ordered_json out;
  out["segments"] = nlohmann::ordered_json::array();
  for (const SegmentSummary& summary : manifest.segments) out["segments"].push_back(summary_json(summary));
  return out.dump(2);
}

std::expected<void, IoError> SegmentManifest::save_to(const fs::path& dir) const {
  std::string text;
  // The text is built completely before the file is touched, so a JSON exception becomes an
  // IoError with nothing written.
  try {
    text = manifest_json(*this);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(io::io_error(io::IoKind::Other, e.what()));
  }
  return mapped::write_private_file(dir / kManifestFile,
                                    {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

std::vector<SegmentSummary> read_segment_summaries(const fs::path& dir) {
  auto text = common::fs::read_file(dir / kManifestFile);
  if (!text) return {};
  auto record = json::decode<ManifestRecord>(*text);
  // One invalid summary discards the whole manifest. Callers get the same empty list for a
  // missing, damaged or truly empty manifest.
  if (!record) return {};
  std::vector<SegmentSummary> out;
  out.reserve(record->segments.size());
  for (SummaryRecord& summary : record->segments) out.push_back(std::move(summary.summary));
  return out;
}

std::uint64_t fnv1a64(std::string_view text) { return InternedKey::from_name(text).value; }

// The padding is a minimum width: 7 gives "seg_007" and 1234 gives "seg_1234". segment_number
// reads both back.
std::string segment_dir_name(std::uint32_t number) { return fmt::format("seg_{:03}", number); }

std::vector<std::pair<std::uint32_t, fs::path>> enumerate_segment_dirs(const fs::path& dir) {
  std::vector<std::pair<std::uint32_t, fs::path>> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    // A separate error code keeps a failed type lookup from ending the loop, which stops on ec;
    // that entry is merely skipped.
    std::error_code type_ec;
    if (it->symlink_status(type_ec).type() != fs::file_type::directory || type_ec) continue;
    if (const auto number = segment_number(it->path().filename().string())) out.emplace_back(*number, it->path());
  }
  // Sorting by number rather than by name puts seg_999 before seg_1000. Equal numbers can occur,
  // as with seg_7 and seg_007, and the stable sort keeps their listing order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

}  // namespace ombrel::graph::storage::disk
