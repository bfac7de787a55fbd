#pragma once
#include <expected>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {
struct EnrichmentData;
}

namespace cadentia::cli {

// `cadentia build <library_root> <out.omb>` or `cadentia build`: the music graph of one
// library, or of every configured source, saved as one graph file. Takes no options.
std::expected<void, error::CadentiaError> cmd_build(Args args);

// "[build] enriched build: …" with the entries holding Last.fm data, or the plain-build line
// for a cache without entries, on standard error.
void report_enrichment(const enrich::EnrichmentData& enrichment);

// Merges `source` into `merged`: a new key is taken, and a held entry without Last.fm data
// yields to one with it, so the first fetched entry wins.
void merge_enrichment(enrich::EnrichmentData& merged, const enrich::EnrichmentData& source);

}  // namespace cadentia::cli
