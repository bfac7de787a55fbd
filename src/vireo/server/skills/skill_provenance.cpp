/*
 * Turns the layer a skill came from into a short label by visiting the variant with one lambda per
 * alternative, so an alternative left without a lambda does not compile.
 */
#include "vireo/server/skills/skill_provenance.hpp"

#include "common/overloaded.hpp"
#include "common/text/display_path.hpp"

namespace vireo::server::skills {

std::string format_provenance(const SkillProvenance& provenance) {
  return std::visit(common::Overloaded{
                        [](const SkillProvenance::Project&) -> std::string { return "project"; },
                        [](const SkillProvenance::Pack& pack) { return "pack:" + common::text::display_path(pack.dir); },
                        [](const SkillProvenance::Bundled&) -> std::string { return "bundled"; }},
                    provenance.layer);
}

}  // namespace vireo::server::skills
