#include "ombrel/graph/languages/cypher/executor/retrieval.hpp"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ombrel/graph/languages/cypher/ast/expression.hpp"
#include "ombrel/graph/languages/cypher/executor/detail/append_missing.hpp"
#include "ombrel/graph/languages/cypher/executor/executor.hpp"

namespace ombrel::graph::languages::cypher::executor {
namespace {

using ast::Expression;
using detail::append_missing;

const datatypes::Value* literal_value(const Expression& expression) {
  const auto* literal = std::get_if<Expression::Literal>(&expression.kind);
  return literal != nullptr ? &literal->value : nullptr;
}

// Empties `list` under `mutex`, giving what it held.
template <class T>
std::vector<T> take_locked(std::mutex& mutex, std::vector<T>& list) {
  const std::lock_guard lock(mutex);
  return std::exchange(list, {});
}

}  // namespace

std::optional<ArgKey> ArgKey::of(const Expression& expression) {
  if (const datatypes::Value* value = literal_value(expression)) return ArgKey(Literal{*value});
  if (const auto* param = std::get_if<Expression::Parameter>(&expression.kind)) return ArgKey(Param{param->name});
  if (const auto* list = std::get_if<Expression::ListLiteral>(&expression.kind)) {
    LiteralList key;
    for (const Expression& item : list->items) {
      const datatypes::Value* value = literal_value(item);
      if (value == nullptr) return std::nullopt;
      key.values.push_back(*value);
    }
    return ArgKey(std::move(key));
  }
  if (const auto* map = std::get_if<Expression::MapLiteral>(&expression.kind)) {
    LiteralMap key;
    for (const auto& [name, value] : map->entries) {
      auto value_key = of(value);
      if (!value_key) return std::nullopt;
      key.entries.emplace_back(name, std::move(*value_key));
    }
    return ArgKey(std::move(key));
  }
  return std::nullopt;
}

bool ArgKey::matches(const Expression& expression) const {
  if (const auto* literal = std::get_if<Literal>(&kind_)) {
    const datatypes::Value* value = literal_value(expression);
    return value != nullptr && *value == literal->value;
  }
  if (const auto* param = std::get_if<Param>(&kind_)) {
    const auto* other = std::get_if<Expression::Parameter>(&expression.kind);
    return other != nullptr && other->name == param->name;
  }
  if (const auto* list = std::get_if<LiteralList>(&kind_)) {
    const auto* other = std::get_if<Expression::ListLiteral>(&expression.kind);
    return other != nullptr &&
           std::equal(list->values.begin(), list->values.end(), other->items.begin(), other->items.end(),
                      [](const datatypes::Value& value, const Expression& item) {
                        const datatypes::Value* written = literal_value(item);
                        return written != nullptr && *written == value;
                      });
  }
  const auto& map = std::get<LiteralMap>(kind_);
  const auto* other = std::get_if<Expression::MapLiteral>(&expression.kind);
  return other != nullptr && std::equal(map.entries.begin(), map.entries.end(), other->entries.begin(),
                                        other->entries.end(), [](const auto& entry, const auto& written) {
                                          return entry.first == written.first && entry.second.matches(written.second);
                                        });
}

std::optional<std::vector<ArgKey>> VectorScoreCache::key_for(std::span<const Expression> args) {
  std::vector<ArgKey> keys;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto key = ArgKey::of(args[i]);
    if (!key) return std::nullopt;
    keys.push_back(std::move(*key));
  }
  return keys;
}

VectorScoreCaches::~VectorScoreCaches() {
  for (auto& slot : slots_) {
    // Each filled slot owns the cache it was given (see park).
    std::unique_ptr<const VectorScoreCache> owned(slot.load(std::memory_order_acquire));
  }
}

const VectorScoreCache* VectorScoreCaches::get(std::span<const Expression> args, storage::InternedKey node_type) const {
  for (const auto& slot : slots_) {
    const VectorScoreCache* cache = slot.load(std::memory_order_acquire);
    if (cache == nullptr || cache->node_type_key != node_type || !cache->key) continue;
    const std::vector<ArgKey>& key = *cache->key;
    if (args.empty() || key.size() != args.size() - 1) continue;
    bool all = true;
    for (std::size_t i = 0; i < key.size() && all; ++i) all = key[i].matches(args[i + 1]);
    if (all) return cache;
  }
  return nullptr;
}

