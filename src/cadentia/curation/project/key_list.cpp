/*
 * Copies keys into a store of the list's own, and compares lists key by key in order.
 */
#include "cadentia/curation/project/key_list.hpp"

#include <algorithm>

namespace cadentia::curation::project {

KeyList::KeyList(std::initializer_list<std::string_view> keys) {
  auto store = std::make_shared<KeyStore>();
  store->texts.assign(keys.begin(), keys.end());
  // Views come after all texts are in place, since growing `texts` could leave them dangling.
  store->views.assign(store->texts.begin(), store->texts.end());
  keys_ = store->views;
  store_ = std::move(store);
}

bool KeyList::operator==(const KeyList& other) const { return std::ranges::equal(keys_, other.keys_); }

}  // namespace cadentia::curation::project
