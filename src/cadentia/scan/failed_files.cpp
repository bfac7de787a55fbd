/*
 * Stores the lasting analysis failures of a library as JSON and answers lookups on them by path or
 * by content. Loading drops what it cannot use, either the whole document or a single entry, and
 * saving writes the same members that loading requires. RememberedFailures takes the loaded map
 * and adds an index by content hash that points into it.
 */
#include "cadentia/scan/failed_files.hpp"

#include <filesystem>
#include <utility>
#include <variant>

#include "cadentia/scan/cache.hpp"
#include "cadentia/scan/freshness.hpp"
#include "common/json/value.hpp"
#include "common/json/writer.hpp"
#include "tymbra/error/tymbra_error.hpp"

namespace cadentia::scan {
namespace {

namespace json = common::json;

std::filesystem::path failed_path(const cache::Cache& cache) { return cache.dir() / "failed.json"; }

// One entry of the file, or none when it is not of the form written below.
std::optional<FailedFile> entry_of(const json::Value& value) {
  const json::Value* size = value.find("size");
  const json::Value* mtime = value.find("mtime_unix");
  const json::Value* hash = value.find("content_hash");
  const json::Value* message = value.find("message");
  // A missing member, a wrong type or a malformed hash rejects this entry alone; load_failed_files
  // keeps the others.
  if (!size || !mtime || !hash || !message) return std::nullopt;
  const auto bytes = size->as_u64();
  const auto seconds = mtime->as_i64();
  if (!bytes || !seconds || !hash->as_string() || !message->as_string()) return std::nullopt;
  if (!cache::is_content_hash(*hash->as_string())) return std::nullopt;
  return FailedFile{*bytes, *seconds, *hash->as_string(), *message->as_string()};
}

}  // namespace

bool fails_lastingly(const tymbra::error::TymbraError& error) {
  namespace kinds = tymbra::error;
  const auto& kind = error.kind();
  // The test goes by the kind of error alone, not by its message. A kind not listed here counts as
  // passing, so the file is tried again in a later scan.
  return std::holds_alternative<kinds::UnsupportedFormat>(kind) || std::holds_alternative<kinds::Decode>(kind) ||
         std::holds_alternative<kinds::InvalidAudio>(kind);
}

FailedFiles load_failed_files(const cache::Cache& cache) {
  const auto text = cache::read_cache_text(failed_path(cache));
  if (!text) return {};
  const auto document = json::Value::parse(*text);
  if (!document) return {};
  const json::Value* schema = document->find("schema_version");
  const json::Value* files = document->find("files");
  // A version that is not an unsigned number yields an empty optional, which also differs from
  // kSchemaVersion. Raising that constant therefore forgets the old failures and gives their files
  // a new analysis.
  if (!schema || schema->as_u64() != kSchemaVersion || !files || !files->as_object()) return {};
  FailedFiles remembered;
  for (const auto& [path, value] : *files->as_object()) {
    if (auto entry = entry_of(value)) remembered.insert_or_assign(path, std::move(*entry));
  }
  return remembered;
}

std::expected<void, error::CadentiaError> save_failed_files(const cache::Cache& cache, const FailedFiles& files) {
  // No failures are stored as no file, which loads as an empty map again.
  if (files.empty()) {
    std::error_code ignored;
    std::filesystem::remove(failed_path(cache), ignored);
    return {};
  }
  json::Writer out(json::Layout::kPretty);
  out.begin_object();
  out.member("schema_version", kSchemaVersion);
  out.key("files");
  out.begin_object();
  // The map is walked in path order, so equal failures give the same text whatever order they were
  // found in.
  for (const auto& [path, file] : files) {
    out.key(path);
    out.begin_object();
    out.member("size", file.size);
    out.member("mtime_unix", file.mtime_unix);
    out.member("content_hash", file.content_hash);
    out.member("message", file.message);
    out.end_object();
  }
  out.end_object();
  out.end_object();
  return cache::atomic_write(failed_path(cache), out.take());
}

RememberedFailures::RememberedFailures(FailedFiles files) : files_(std::move(files)) {
  // The pointers lead to the nodes of files_, so files_ must stay unchanged while they are used.
  // The loop variable has to be a reference to the element itself, as the address of a copy would
  // dangle. When two paths share a hash, try_emplace keeps the first in path order.
  for (const auto& remembered : files_) by_hash_.try_emplace(remembered.second.content_hash, &remembered);
}

const FailedFile* RememberedFailures::unchanged(const std::string& relative, std::uint64_t size,
                                                std::int64_t mtime_unix) const {
  const auto found = files_.find(relative);
  // Only size and time are compared, so the file need not be read or hashed for this answer.
  if (found == files_.end() || found->second.size != size || found->second.mtime_unix != mtime_unix) return nullptr;
  return &found->second;
}

const FailedFiles::value_type* RememberedFailures::of_content(std::string_view content_hash) const {
  // The transparent comparison of by_hash_ lets the view be looked up without building a string.
  const auto found = by_hash_.find(content_hash);
  return found == by_hash_.end() ? nullptr : found->second;
}

}  // namespace cadentia::scan
