#pragma once
// What makes two tracks part of one album.
#include <string>
#include <string_view>

namespace cadentia::curation::project {

// The identity of the album `album_key` by the artist `artist_key`: both keys in one text, the
// album's first, so identities order by album key, then by artist key. Two identities are equal
// only when both keys are: two artists' albums of one name stay apart. Empty for an empty album
// key.
std::string album_identity(std::string_view album_key, std::string_view artist_key);

}  // namespace cadentia::curation::project
