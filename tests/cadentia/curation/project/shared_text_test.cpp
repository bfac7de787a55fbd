/*
 * Compares texts held in a shared store with texts built on their own, then checks that a text
 * survives the buffer or handle it was made from.
 */
#include "cadentia/curation/project/shared_text.hpp"

#include <memory>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace cadentia::curation::project {
namespace {

TEST(SharedText, ComparesTextsWhereverTheyAreStored) {
  const auto store = std::make_shared<const std::string>("Artist 0|title 0 and more");
  // The view covers the first 16 bytes, exactly "Artist 0|title 0", so equality has to stop at the
  // end of the view and not at the end of the longer store.
  const SharedText in_store(store, std::string_view(*store).substr(0, 16));
  struct Case {
    const char* name;
    SharedText a;
    SharedText b;
    bool equal;
  };
  const Case cases[] = {
      {"own store and shared store", SharedText("Artist 0|title 0"), in_store, true},
      {"empty", SharedText(""), SharedText(std::string()), true},
      {"a prefix", SharedText("Artist 0|title"), in_store, false},
      {"one byte differs", SharedText("Artist 0|title 1"), in_store, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.a == c.b, c.equal);
    EXPECT_EQ(c.b == c.a, c.equal);
    EXPECT_EQ(c.a == std::string_view(c.b), c.equal);
  }
}

TEST(SharedText, KeepsItsOwnCopyOfTheText) {
  SharedText text("");
  {
    std::string long_text(40, 'k');
    text = long_text;
    // Overwriting the source makes a text that merely pointed into it show z instead of k.
    long_text.assign(40, 'z');
  }
  EXPECT_EQ(text, std::string(40, 'k'));
  const SharedText copy = text;
  text = "short";
  EXPECT_EQ(text, "short");
  EXPECT_EQ(copy, std::string(40, 'k'));
}

TEST(SharedText, OutlivesTheStoreHandleItWasMadeFrom) {
  auto store = std::make_shared<std::string>(40, 's');
  const SharedText text(store, *store);
  // A weak pointer watches the store without owning it, so after the reset only the text can keep
  // it alive.
  const std::weak_ptr<std::string> watched = store;
  store.reset();
  EXPECT_FALSE(watched.expired()) << "the text holds the store";
  EXPECT_EQ(text, std::string(40, 's'));
  { const SharedText copy = text; }
  EXPECT_EQ(text, std::string(40, 's'));
}

}  // namespace
}  // namespace cadentia::curation::project
