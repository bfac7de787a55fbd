/*
 * Drives the playlist show, update and delete tools by name through `call` and compares their
 * reply text. The fixture stores one curated playlist before a test starts, and many expected
 * replies are built from what the playlist store itself returns, so tool and store have to agree
 * on the same record. The two files behind the playlist are also read back, to prove that refusals
 * change nothing and that deletion removes both. Steps inside a test share that one record, so
 * those that damage or delete it come last.
 */
#include "cadentia/mcp_server/store_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "cadentia/mcp_server/reply.hpp"
#include "cadentia/mcp_server/stored_playlist_home.hpp"
#include "cadentia/playlist/store.hpp"
#include "cadentia/support/temp_dir.hpp"
#include "common/json/value.hpp"

namespace cadentia::mcp_server {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::read_file;
using cadentia::testing::write_file;
using common::json::Value;

constexpr std::string_view kShow = "music_playlist_show";
constexpr std::string_view kUpdate = "music_playlist_update";
constexpr std::string_view kDelete = "music_playlist_delete";

// {"slug": slug} with the members of `rest` (a JSON object's text).
Value slug_arguments(std::string_view slug, std::string_view rest = "{}") {
  // The slug is appended behind the members of `rest`, without a search for an existing one, so
  // `rest` must be an object's text and hold no "slug" of its own. With the default "{}" the slug
  // is the sole member.
  Value arguments = testing::parsed(rest);
  arguments.as_object()->emplace_back("slug", Value::string(std::string(slug)));
  return arguments;
}

class StoreTools : public testing::StoredPlaylistHome {
 protected:
  void SetUp() override {
    // The base set-up has to run first, because save_curated below writes into lists() and passes
    // graph_path(), both of which come from the base home.
    StoredPlaylistHome::SetUp();
    // The slug is taken from the saved record rather than spelled out here, so the tests follow
    // whatever the store derived from "Road Trip".
    slug_ = save_curated("Road Trip", 1000, curation::types::PlaylistPreset::kChill).slug;
  }

  fs::path m3u8() const { return lists() / (slug_ + ".m3u8"); }
  fs::path meta() const { return lists() / (slug_ + ".meta.json"); }
  // The stored record's reply, as the store reads it now.
  std::string stored_reply() const { return respond(playlist::load_playlist_meta(lists(), slug_)); }

