/*
 * Checks the argument schemas of two tools in two ways. Golden compares their printed text with
 * stored files, then walks the audit schema to count its parts and resolve its references.
 * AgreesWithReader takes each record in kContractRecords, writes it out, drops or cuts off
 * members, and feeds the text to the real readers, so that "required" and "default" in the schema
 * must match what the readers accept. The helpers between the two tests build those edited texts
 * from a written policy or brief and report the outcome as a string.
 */
#include "cadentia/curation/types/contract_schema.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "cadentia/curation/types/playlist_brief.hpp"
#include "cadentia/curation/types/playlist_policy.hpp"
#include "common/json/writer.hpp"
#include "curation_golden.hpp"
#include "schema_stand_ins.hpp"

namespace cadentia::curation::types {
namespace {

namespace json = common::json;
using json::Layout;
using json::Value;

// Totals over a whole walk, which adds to one instance. `references` keeps every use, repeats
// included.
struct SchemaCounts {
  std::size_t records = 0;  // objects with "additionalProperties"
  std::size_t enums = 0;
  std::size_t one_ofs = 0;
  std::vector<std::string> references;
};

// Depth-first walk over arrays and objects; scalars end it. Keywords are recognised by member name
// alone, so a contract member that was itself called "enum" would be counted as well.
void count_schema_parts(const Value& value, SchemaCounts& counts) {
  if (const auto* elements = value.as_array()) {
    for (const auto& element : *elements) count_schema_parts(element, counts);
  }
  const auto* members = value.as_object();
  if (members == nullptr) return;
  if (const auto* ref = value.find("$ref")) {
    counts.references.push_back(*ref->as_string());
    // A reference stands alone or with a default beside it. Any other neighbour fails here and the
    // offending object is printed.
    EXPECT_TRUE(members->size() == 1 || (members->size() == 2 && value.find("default") != nullptr))
        << value.to_text(Layout::kCompact);
  }
  // Each test adds 0 or 1, so an object counts once per keyword it carries.
  counts.records += value.find("additionalProperties") != nullptr;
  counts.enums += value.find("enum") != nullptr;
  counts.one_ofs += value.find("oneOf") != nullptr;
  for (const auto& [name, member] : *members) count_schema_parts(member, counts);
}

TEST(ContractSchema, Golden) {
  const Value audit = testing::audit_args_document();
  // The writer ends without a newline while the stored file has one, hence the added "\n".
  EXPECT_EQ(audit.to_text(Layout::kPretty) + "\n", testing::curation_golden("schema_audit_args.json"));
  const Value policy_tool = testing::policy_args_document();
  EXPECT_EQ(policy_tool.to_text(Layout::kPretty) + "\n", testing::curation_golden("schema_policy_args.json"));

  // Every definition once, every use a reference to one of them.
  const auto& definitions = *audit.find("$defs")->as_object();
  // 13 is the sum of the kinds counted below: 7 records, 5 enums and 1 oneOf.
  EXPECT_EQ(definitions.size(), 13U);
  SchemaCounts counts;
  count_schema_parts(audit, counts);
  EXPECT_EQ(counts.records, 7U + 1U);  // the root is a record too
  EXPECT_EQ(counts.enums, 5U);
  EXPECT_EQ(counts.one_ofs, 1U);
  for (const auto& reference : counts.references) {
    SCOPED_TRACE(reference);
    // The prefix is 8 characters long, so substr(8) turns "#/$defs/SeedRole" into "SeedRole". The
    // assertion has to come first, because substr throws on a text shorter than 8.
    ASSERT_TRUE(reference.starts_with("#/$defs/"));
    EXPECT_NE(audit.find("$defs")->find(reference.substr(8)), nullptr);
  }
  EXPECT_EQ(policy_tool.find("$defs")->as_object()->size(), 1U);
  EXPECT_NE(policy_tool.find("$defs")->find("PlaylistPreset"), nullptr);

  // No "required" list at all means that every member of a brief may be left out, while the
  // targets insist on one.
  EXPECT_EQ(audit.find("$defs")->find("PlaylistBrief")->find("required"), nullptr);
  EXPECT_EQ(audit.find("$defs")->find("FeatureTargets")->find("required")->to_text(Layout::kCompact),
            R"(["familiarity"])");
  EXPECT_NE(audit.find("$defs")->find("SeedRole")->find("oneOf"), nullptr);
}

// A record of the contract as it stands in a written policy or brief: where it sits (empty for
// the whole text) and its definition.
struct ContractRecord {
  const char* definition;
  const char* member;  // in the policy; null for the brief
};

// Seven rows, as many as the record definitions Golden counts. A record added to the contract
// needs a row here to be compared with its reader.
constexpr ContractRecord kContractRecords[] = {
    {"PlaylistPolicy", ""},           {"EligibilityPolicy", "eligibility"}, {"DiversityPolicy", "diversity"},
    {"FeatureTargets", "targets"},    {"TransitionPolicy", "transition"},   {"AuditThresholds", "audit"},
    {"PlaylistBrief", nullptr},
};

// The record's object within `root`, as written in declaration order.
Value* record_in(Value& root, const ContractRecord& record) {
  // Null is tested before the dereference. The result points into `root`, so it is good only while
  // `root` lives and its members stay in place.
  if (record.member == nullptr || *record.member == '\0') return &root;
  for (auto& [name, member] : *root.as_object()) {
    if (name == record.member) return &member;
  }
  // Callers dereference the result unchecked, so a member named in the table must be present in
  // the written policy.
  return nullptr;
}

// The written general policy, or the default brief, as a value in declaration order.
Value written_root(const ContractRecord& record) {
  return *Value::parse(record.member == nullptr ? PlaylistBrief{}.to_json()
                                                : PlaylistPolicy::for_preset(PlaylistPreset::kGeneral).to_json());
}

// The member names of the record, in declaration order.
std::vector<std::string> declared_names(const ContractRecord& record) {
  Value root = written_root(record);
  std::vector<std::string> names;
  for (const auto& member : *record_in(root, record)->as_object()) names.push_back(member.first);
  return names;
}

// The written text with the record's object changed by `edit`.
template <class Edit>
std::string edited_text(const ContractRecord& record, Edit edit) {
  // The root is written afresh on each call, so edits never add up. `edit` gets a reference into
  // it and may even replace the object with a list.
  Value root = written_root(record);
  edit(*record_in(root, record));
  return root.to_text(Layout::kCompact);
}

// The member `name` of the record read from `text` (null when not set), or the reader's fault.
std::string read_member(const ContractRecord& record, const std::string& text, std::string_view name) {
  // The text is read, written again and parsed, so a member missing from the text shows up with
  // the value the reader gave it. A fault comes back through the same string, and callers tell the
  // two apart by how the text begins.
  Value root;
  if (record.member == nullptr) {
    auto brief = PlaylistBrief::from_json(text);
    if (!brief) return brief.error().message();
    root = *Value::parse(brief->to_json());
  } else {
    auto policy = PlaylistPolicy::from_json(text);
    if (!policy) return policy.error().message();
    root = *Value::parse(policy->to_json());
  }
  return record_in(root, record)->find(name)->to_text(Layout::kCompact);
}

bool lists(const Value& array, std::string_view name) {
  for (const auto& element : *array.as_array()) {
    if (*element.as_string() == name) return true;
  }
  return false;
}

// Whether a positional list may end before member `from`: exactly when every later member has
// a default.
bool may_end_before(const Value& definition, const std::vector<std::string>& names, std::size_t from) {
  // With members a, b, c and a default on c alone, `from` 2 gives true and `from` 1 gives false,
  // because b would be left without a value.
  for (std::size_t j = from; j < names.size(); ++j) {
    if (definition.find("properties")->find(names[j])->find("default") == nullptr) return false;
  }
  return true;
}

TEST(ContractSchema, AgreesWithReader) {
  // A copy, so the definitions do not depend on how long the document returned by the call lives.
  const Value defs = *testing::audit_args_document().find("$defs");
  for (const auto& record : kContractRecords) {
    const Value& definition = *defs.find(record.definition);
    const Value* required = definition.find("required");
    const std::vector<std::string> names = declared_names(record);
    // Equal sizes, together with the lookup of each written name below, tie the written members to
    // the schema's properties.
    ASSERT_EQ(names.size(), definition.find("properties")->as_object()->size());
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      SCOPED_TRACE(std::string(record.definition) + "." + name);
      const Value& property = *definition.find("properties")->find(name);
      const std::string without = edited_text(record, [&](Value& object) {
        auto& members = *object.as_object();
        // Erasing by index works because names[i] came from the same written form in the same
        // order.
        members.erase(members.begin() + static_cast<std::ptrdiff_t>(i));
      });
      const std::string outcome = read_member(record, without, name);
      if (required != nullptr && lists(*required, name)) {
        // The compact text is a single line, so the line is fixed; the column differs from record
        // to record and is left out.
        EXPECT_TRUE(outcome.starts_with("missing field `" + name + "` at line 1")) << outcome;
        EXPECT_EQ(property.find("default"), nullptr);
      } else {
        // A member that is neither required nor given a default is optional, and the writer shows
        // it as null.
        const Value* fallback = property.find("default");
        EXPECT_EQ(outcome, fallback ? fallback->to_text(Layout::kCompact) : "null");
      }

      const std::string first_elements = edited_text(record, [&](Value& object) {
        Value::Array elements;
        // The first i values are copied out before the object is overwritten by the list. For i =
        // 0 the list is empty, which reads only if every member has a default.
        for (std::size_t j = 0; j < i; ++j) elements.push_back((*object.as_object())[j].second);
        object = Value::array(std::move(elements));
      });
      const std::string read = read_member(record, first_elements, names[0]);
      // Only the length fault matters here: a list cut before member i must be refused exactly
      // when some member from i on lacks a default.
      EXPECT_EQ(!read.starts_with("invalid length"), may_end_before(definition, names, i)) << read;
    }
  }
}

}  // namespace
}  // namespace cadentia::curation::types
