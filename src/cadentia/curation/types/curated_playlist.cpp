/*
 * Writes a curation result as one JSON object, handing each nested record to its own writer.
 */
#include "cadentia/curation/types/curated_playlist.hpp"

#include "cadentia/curation/types/detail/member_table.hpp"

namespace cadentia::curation::types {

void write_value(common::json::Writer& out, const CuratedPlaylist& v) {
  // The table sits inside the writer because no reader shares it; its order is the output order.
  detail::write_members(out, v, [](auto& w, const CuratedPlaylist& p) {
    w.required("exportable", p.exportable);
    w.required("track_ids", p.track_ids);
    w.omitted_if_absent("build_input_fingerprint", p.build_input_fingerprint);
    w.required("brief", p.brief);
    w.required("policy", p.policy);
    w.required("audit", p.audit);
    w.required("explanation", p.explanation);
    w.required("repair_attempts", p.repair_attempts);
  });
}

}  // namespace cadentia::curation::types
