#include "ombrel/graph/explore/explore.hpp"

#include <fmt/format.h>

#include "common/text/utf8.hpp"
#include "ombrel/graph/explore/detail/phases.hpp"

namespace ombrel::graph::explore {
namespace {

// The longest signature shown whole, in bytes.
constexpr std::size_t kSignatureBytes = 200;

// "`{file}:{line}-{end}`", an unknown file as "(unknown)" and unknown lines as 0.
std::string location_of(const Hit& hit) {
  return fmt::format("`{}:{}-{}`", hit.file_path.value_or("(unknown)"), hit.line_number.value_or(0),
                     hit.end_line.value_or(0));
}

void write_entry_points(std::string& out, const std::vector<Hit>& entry_points) {
  out += fmt::format("## Entry points ({})\n\n", entry_points.size());
  std::size_t number = 0;
  for (const Hit& hit : entry_points) {
    out += fmt::format("{}. **{} `{}`** — {}\n", ++number, hit.node_type, hit.id, location_of(hit));
    if (hit.signature && !hit.signature->empty()) {
      out += fmt::format("   signature: `{}`\n", detail::shortened(*hit.signature, kSignatureBytes));
    }
  }
  out += '\n';
}

void write_related(std::string& out, const std::vector<Hit>& related) {
  if (related.empty()) return;
  out += fmt::format("## Related ({})\n\n", related.size());
  for (const Hit& hit : related) out += fmt::format("- {} `{}` — {}\n", hit.node_type, hit.id, location_of(hit));
  out += '\n';
}

}  // namespace

namespace detail {

std::string shortened(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  std::size_t cut = max_bytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}…", text.substr(0, cut));
}

}  // namespace detail

Findings find_entities(const dir_graph::DirGraph& graph, std::string_view query, const ExploreOptions& options) {
  Findings findings;
  findings.query = std::string(common::text::trim_unicode(query));
  if (findings.query.empty()) return findings;
  const std::string key = common::text::to_lower(findings.query);
  findings.entry_points = detail::lexical_search(graph, key, options.max_entities);
  if (!findings.entry_points.empty()) {
    findings.related = detail::traverse(graph, findings.entry_points, options.max_depth);
  }
  return findings;
}

std::string render_report(const Findings& findings, const ExploreOptions& options, const SourceLocator& locator) {
  if (findings.query.empty()) return "## Query\n\n_empty query_\n";
  std::string out = fmt::format("## Query\n\n`{}`\n\n", findings.query);
  if (findings.entry_points.empty()) {
    out += "_No matching Function/Class/Interface nodes in this graph._\n";
    return out;
  }
  write_entry_points(out, findings.entry_points);
  write_related(out, findings.related);
  if (options.include_source) {
    out += "## Source\n\n";
    out += detail::render_source_sections(findings.entry_points, options.source_budget, locator);
  }
  return out;
}

std::string explore_markdown(const dir_graph::DirGraph& graph, std::string_view query, const ExploreOptions& options,
                             const SourceLocator& locator) {
  return render_report(find_entities(graph, query, options), options, locator);
}

}  // namespace ombrel::graph::explore