  std::string slug_;
};

using ShowTool = StoreTools;

TEST_F(ShowTool, Table) {
  // The store's own error for an absent record supplies the expected text later on. Its beginning
  // is pinned here; what follows the folder name is left open.
  const auto missing = playlist::load_playlist_meta(lists(), "never-stored");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().message().starts_with("playlist error: no stored playlist 'never-stored' in " +
                                                    lists().string() + ": "))
      << missing.error().message();
  // Missing arguments count as the empty slug. Text that is not in slug form is refused with the
  // slug quoted back, while a well-formed but unknown slug passes that check and brings back the
  // store's error instead.
  const struct {
    const char* label;
    std::optional<Value> arguments;
    std::string reply;
  } cases[] = {
      {"no arguments", std::nullopt, testing::playlist_failure("invalid playlist slug ''")},
      {"not in slug form", slug_arguments("Road Trip"), testing::playlist_failure("invalid playlist slug 'Road Trip'")},
      {"a path", slug_arguments("../road-trip"), testing::playlist_failure("invalid playlist slug '../road-trip'")},
      {"stored", slug_arguments(slug_), stored_reply()},
      {"never stored", slug_arguments("never-stored"), testing::cadentia_failure(missing.error().message())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(call(kShow, c.arguments), c.reply);
  }
  const std::string shown = call(kShow, slug_arguments(slug_));
  // The position in the raw text matters here: created_at has to come ahead of name in the reply.
  EXPECT_LT(shown.find(R"("created_at":)"), shown.find(R"("name":"Road Trip")"));
  EXPECT_NE(shown.find(R"("curation":{)"), std::string::npos);
}

using UpdateTool = StoreTools;

TEST_F(UpdateTool, Table) {
  // Read once, ahead of the loop, because no update may touch the playlist file. The record's
  // bytes are read again for each case, since successful updates before it have rewritten the
  // record.
  const std::string playlist_bytes = read_file(m3u8());
  // The cases run in order against one record. A null description counts as not given, so alone it
  // is refused, and clear_description=false next to a description is no conflict. An empty
  // description is a real value: it is stored as "", whereas clearing stores null.
  const struct {
    const char* label;
    std::string_view rest;
    Value request;  // null for a refusal
    bool refused = false;
  } cases[] = {
      {"description and clear", R"({"description":"x","clear_description":true})", Value(), true},
      {"only the slug", "{}", Value(), true},
      {"null description alone", R"({"description":null})", Value(), true},
      {"new description", R"({"description":"late night"})", Value::string("late night")},
      {"clear", R"({"clear_description":true})", Value()},
      {"empty description", R"({"description":"","clear_description":false})", Value::string("")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string record_bytes = read_file(meta());
    const std::string reply = call(kUpdate, slug_arguments(slug_, c.rest));
    if (c.refused) {
      EXPECT_EQ(reply, testing::playlist_failure("pass exactly one of description or clear_description=true"));
      EXPECT_EQ(read_file(meta()), record_bytes);
      continue;
    }
    // stored_reply() loads the record after the call, so equality shows that the reply describes
    // what was written to disk and not just what was asked for.
    EXPECT_EQ(reply, stored_reply());
    EXPECT_EQ(testing::result_member(testing::parsed(reply), "request"), c.request);
    EXPECT_EQ(read_file(m3u8()), playlist_bytes);
  }
  // The change itself is valid here, so the refusal can come from nothing but the slug.
  EXPECT_EQ(call(kUpdate, slug_arguments("Road Trip", R"({"clear_description":true})")),
            testing::playlist_failure("invalid playlist slug 'Road Trip'"));
  // A lone brace is not complete JSON, so the record can no longer be loaded. Update has to pass
  // on the load error and leave the damaged bytes alone rather than write a new record over them.
  write_file(meta(), "{");
  const auto damaged = playlist::load_playlist_meta(lists(), slug_);
  ASSERT_FALSE(damaged.has_value());
  EXPECT_TRUE(damaged.error().message().starts_with("playlist error: parse " + meta().string() + ": "));
  EXPECT_EQ(call(kUpdate, slug_arguments(slug_, R"({"description":"x"})")),
            testing::cadentia_failure(damaged.error().message()));
  EXPECT_EQ(read_file(meta()), "{");
}

using DeleteTool = StoreTools;

// The delete reply of `slug` with `deleted`.
std::string deleted_reply(std::string_view slug, bool deleted) {
  return respond(Value::object({{"deleted", Value::boolean(deleted)}, {"slug", Value::string(std::string(slug))}}));
}

TEST_F(DeleteTool, Table) {
  const auto confirmed = [](std::string_view slug, std::string_view confirm) {
    return Value::object(
        {{"slug", Value::string(std::string(slug))}, {"confirm_slug", Value::string(std::string(confirm))}});
  };
  // The confirmation is compared exactly: one trailing space is enough for a mismatch.
  const std::string mismatch = testing::playlist_failure("confirm_slug must exactly match slug");
  EXPECT_EQ(call(kDelete, confirmed(slug_, "Road-Trip")), mismatch);
  EXPECT_EQ(call(kDelete, confirmed(slug_, slug_ + " ")), mismatch);
  // With no arguments the reply is about the slug, not the confirmation. A confirmation that
  // matches does not get "../x" past the slug check either.
  EXPECT_EQ(call(kDelete, std::nullopt), testing::playlist_failure("invalid playlist slug ''"));
  EXPECT_EQ(call(kDelete, confirmed("../x", "../x")), testing::playlist_failure("invalid playlist slug '../x'"));
  EXPECT_TRUE(fs::exists(m3u8()) && fs::exists(meta()));
  // Deleting a well-formed slug that was never stored is a success with deleted=false, not an
  // error.
  EXPECT_EQ(call(kDelete, confirmed("never-stored", "never-stored")), deleted_reply("never-stored", false));

  // Removing the record by hand leaves just the .m3u8 file. Deletion must still find it, remove it
  // and report true.
  const std::string half = save_plain("Half", 2000).slug;
  fs::remove(lists() / (half + ".meta.json"));
  EXPECT_EQ(call(kDelete, confirmed(half, half)), deleted_reply(half, true));
  EXPECT_FALSE(fs::exists(lists() / (half + ".m3u8")));

  EXPECT_EQ(call(kDelete, confirmed(slug_, slug_)), deleted_reply(slug_, true));
  EXPECT_FALSE(fs::exists(m3u8()));
  EXPECT_FALSE(fs::exists(meta()));
  // Both playlists made in this test are gone by now, so the list is empty.
  EXPECT_EQ(call("music_playlists_list", std::nullopt), R"({"ok":true,"result":[]})");
}

TEST_F(StoreTools, NoGraph) {
  // The profile reply proves that the graph is really unloaded. The store tools work from the
  // playlist folder and must go on answering; delete comes last because it removes the record the
  // other two need.
  unload();
  EXPECT_EQ(call("music_library_profile", std::nullopt), testing::kNoActiveGraph);
  EXPECT_EQ(call(kShow, slug_arguments(slug_)), stored_reply());
  const Value updated = testing::parsed(call(kUpdate, slug_arguments(slug_, R"({"description":"kept"})")));
  EXPECT_EQ(testing::result_member(updated, "request"), Value::string("kept"));
  EXPECT_EQ(call(kDelete, Value::object({{"slug", Value::string(slug_)}, {"confirm_slug", Value::string(slug_)}})),
            deleted_reply(slug_, true));
}

}  // namespace
}  // namespace cadentia::mcp_server
