#pragma once
#include <expected>
#include <filesystem>

#include "cadentia/cli/arguments.hpp"
#include "cadentia/error/cadentia_error.hpp"

namespace cadentia::enrich {
struct EnrichReport;
}

namespace cadentia::cli {

// `cadentia enrich [<library_root>]`: Last.fm enrichment of one root or of every
// configured source, with one report per root. Options and extra arguments are refused.
std::expected<void, error::CadentiaError> cmd_enrich(Args args);

// The enrichment report of `root` as printed lines.
std::string enrich_report_text(const std::filesystem::path& root, const enrich::EnrichReport& report);

}  // namespace cadentia::cli