std::variant<const VectorScoreCache*, VectorScoreCache> VectorScoreCaches::park(VectorScoreCache cache) {
  if (!cache.key) return cache;
  auto owned = std::make_unique<VectorScoreCache>(std::move(cache));
  for (auto& slot : slots_) {
    const VectorScoreCache* expected = nullptr;
    if (slot.compare_exchange_strong(expected, owned.get(), std::memory_order_acq_rel)) return owned.release();
  }
  return std::move(*owned);
}

std::size_t RetrievalPopulation::len() const {
  if (const auto* rows = std::get_if<Rows>(&kind_)) return rows->rows.size();
  return std::get<Nodes>(kind_).positions.size();
}

RetrievalPopulation::Row RetrievalPopulation::row(std::size_t i) const {
  if (const auto* rows = std::get_if<Rows>(&kind_)) return &rows->rows[i];
  const Nodes& nodes = std::get<Nodes>(kind_);
  std::uint32_t level = 0;
  std::size_t position = i;
  if (const auto* levels = std::get_if<storage::TypeNodesRef::Levels>(&nodes.positions.form())) {
    while (position >= levels->levels[level]->size()) position -= levels->levels[level++]->size();
  }
  ResultRow row;
  row.nodes.insert(nodes.variable,
                   *storage::TypeNodesIter(&nodes.positions, level, static_cast<std::uint32_t>(position)));
  return row;
}

// The diagnostics of a run: each list behind its own mutex, taken for one append or drain and
// never while the other is held.
void CypherExecutor::warn(std::string_view text) const {
  {
    const std::lock_guard lock(warnings_mutex_);
    if (std::find(warnings_.begin(), warnings_.end(), text) != warnings_.end()) return;
    warnings_.emplace_back(text);
  }
  fmt::print(stderr, "\twarning: {}\n", text);
}

void CypherExecutor::record_retrieval(RetrievalDiagnostics record) const {
  const std::lock_guard lock(retrieval_mutex_);
  append_missing(retrieval_, {std::move(record)});
}

void CypherExecutor::absorb_diagnostics(const CypherResult& nested) const {
  if (!nested.diagnostics) return;
  {
    const std::lock_guard lock(retrieval_mutex_);
    append_missing(retrieval_, nested.diagnostics->retrieval);
  }
  const std::lock_guard lock(warnings_mutex_);
  append_missing(warnings_, nested.diagnostics->warnings);
}

void CypherExecutor::absorb_warnings(const CypherExecutor& other) const {
  if (&other == this) return;
  auto records = take_locked(other.retrieval_mutex_, other.retrieval_);
  {
    const std::lock_guard lock(retrieval_mutex_);
    append_missing(retrieval_, std::move(records));
  }
  auto texts = take_locked(other.warnings_mutex_, other.warnings_);
  const std::lock_guard lock(warnings_mutex_);
  append_missing(warnings_, std::move(texts));
}

void CypherExecutor::attach_runtime_diagnostics(CypherResult& result) const {
  auto records = take_locked(retrieval_mutex_, retrieval_);
  auto texts = take_locked(warnings_mutex_, warnings_);
  if (records.empty() && texts.empty()) return;
  QueryDiagnostics& diagnostics = result.diagnostics ? *result.diagnostics : result.diagnostics.emplace();
  append_missing(diagnostics.retrieval, std::move(records));
  std::move(texts.begin(), texts.end(), std::back_inserter(diagnostics.warnings));
}

std::vector<std::string> CypherExecutor::warnings() const {
  const std::lock_guard lock(warnings_mutex_);
  return warnings_;
}

std::vector<RetrievalDiagnostics> CypherExecutor::retrieval() const {
  const std::lock_guard lock(retrieval_mutex_);
  return retrieval_;
}

}  // namespace ombrel::graph::languages::cypher::executor
