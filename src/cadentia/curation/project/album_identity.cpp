#include "cadentia/curation/project/album_identity.hpp"

namespace cadentia::curation::project {

std::string album_identity(std::string_view album_key, std::string_view artist_key) {
  if (album_key.empty()) return {};
  // A NUL of the album key becomes NUL 1 and the keys are parted by NUL NUL, the smallest pair
  // of bytes: no two pairs of keys share a text, and the album keys still order first.
  std::string identity;
  identity.reserve(album_key.size() + artist_key.size() + 2);
  for (const char c : album_key) {
    identity.push_back(c);
    if (c == '\0') identity.push_back('\1');
  }
  identity.append(2, '\0');
  identity.append(artist_key);
  return identity;
}

}  // namespace cadentia::curation::project
