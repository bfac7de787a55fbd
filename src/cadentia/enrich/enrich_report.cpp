/*
 * Maps an EnrichKind to a static string; a value outside the enum falls through to "Artist".
 */
#include "cadentia/enrich/enrich_report.hpp"

namespace cadentia::enrich {

const char* debug_name(EnrichKind kind) {
  switch (kind) {
    case EnrichKind::kArtist:
      return "Artist";
    case EnrichKind::kTrack:
      return "Track";
    case EnrichKind::kAlbum:
      return "Album";
  }
  return "Artist";
}

}  // namespace cadentia::enrich
