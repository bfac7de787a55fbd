/*
 * Checks the upgrade of cached schema-5 records to schema 6 from what they already store, without
 * reading audio. The vocalness pair is computed again from the stored embedding and the chord
 * figures from the stored chord sequence. One record that meets every condition serves as the
 * base; the refusal cases break it in one respect each and expect it back unchanged. The last test
 * runs the same upgrade over a cache on disk, where the index says which records to visit.
 */
#include "cadentia/scan/migration.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "cadentia/record/analysis_record.hpp"
#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "cadentia/scan/vocalness_model_text.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "tymbra/tonal/chords.hpp"
#include "tymbra/vocal_model/vocalness_model.hpp"

namespace {

using cadentia::record::AnalysisRecord;
using cadentia::scan::migrate_cached_record;
using tymbra::vocal_model::VocalnessModel;
using Names = std::vector<std::string>;

// Kept in sorted order, since old_record stores it as it stands and the upgrade refuses a stored
// list in any other order.
const Names kMigratedFeatures = {"chords", "embedding", "instrumentalness", "vocalness"};

// The argument is the id member of the model's JSON text, so a test can load a model that differs
// from the default one in its id.
VocalnessModel model_with(const std::string& id_member = R"("id": "tymbra-vocalness-v2")") {
  return VocalnessModel::from_json(cadentia::testing::vocalness_model_text(id_member)).value();
}

// A schema-5 record that can be brought up to date without its audio.
AnalysisRecord old_record(const std::string& hash = std::string(64, 'a')) {
  AnalysisRecord r;
  r.source = {hash, "mp3-audio-v1", "x.mp3", 10, "mp3"};
  // Schema 5 with the v1 vocalness model is the state the upgrade starts from; the other values
  // already suit a current playlist record.
  r.analysis.provenance = {5, 22050, 512, "playlist", kMigratedFeatures, {}, "tymbra-vocalness-v1", {}};
  auto& a = r.analysis;
  a.duration_sec = 8.0f;
  a.embedding = std::vector<float>(48);
  // The 48 values cycle through 0, 0.25, 0.5, 0.75 and 1. The length matters: a record with 47
  // values is refused.
  for (std::size_t i = 0; i < 48; ++i) (*a.embedding)[i] = static_cast<float>(i % 5) / 4.0f;
  a.embedding_version = 2;
  // From here to the predominant chord the values are old ones that the upgrade must replace.
  // "stale" is no chord of the sequence below, so a value that was kept instead of computed shows
  // up.
  a.vocalness = 0.1f;
  a.instrumentalness = 0.9f;
  a.chord_change_rate = 9.0f;
  a.predominant_chord = "stale";
  a.chord_sequence = Names{"C:maj", "C:maj", "G:maj", "A:min", "A:min", "A:min"};
  return r;
}

TEST(Migration, UpgradesAnOldRecordFromItsStoredValues) {
  const VocalnessModel model = model_with();
  AnalysisRecord r = old_record();
  // The request is unsorted and names vocalness twice, yet it matches the sorted stored list,
  // because only the set of names asked for counts.
  ASSERT_TRUE(migrate_cached_record(r, Names{"vocalness", "chords", "vocalness", "embedding", "instrumentalness"}, model));
  const auto& a = r.analysis;
  // The upgrade ends at schema 6, one short of the 7 that a fresh record carries.
  EXPECT_EQ(a.provenance.schema_version, 6u);
  EXPECT_EQ(a.provenance.vocalness_model_id, "tymbra-vocalness-v2");
  // The expected figures come from the same model and chord functions applied to the stored
  // inputs, which is why vocalness can be compared exactly.
  const float v = model.predict_vocalness(*a.embedding);
  EXPECT_EQ(a.vocalness, v);
  EXPECT_FLOAT_EQ(*a.instrumentalness, 1.0f - v);
  const auto chords = tymbra::tonal::chord_descriptors(*a.chord_sequence, a.duration_sec);
  EXPECT_EQ(a.predominant_chord, chords.predominant);
  EXPECT_EQ(a.chord_change_rate, chords.change_rate);
  // The current schema's values need the audio: the upgraded record is still analysed again.
  EXPECT_FALSE(cadentia::scan::record_is_fresh_for_features(r, kMigratedFeatures));
  EXPECT_FALSE(migrate_cached_record(r, kMigratedFeatures, model));  // upgraded records are left alone
}

// Compares what an upgrade would change (whole records holding NaN never compare equal).
void expect_unchanged(const AnalysisRecord& r, const AnalysisRecord& before) {
  EXPECT_EQ(r.analysis.provenance, before.analysis.provenance);
  EXPECT_EQ(r.analysis.vocalness, before.analysis.vocalness);
  EXPECT_EQ(r.analysis.instrumentalness, before.analysis.instrumentalness);
  EXPECT_EQ(r.analysis.chord_change_rate, before.analysis.chord_change_rate);
  EXPECT_EQ(r.analysis.predominant_chord, before.analysis.predominant_chord);
}

TEST(Migration, LeavesRecordsThatNeedTheAudioUntouched) {
  const VocalnessModel model = model_with();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // A case without a request of its own asks for kMigratedFeatures. Those that bring one store the
  // same names in the record, so the refusal comes from the features themselves and not from a
  // mismatch between the two lists.
  struct Case {
    const char* name;
    std::function<void(AnalysisRecord&)> edit;
    Names request = kMigratedFeatures;
  };
  const Case cases[] = {
      {"aggression requested", [](AnalysisRecord& r) {
         r.analysis.provenance.requested_features = cadentia::scan::normalized_features(
             Names{"aggression", "chords", "embedding", "instrumentalness", "vocalness"});
       },
       Names{"aggression", "chords", "embedding", "instrumentalness", "vocalness"}},
      {"aggression stored", [](AnalysisRecord& r) { r.analysis.aggression_tension = 0.5f; }},
      {"schema 2", [](AnalysisRecord& r) { r.analysis.provenance.schema_version = 2; }},
      {"schema 6", [](AnalysisRecord& r) { r.analysis.provenance.schema_version = 6; }},
      {"mode full", [](AnalysisRecord& r) { r.analysis.provenance.mode = "full"; }},
      {"other list order", [](AnalysisRecord& r) {
         // The same four names as the request, but not sorted.
         r.analysis.provenance.requested_features = Names{"vocalness", "chords", "embedding", "instrumentalness"};
       }},
      {"genre", [](AnalysisRecord& r) { r.analysis.genre = "rock"; }},
      {"unknown vocalness model", [](AnalysisRecord& r) { r.analysis.provenance.vocalness_model_id = "other"; }},
      {"embedding version 1", [](AnalysisRecord& r) { r.analysis.embedding_version = 1; }},
      {"no vocalness", [](AnalysisRecord& r) { r.analysis.vocalness.reset(); }},
      {"47 values", [](AnalysisRecord& r) { r.analysis.embedding->pop_back(); }},
      {"NaN value", [nan](AnalysisRecord& r) { (*r.analysis.embedding)[3] = nan; }},
      {"zero duration", [](AnalysisRecord& r) { r.analysis.duration_sec = 0.0f; }},
      {"no chord sequence", [](AnalysisRecord& r) { r.analysis.chord_sequence.reset(); }},
      {"chords not requested", [](AnalysisRecord& r) {
         r.analysis.provenance.requested_features = Names{"embedding", "instrumentalness", "vocalness"};
       },
       Names{"embedding", "instrumentalness", "vocalness"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnalysisRecord r = old_record();
    c.edit(r);
    // Copied after the edit and before the attempt, so the comparison sees just what the attempt
    // did.
    const AnalysisRecord before = r;
    EXPECT_FALSE(migrate_cached_record(r, c.request, model));
    expect_unchanged(r, before);
  }
  // Here the record is fit for the upgrade and the model is not: its id is v3. No value is NaN, so
  // whole records can be compared.
  AnalysisRecord r = old_record();
  EXPECT_FALSE(migrate_cached_record(r, kMigratedFeatures, model_with(R"("id": "tymbra-vocalness-v3")")));
  EXPECT_EQ(r, old_record());
}

TEST(Migration, LibraryPassSavesUpgradedRecords) {
  cadentia::testing::TempDir dir;
  const cadentia::scan::cache::Cache cache(dir.path());
  const std::string good(64, 'a'), missing(64, 'b'), damaged(64, 'c');
  ASSERT_TRUE(cache.save_record(old_record(good)).has_value());
  cadentia::testing::write_file(cache.record_path(damaged), "{\"record_version\":");
  // Two files share the good record, one has no record file and one has a record cut short. The
  // count is of records upgraded, not of files, so the pass returns 1, and neither the absent nor
  // the damaged record makes it fail.
  ASSERT_TRUE(cache.save_index({{"1.mp3", {1, 1, good}}, {"2.mp3", {1, 1, good}}, {"3.mp3", {1, 1, missing}},
                                {"4.mp3", {1, 1, damaged}}})
                  .has_value());
  const VocalnessModel model = model_with();
  const auto migrated = cadentia::scan::migrate_library_records(cache, kMigratedFeatures, model);
  ASSERT_TRUE(migrated.has_value()) << migrated.error().message();
  EXPECT_EQ(*migrated, 1u);
  // Read back from disk, which shows the upgrade was saved. A second pass then finds schema 6 and
  // upgrades nothing.
  EXPECT_EQ(cache.load_record(good).value()->analysis.provenance.schema_version, 6u);
  EXPECT_EQ(cadentia::scan::migrate_library_records(cache, kMigratedFeatures, model).value(), 0u);

  const std::string other(64, 'd');
  ASSERT_TRUE(cache.save_record(old_record(other)).has_value());
  ASSERT_TRUE(cache.save_index({{"5.mp3", {1, 1, missing}}}).has_value());
  // The record keeps the hash of 64 'd' in its source but now lies under the name for 64 'b', the
  // one the index lists.
  std::filesystem::rename(cache.record_path(other), cache.record_path(missing));
  // A record of other content under the name is skipped, for the scan to analyse again.
  const auto mismatch = cadentia::scan::migrate_library_records(cache, kMigratedFeatures, model);
  ASSERT_TRUE(mismatch.has_value()) << mismatch.error().message();
  EXPECT_EQ(*mismatch, 0u);
}

}  // namespace
