#pragma once
// One member table per record drives both its reader and its writer, so the two cannot drift.
// A table is a generic callable `describe(visitor, record)` that names every member in
// declaration order with one of these entries:
//   required(name, member)           must be present
//   optional(name, member)           absent or null: not set; a positional list must hold it
//   defaulted(name, member)          absent: keeps the member's initial value; may end a
//                                    positional list
//   omitted_if_absent(name, member)  read as defaulted; written only when set
#include <optional>
#include <span>
#include <string_view>

#include "common/json/decode.hpp"
#include "common/json/writer.hpp"

namespace cadentia::curation::types::detail {

class MemberReader {
 public:
  explicit MemberReader(common::json::Fields& fields) : fields_(fields) {}
  template <class T>
  void required(std::string_view name, T& member) { fields_.required(name, member); }
  template <class T>
  void optional(std::string_view name, std::optional<T>& member) { fields_.optional(name, member); }
  template <class T>
  void defaulted(std::string_view name, T& member) { fields_.defaulted(name, member); }
  template <class T>
  void omitted_if_absent(std::string_view name, std::optional<T>& member) { fields_.defaulted(name, member); }

 private:
  common::json::Fields& fields_;
};

class MemberWriter {
 public:
  explicit MemberWriter(common::json::Writer& out) : out_(out) {}
  template <class T>
  void required(std::string_view name, const T& member) { out_.member(name, member); }
  template <class T>
  void optional(std::string_view name, const std::optional<T>& member) { out_.member(name, member); }
  template <class T>
  void defaulted(std::string_view name, const T& member) { out_.member(name, member); }
  template <class T>
  void omitted_if_absent(std::string_view name, const std::optional<T>& member) {
    out_.member_if_present(name, member);
  }

 private:
  common::json::Writer& out_;
};

// Reads `record` from an object (or its positional list) named `struct_name` in faults.
template <class Record, class Describe>
common::json::Status read_members(common::json::Reader& in, std::string_view struct_name,
                                  common::json::Unknown unknown, Record& record, Describe describe) {
  common::json::Fields fields(struct_name, unknown);
  MemberReader reader(fields);
  describe(reader, record);
  return fields.read(in);
}

// Writes `record` as one object, every member in declaration order.
template <class Record, class Describe>
void write_members(common::json::Writer& out, const Record& record, Describe describe) {
  out.begin_object();
  MemberWriter writer(out);
  describe(writer, record);
  out.end_object();
}

// Reads an enum given by its name in `names` (declaration order), or as {"name": null}.
template <class Enum>
common::json::Status read_enum(common::json::Reader& in, std::string_view enum_name,
                               std::span<const std::string_view> names, Enum& out) {
  auto index = in.read_enum(enum_name, names);
  if (!index) return std::unexpected(std::move(index.error()));
  out = static_cast<Enum>(*index);
  return {};
}

}  // namespace cadentia::curation::types::detail
