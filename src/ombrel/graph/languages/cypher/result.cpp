/*
 * Builds retrieval records, looks them up by value and writes them as JSON, and separately quotes
 * text for CSV. The functions share no state: each works on its arguments alone, and csv_field
 * appends to the caller's string.
 */
#include "ombrel/graph/languages/cypher/result.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace ombrel::graph::languages::cypher {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text.has_value() ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

RetrievalDiagnostics RetrievalDiagnostics::exact(std::string_view reason) {
  return RetrievalDiagnostics{"auto", "exact", std::string(reason), std::nullopt};
}

RetrievalDiagnostics RetrievalDiagnostics::fallback(RetrievalDiagnostics record, std::string_view reason) {
  record.fallback_reason = std::string(reason);
  return record;
}

// Compares all four fields, so two records that differ just in store count as different.
bool contains_retrieval(std::span<const RetrievalDiagnostics> records, const RetrievalDiagnostics& record) {
  return std::find(records.begin(), records.end(), record) != records.end();
}

nlohmann::json retrieval_diagnostics_json(std::span<const RetrievalDiagnostics> records) {
  // Created as an array explicitly, so that no records give [] and not null.
  nlohmann::json array = nlohmann::json::array();
  for (const RetrievalDiagnostics& record : records) {
    array.push_back({{"requested_policy", record.requested_policy},
                     {"actual_mode", record.actual_mode},
                     {"fallback_reason", optional_text(record.fallback_reason)},
                     {"store", optional_text(record.store)}});
  }
  return array;
}

void csv_field(std::string& out, std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) {
    out.append(field);
    return;
  }
  out.push_back('"');
  for (const char c : field) {
    // An inner quote is written twice: a"b leaves as "a""b".
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  out.push_back('"');
}

}  // namespace ombrel::graph::languages::cypher
