#pragma once
#include <expected>
#include <filesystem>

#include "cadentia/enrich/enrich_report.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {

class LastfmApi;

// Brings the Last.fm caches of the library at `library_root` (which must be a folder:
// scan::check_library_root) up to date through `api`: looks
// up every artist, track and album of its analysis records that the caches have never
// answered definitely, saves each kind's file every 25 entities and at the end of the kind, and
// keeps enrich_progress.json current. `options.progress` (may be empty) is called on this
// thread after each entity; `options.cancel` is checked before each entity (its api_key is not
// used). An entity whose lookup got no definite answer is counted as fetched and failed but
// not stored, so the next run asks again. Holds the library's run lock throughout. Fails with
// the errors of loading the records and of the cache files, with Enrich when another run holds
// the lock, and, after saving what was answered before, with Enrich when Last.fm refuses the API
// key, "the Last.fm API cannot be reached: {reason}" when three lookups in a row got no answer
// at all, or "enrichment cancelled".
[[nodiscard]] std::expected<EnrichReport, error::CadentiaError> enrich_library_with(
    const std::filesystem::path& library_root, const EnrichOptions& options, LastfmApi& api);

// The plain enrichment: resolves the API key (options' explicit key, environment, .env files),
// then runs enrich_library_with over the public Last.fm web API. Fails before any request or
// file write when no key is found.
[[nodiscard]] std::expected<EnrichReport, error::CadentiaError> enrich_library(
    const std::filesystem::path& library_root, const EnrichOptions& options);

}  // namespace cadentia::enrich
