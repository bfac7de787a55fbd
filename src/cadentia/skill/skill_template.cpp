/*
 * Returns the skill text as a view; the installer fills a copy.
 */
#include "cadentia/skill/skill_template.hpp"

#include "cadentia/skill/cadentia_playlist_text.hpp"

namespace cadentia::skill {

std::string_view skill_template() { return kCadentiaPlaylistText; }

}  // namespace cadentia::skill
