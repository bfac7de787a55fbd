#include "cadentia/curation/project/album_identity.hpp"

namespace cadentia::curation::project {

std::string album_identity(std::string_view album_key, std::string_view artist_key) {
  if (album_key.empty()) return {};
  // A NUL of the album key becomes NUL 1 and the keys are parted by NUL NUL, the smallest pair
  // of bytes: no two pairs of keys share a text, and the album keys still order first.
  std::string identity;
  identity.reserve(album_key.size() + artist_key.size() + 2);
  for (std::size_t from = 0;;) {
    const std::size_t nul = album_key.find('\0', from);
    identity.append(album_key.substr(from, nul == std::string_view::npos ? nul : nul - from));
    if (nul == std::string_view::npos) break;
    identity.append({'\0', '\1'});
    from = nul + 1;
  }
  identity.append(2, '\0');
  identity.append(artist_key);
  return identity;
}

}  // namespace cadentia::curation::project
