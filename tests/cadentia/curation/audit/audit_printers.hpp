#pragma once
// Readable failure output for the audit records.
#include <ostream>

#include <fmt/format.h>

#include "cadentia/curation/types/playlist_audit.hpp"

namespace cadentia::curation::types {

inline void PrintTo(const AuditIssue& issue, std::ostream* os) {
  *os << fmt::format("{{{} {} \"{}\" [{}]}}", debug_text(issue.severity), issue.code, issue.message,
                     fmt::join(issue.positions, ", "));
}

}  // namespace cadentia::curation::types
