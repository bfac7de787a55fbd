/*
 * Tests a map built in one go from a vector of candidates and keyed by content hash. Its order,
 * the handling of repeated hashes and both kinds of lookup are checked, including changes made
 * through a found entry.
 */
#include "cadentia/curation/project/candidate_map.hpp"

#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace cadentia::curation::project {
namespace {

TrackCandidate hashed_as(std::string hash, std::string title) {
  TrackCandidate c;
  c.content_hash = std::move(hash);
  c.title = std::move(title);
  return c;
}

// Hash and title of every candidate, in the map's order.
std::vector<std::string> listed_by_hash(const CandidateMap& map) {
  std::vector<std::string> out;
  for (const TrackCandidate& c : map) out.push_back(c.content_hash + "=" + c.title.value_or("?"));
  return out;
}

TEST(CandidateMap, ByteOrderAndTheLaterTwin) {
  struct Case {
    const char* name;
    std::vector<TrackCandidate> candidates;
    std::vector<std::string> listed;
  };
  // Bytes compare as unsigned, so 0xC3 sorts after b; as signed chars it would come first. Among
  // equal hashes the last one given wins, whether or not the input was sorted.
  Case cases[] = {
      {"empty", {}, {}},
      {"in order, no twins", {hashed_as("a", "1"), hashed_as("b", "2")}, {"a=1", "b=2"}},
      {"out of order, bytes above 0x7F last",
       {hashed_as("\xc3\xa9", "1"), hashed_as("b", "2"), hashed_as("ab", "3")},
       {"ab=3", "b=2", "\xc3\xa9=1"}},
      {"twins in order", {hashed_as("a", "1"), hashed_as("s", "2"), hashed_as("s", "3"), hashed_as("s", "4")},
       {"a=1", "s=4"}},
      {"twins out of order", {hashed_as("s", "1"), hashed_as("a", "2"), hashed_as("s", "3"), hashed_as("b", "4")},
       {"a=2", "b=4", "s=3"}},
  };
  for (Case& c : cases) {
    const CandidateMap map(std::move(c.candidates));
    EXPECT_EQ(listed_by_hash(map), c.listed) << c.name;
    EXPECT_EQ(map.size(), c.listed.size()) << c.name;
  }
}

TEST(CandidateMap, FindAndAt) {
  CandidateMap map({hashed_as("b", "2"), hashed_as("a", "1"), hashed_as("c", "3")});
  for (const char* hash : {"a", "b", "c"}) {
    const TrackCandidate* found = map.find(hash);
    ASSERT_NE(found, nullptr) << hash;
    EXPECT_EQ(found->content_hash, hash);
    EXPECT_EQ(&map.at(hash), found);
  }
  // The absent keys fall before the first entry, between neighbours and after the last, so a
  // search that stops at the nearest entry is caught. A failed find gives null where at throws.
  for (const char* absent : {"", "0", "aa", "bb", "d"}) {
    EXPECT_EQ(map.find(absent), nullptr) << absent;
    EXPECT_THROW((void)map.at(absent), std::out_of_range) << absent;
  }
  // Changing the title through at is visible to find and leaves the order intact, because the hash
  // is the key.
  map.at("b").title = "changed";
  EXPECT_EQ(map.find("b")->title, "changed");
  EXPECT_TRUE(CandidateMap().empty());
  EXPECT_EQ(CandidateMap().find("a"), nullptr);
}

}  // namespace
}  // namespace cadentia::curation::project
