/*
 * Declares sample records and the read_value and write_value overloads that carry them between C++
 * and JSON. The overloads sit in the same namespace as the records, where argument-dependent
 * lookup can find them. Most decoders bind member names to fields through json::Fields, and its
 * closing read(in) takes the reader and returns the status. Revs and Preset read their value
 * themselves, because their JSON is not an object. Source and Track can also be written, and have
 * equality so that a round trip can be compared.
 */
#pragma once
// Small records shaped like the system's records, with decoders written the way record code
// writes them.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace testrec {
namespace json = common::json;

struct Source {
  std::string path;
  std::uint64_t size = 0;
  bool operator==(const Source&) const = default;
};

struct Track {
  std::uint32_t version = 0;
  Source source;
  std::optional<std::string> genre;
  float bpm = 0;
  float confidence = 0;  // 0 when missing
  std::vector<std::pair<float, float>> candidates;
  // An empty list and no list are different values, written as [] and null.
  std::optional<std::vector<std::uint8_t>> levels;
  std::optional<std::string> model_id;  // left out when absent
  bool operator==(const Track&) const = default;
};

// Refuses members it does not declare.
struct Strict1 { std::string a; };
struct Strict2 { std::string a; std::string b; };
struct Strict3 { std::string a; std::string b; std::uint32_t c = 0; };
struct NoFields {};

// A list of names or a count, told apart by the JSON type.
struct Revs {
  // The count comes first, so a default Revs holds the count 0.
  std::variant<std::uint64_t, std::vector<std::string>> value;
};
struct Query {
  std::optional<Revs> revs;
};

enum class Preset { kGeneral, kFocus };
struct Brief {
  Preset preset = Preset::kGeneral;
  // The decoder passes only the name and the field to defaulted(), so 25 is stated here alone.
  std::uint64_t target_tracks = 25;
  std::vector<std::tuple<std::string, std::string, float>> keys;
};

inline json::Status read_value(json::Reader& in, Source& s) {
  return json::Fields("Source").required("path", s.path).required("size", s.size).read(in);
}

// Fields holds on to nothing from the input until read(in). genre and model_id are both optional
// here, though write_value treats their absence differently.
inline json::Status read_value(json::Reader& in, Track& t) {
  return json::Fields("Track")
      .required("version", t.version)
      .required("source", t.source)
      .optional("genre", t.genre)
      .required("bpm", t.bpm)
      .defaulted("confidence", t.confidence)
      .required("candidates", t.candidates)
      .optional("levels", t.levels)
      .optional("model_id", t.model_id)
      .read(in);
}

inline json::Status read_value(json::Reader& in, Strict1& s) {
  return json::Fields("Strict1", json::Unknown::kRefuse).required("a", s.a).read(in);
}

inline json::Status read_value(json::Reader& in, Strict2& s) {
  return json::Fields("Strict2", json::Unknown::kRefuse).required("a", s.a).required("b", s.b).read(in);
}

inline json::Status read_value(json::Reader& in, Strict3& s) {
  return json::Fields("Strict3", json::Unknown::kRefuse)
      .required("a", s.a)
      .required("b", s.b)
      .required("c", s.c)
      .object_only()
      .read(in);
}

// Has no field to fill; with kRefuse, any member is an unknown one.
inline json::Status read_value(json::Reader& in, NoFields&) {
  return json::Fields("NoFields", json::Unknown::kRefuse).read(in);
}

inline json::Status read_value(json::Reader& in, Revs& r) {
  // The JSON type decides the branch, so the value is read whole before either is tried.
  auto value = in.read_any();
  if (!value) return std::unexpected(value.error());
  // Takes unsigned integers only. A number such as 1.50 gives no count, is no array either, and
  // ends in the mismatch below.
  if (auto count = value->as_u64()) {
    r.value = *count;
    return {};
  }
  if (const auto* list = value->as_array()) {
    // Collected apart from r, so a non-string element halfway through leaves r as it was.
    std::vector<std::string> names;
    for (const auto& element : *list) {
      if (!element.as_string()) return std::unexpected(json::untagged_mismatch("RevsRequest"));
      names.push_back(*element.as_string());
    }
    r.value = std::move(names);
    return {};
  }
  return std::unexpected(json::untagged_mismatch("RevsRequest"));
}

inline json::Status read_value(json::Reader& in, Query& q) {
  return json::Fields("Query").optional("revs", q.revs).read(in);
}

inline json::Status read_value(json::Reader& in, Preset& p) {
  // The index found here is cast straight to Preset, so the names must stay in the order of the
  // enumerators: "focus" is index 1, kFocus.
  static constexpr std::string_view kNames[] = {"general", "focus"};
  auto index = in.read_enum("Preset", kNames);
  if (!index) return std::unexpected(index.error());
  p = static_cast<Preset>(*index);
  return {};
}

inline json::Status read_value(json::Reader& in, Brief& b) {
  return json::Fields("Brief", json::Unknown::kRefuse)
      .defaulted("preset", b.preset)
      .defaulted("target_tracks", b.target_tracks)
      .defaulted("keys", b.keys)
      .read(in);
}

inline void write_value(json::Writer& out, const Source& s) {
  out.begin_object();
  out.member("path", s.path);
  out.member("size", s.size);
  out.end_object();
}

// Members appear in the order of these calls, and the writer tests compare the exact text. An
// absent genre or levels is written as null.
inline void write_value(json::Writer& out, const Track& t) {
  out.begin_object();
  out.member("version", t.version);
  out.member("source", t.source);
  out.member("genre", t.genre);
  out.member("bpm", t.bpm);
  out.member("confidence", t.confidence);
  out.member("candidates", t.candidates);
  out.member("levels", t.levels);
  // The one member that disappears when absent instead of becoming null.
  out.member_if_present("model_id", t.model_id);
  out.end_object();
}

}  // namespace testrec
