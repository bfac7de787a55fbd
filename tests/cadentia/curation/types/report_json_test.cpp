/*
 * Checks how curation reports are written and read as JSON, using the hand-built samples. Forms
 * compares the directly encoded text, in declaration order, with the value form, sorted by name.
 * NonFiniteNumbersAreNull covers numbers that JSON cannot hold. Readers runs a table in which each
 * row reads one text as its own type and writes it back, expecting "ok" or an exact fault with its
 * column.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "cadentia/curation/types/curated_playlist.hpp"
#include "cadentia/curation/types/json_value_form.hpp"
#include "common/json/decode.hpp"
#include "common/json/writer.hpp"
#include "curation_golden.hpp"
#include "report_sample.hpp"

namespace cadentia::curation::types {
namespace {

namespace json = common::json;
using json::Layout;
using json::Value;

TEST(ReportJson, Forms) {
  const CuratedPlaylist playlist = testing::sample_playlist();
  const std::string compact = json::encode(playlist, Layout::kCompact);
  const std::string printed_value = to_json_value(playlist).to_text(Layout::kCompact);
  EXPECT_EQ(compact + "\n", testing::curation_golden("curated_compact.json"));
  EXPECT_EQ(json::encode(playlist, Layout::kPretty) + "\n", testing::curation_golden("curated_pretty.json"));
  EXPECT_EQ(printed_value + "\n", testing::curation_golden("curated_value.json"));

  // The same playlist starts with "exportable" in one form and with "audit" in the other, because
  // only the value form sorts its members.
  EXPECT_TRUE(compact.starts_with(R"({"exportable":true,"track_ids":)"));
  EXPECT_TRUE(compact.ends_with(R"(]},"repair_attempts":1})"));
  EXPECT_TRUE(printed_value.starts_with(R"({"audit":{"duplicate_ids":0,)"));
  EXPECT_TRUE(printed_value.ends_with(R"("repair_attempts":1,"track_ids":["aa11","bb22"]})"));
  // Two treatments of an unset member: the fingerprint is left out altogether, while the key and
  // the mean score are written as null.
  for (const auto* form : {&compact, &printed_value}) {
    EXPECT_EQ(form->find("build_input_fingerprint"), std::string::npos);
    EXPECT_NE(form->find(R"("key":null)"), std::string::npos);
    EXPECT_NE(form->find(R"("mean_transition_score":null)"), std::string::npos);
  }
  const Value value = to_json_value(playlist);
  // The reference points into `value`, which therefore has to be a named local.
  const auto& tracks = *value.find("explanation")->find("tracks")->as_array();
  ASSERT_EQ(tracks.size(), 2U);
  EXPECT_NE(tracks[0].find("aggression"), nullptr);
  // Missing aggression evidence is left out like the fingerprint, not written as null.
  EXPECT_EQ(tracks[1].find("aggression"), nullptr);

  CuratedPlaylist fingerprinted = playlist;
  fingerprinted.build_input_fingerprint = "f00d";
  // Once set, the fingerprint appears in its declared place, between the track ids and the brief.
  EXPECT_NE(json::encode(fingerprinted, Layout::kCompact).find(R"("track_ids":["aa11","bb22"],)"
                                                               R"("build_input_fingerprint":"f00d","brief":)"),
            std::string::npos);
}

// Writing is one-way for such numbers: the null cannot be read back as a plain double, though it
// is fine for the optional key.
TEST(ReportJson, NonFiniteNumbersAreNull) {
  TransitionScore transition = testing::sample_transition();
  transition.total = std::numeric_limits<double>::quiet_NaN();
  transition.tempo = std::numeric_limits<double>::infinity();
  const std::string text = json::encode(transition, Layout::kCompact);
  EXPECT_EQ(text, R"({"from_position":1,"to_position":2,"from_id":"aa11","to_id":"bb22","total":null,)"
                  R"("embedding":0.8,"features":0.5,"tempo":null,"key":null,"same_artist_penalty":0.0})");
  auto back = json::decode<TransitionScore>(text);
  ASSERT_FALSE(back.has_value());
  // The reader stops at the first bad member, `total`. The text up to its colon is 75 characters,
  // and the four letters of null bring the column to 79.
  EXPECT_EQ(back.error().message(), "invalid type: null, expected f64 at line 1 column 79");
}

// "ok" when `text` reads as T and writes back as `written` (the input itself when empty), else
// the fault's message.
template <class T>
std::function<std::string(const std::string&)> reads_as(std::string written = {}) {
  // `written` is captured by copy because the returned function outlives this call. The common
  // function type lets one table hold readers for different types.
  return [written](const std::string& text) -> std::string {
    auto read = json::decode<T>(text);
    if (!read) return read.error().message();
    const std::string again = json::encode(*read, Layout::kCompact);
    return again == (written.empty() ? text : written) ? "ok" : "wrote " + again;
  };
}

std::string audit_text() { return json::encode(testing::sample_audit(), Layout::kCompact); }

// `text` with its first `from` replaced by `to`.
std::string report_with(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // A pattern that is not found fails the test and leaves the text as it was; calling replace with
  // npos would throw.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(ReportJson, Readers) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string&)> read;
    std::string text;
    std::string outcome;
  };
  const std::string audit = audit_text();
  // Also the expected output for issues given without positions: they read as an empty list, which
  // is then written out.
  const std::string issue = R"({"severity":"error","code":"c","message":"m","positions":[]})";
  // Default evidence must write its status as "missing", since rows below replace that word and
  // report_with fails if it is absent.
  const std::string evidence = json::encode(AggressionEvidence{}, Layout::kCompact);
  const std::string statuses =
      "one of `available`, `abstained`, `missing`, `incompatible_model`, `invalid_diagnostics`";
  // Columns show when a fault is noticed. A missing member is known only at the closing brace,
  // column 34. A repeated one is caught at the end of its second name, column 37, before its value
  // is read. A list in place of a number is refused at column 199, the colon before its bracket,
  // whereas a null is counted to its last letter. Unknown members are skipped and do not come back
  // on writing. A list may stand for an object, and may stop early if the members left over can be
  // absent.
  const Case cases[] = {
      {"audit round trip", reads_as<PlaylistAudit>(), audit, "ok"},
      {"explanation round trip", reads_as<PlaylistExplanation>(),
       json::encode(testing::sample_explanation(), Layout::kCompact), "ok"},
      {"extra members at every level", reads_as<PlaylistAudit>(audit),
       report_with(report_with(report_with(audit, R"("passed":true,)", R"("x":{"y":[1,{}]},"passed":true,)"),
                               R"("key":null,)", R"("key":null,"extra":"z",)"),
                   R"("positions":[1])", R"("positions":[1],"more":null)"),
       "ok"},
      {"issue without positions", reads_as<AuditIssue>(issue), R"({"severity":"error","code":"c","message":"m"})",
       "ok"},
      {"issue without code", reads_as<AuditIssue>(), R"({"severity":"error","message":"m"})",
       "missing field `code` at line 1 column 34"},
      {"repeated member", reads_as<AuditIssue>(), R"({"severity":"error","code":"c","code":"c","message":"m"})",
       "duplicate field `code` at line 1 column 37"},
      {"duplicate ids as a list", reads_as<PlaylistAudit>(),
       report_with(audit, R"("duplicate_ids":0)", R"("duplicate_ids":[])"),
       "invalid type: sequence, expected u64 at line 1 column 199"},
      {"null total", reads_as<PlaylistAudit>(), report_with(audit, R"("total":0.62)", R"("total":null)"),
       "invalid type: null, expected f64 at line 1 column 377"},
      {"status in another case", reads_as<AggressionEvidence>(),
       report_with(evidence, R"("missing")", R"("Available")"),
       "unknown variant `Available`, expected " + statuses + " at line 1 column 21"},
      {"status as a one-member object", reads_as<AggressionEvidence>(report_with(evidence, "missing", "available")),
       report_with(evidence, R"("missing")", R"({"available": null})"), "ok"},
      {"null aggression", reads_as<TrackExplanation>(R"({"position":2,"content_hash":"b","artist":null,)"
                                                     R"("album":null,"title":null,"contributions":[]})"),
       R"({"position":2,"content_hash":"b","artist":null,"album":null,"title":null,"contributions":[],)"
       R"("aggression":null})",
       "ok"},
      {"positional issue without positions", reads_as<AuditIssue>(issue), R"(["error","c","m"])", "ok"},
      {"positional explanation without aggression",
       reads_as<TrackExplanation>(R"({"position":2,"content_hash":"b","artist":null,"album":null,"title":null,)"
                                  R"("contributions":[]})"),
       R"([2,"b",null,null,null,[]])", "ok"},
      {"positional issue short of its message", reads_as<AuditIssue>(), R"(["error","c"])",
       "invalid length 2, expected struct AuditIssue with 4 elements at line 1 column 13"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SCOPED_TRACE(c.text);
    // A plain EXPECT lets the remaining rows run after a failure; the traces above give the row's
    // name and its full text.
    EXPECT_EQ(c.read(c.text), c.outcome);
  }
  // The debug form is capitalised, unlike the "error" used in JSON.
  EXPECT_EQ(debug_text(AuditSeverity::kError), "Error");
  EXPECT_EQ(debug_text(AuditSeverity::kWarning), "Warning");
}

}  // namespace
}  // namespace cadentia::curation::types
