#pragma once
#include <filesystem>
#include <functional>
#include <string_view>

namespace common::fs {

// Whether the entry `name` of the open directory `dir`, named after writer `pid`, was left by a
// killed writer: the pid is not ours and runs no process, the entry (not followed if a link)
// belongs to this user and was last changed more than a minute ago.
bool left_by_dead_writer(long pid, int dir, const char* name);

// Removes from `dir` the temporary files "<stem>.tmp.<pid>.<n>" of writers that were killed
// before they renamed them into place (left_by_dead_writer), for the stems `ours` accepts.
// Links are never followed and failures are ignored.
void sweep_dead_writer_temps(const std::filesystem::path& dir,
                             const std::function<bool(std::string_view stem)>& ours);

}  // namespace common::fs
