#pragma once
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ombrel/graph/storage/detail/large_page_allocator.hpp"
#include "ombrel/graph/storage/mapped/mapped_file.hpp"

namespace ombrel::graph::storage::mapped {

namespace detail {
IoError invalid_input(const char* message);
IoError heap_reserve_failed(const std::bad_alloc& error);
IoError remap_failed(const char* what, const std::filesystem::path& path, const IoError& error);
// The internal error of an index at or past an array's length.
datatypes::OmError index_out_of_bounds();
// True when two paths name the same file by their components, links not resolved.
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);
// Checks that `records` records of `width` bytes fit a byte count.
std::expected<std::size_t, IoError> byte_count(std::size_t records, std::size_t width);
}  // namespace detail

class MmapBytes;

// The in-memory records of an array: large ones on huge pages.
template <class T>
using HeapRecords = storage::detail::LargePageVector<T>;

// A flat array of fixed-size little-endian records, either on the heap or in a read-write
// shared mapping of a file holding the records back to back (no header). Only the first
// len() records are meaningful. Move-only; one writer, or many readers.
template <class T>
class MmapOrVec {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  static constexpr std::size_t kHeapMinimum = sizeof(T) == 1 ? 8 : 4;
  static constexpr std::size_t kMinFileRecords = 64;

  MmapOrVec() = default;
  MmapOrVec(MmapOrVec&& other) noexcept { *this = std::move(other); }
  MmapOrVec& operator=(MmapOrVec&& other) noexcept {
    if (this != &other) {
      heap_ = std::move(other.heap_);
      file_ = std::move(other.file_);
      data_ = std::exchange(other.data_, nullptr);
      len_ = std::exchange(other.len_, 0);
      other.heap_.clear();
      other.file_.reset();
    }
    return *this;
  }

  // An empty heap array with room for `n` records.
  static MmapOrVec with_capacity(std::size_t n) {
    MmapOrVec out;
    out.heap_.reserve(n);
    out.sync_heap();
    return out;
  }
  // A heap array holding `records`, taken over.
  static MmapOrVec from_records(HeapRecords<T> records) {
    MmapOrVec out;
    out.heap_ = std::move(records);
    out.sync_heap();
    return out;
  }
  // A heap array holding a copy of `records`, with room for `room` more: a table loaded whole
  // and then appended to writes its first appends in place instead of copying every record.
  static MmapOrVec copy_with_room(std::span<const T> records, std::size_t room) {
    MmapOrVec out;
    out.heap_.reserve(records.size() + room);
    out.heap_.assign(records.begin(), records.end());
    out.sync_heap();
    return out;
  }
  // A heap array holding a copy of `records`.
  static MmapOrVec from_vec(const std::vector<T>& records) {
    return from_records(HeapRecords<T>(records.begin(), records.end()));
  }
  // A new private file of max(capacity, 64) zero records, mapped, with len() 0.
  [[nodiscard]] static std::expected<MmapOrVec, IoError> mapped(const std::filesystem::path& path,
                                                               std::size_t capacity) {
    return create_file(path, capacity, 0);
  }
  // As mapped(), with len() n: n zero records ready for set().
  [[nodiscard]] static std::expected<MmapOrVec, IoError> mapped_zeroed(const std::filesystem::path& path,
                                                                      std::size_t n) {
    return create_file(path, n, n);
  }
  // Maps an existing file whole; capacity() is its size in whole records. Fails with
  // InvalidData when it holds fewer than `len` records. kReadOnly opens the file for reading
  // only and keeps every later write to the records out of the file.
  [[nodiscard]] static std::expected<MmapOrVec, IoError> load_mapped(const std::filesystem::path& path,
                                                                    std::size_t len,
                                                                    MapMode mode = MapMode::kShared);

  // Appends one record, growing the heap list or the file (doubling, at least 64 records).
  [[nodiscard]] std::expected<void, IoError> try_push(const T& x) {
    if (file_) return push_mapped(x);
    if (heap_.size() == heap_.capacity()) {
      const std::size_t n = heap_.size();
      try {
        heap_.reserve(std::max({2 * n, n + 1, kHeapMinimum}));
      } catch (const std::bad_alloc& e) {
        return std::unexpected(detail::heap_reserve_failed(e));
      }
    }
    heap_.push_back(x);
    sync_heap();
    return {};
  }

  // Record i, for an i the caller has proven below len() (checked only by a debug build).
  T get(std::size_t i) const {
    assert(i < len_ && "MmapOrVec index out of bounds");
    T out;
    std::memcpy(&out, data_ + i, sizeof(T));
    return out;
  }
  // Record i, or the internal error "MmapOrVec index out of bounds" when i is not below
  // len(): for indices read from stored bytes, which a damaged file can put anywhere.
  [[nodiscard]] std::expected<T, datatypes::OmError> try_get(std::size_t i) const {
    if (i >= len_) return std::unexpected(detail::index_out_of_bounds());
    return get(i);
  }
  // Overwrites record i (in the mapping when mapped; nothing is flushed).
  void set(std::size_t i, const T& x) {
    assert(i < len_ && "MmapOrVec index out of bounds");
    std::memcpy(data_ + i, &x, sizeof(T));
  }
  std::size_t len() const { return len_; }
  bool empty() const { return len_ == 0; }
  // Records the heap list or the file holds.
  std::size_t capacity() const { return file_ ? file_->capacity : heap_.capacity(); }
  bool is_mapped() const { return file_.has_value(); }
  // The backing file; nullptr on the heap.
  const std::filesystem::path* file_path() const { return file_ ? &file_->path : nullptr; }
  // The open backing file, whose bytes the records are (but for writes to a kReadOnly
  // mapping, which stay in memory); -1 on the heap.
  int file_descriptor() const { return file_ ? file_->handle.fd() : -1; }

  std::span<const T> as_slice() const { return len_ == 0 ? std::span<const T>() : std::span<const T>(data_, len_); }
  std::span<const std::uint8_t> as_raw_bytes() const {
    if (len_ == 0) return {};
    return {reinterpret_cast<const std::uint8_t*>(data_), len_ * sizeof(T)};
  }
  std::vector<T> to_vec() const { return {as_slice().begin(), as_slice().end()}; }
  // A heap copy of the records with room for `extra` more (see copy_with_append_capacity).
  std::optional<MmapOrVec> heap_copy(std::size_t extra = 0) const;
  // An independent handle on the same records: a heap array is copied; a mapped one maps its
  // whole capacity again through a duplicated descriptor, sharing the file's pages.
  [[nodiscard]] std::expected<MmapOrVec, IoError> snapshot() const;

  // Cuts the logical length to n (no effect when n >= len()); a file keeps its size.
  void truncate(std::size_t n) {
    if (n >= len_) return;
    if (file_) {
      len_ = n;
    } else {
      heap_.resize(n);
      sync_heap();
    }
  }

  // Makes `path` hold exactly the first len() records.
  [[nodiscard]] std::expected<void, IoError> save_to_file(const std::filesystem::path& path);
  // Shrinks the backing file to exactly len() records and remaps it; heap arrays are unchanged.
  [[nodiscard]] std::expected<void, IoError> trim_to_logical_length();
  // Moves a heap array into a new private file at `path` of max(len(), min_records) records and
  // maps it; a mapped array is left alone. On failure the array stays on the heap.
  [[nodiscard]] std::expected<void, IoError> materialize_to_file(const std::filesystem::path& path,
                                                                 std::size_t min_records = kMinFileRecords);

 private:
  friend class MmapBytes;
  struct FileState {
    std::filesystem::path path;
    FileHandle handle;
    Mapping mapping;
    std::size_t capacity = 0;
    MapMode mode = MapMode::kShared;
  };

  void sync_heap() {
    data_ = heap_.data();
    len_ = heap_.size();
  }
  void install(FileState state, std::size_t len) {
    heap_ = HeapRecords<T>();
    file_ = std::move(state);
    data_ = reinterpret_cast<T*>(file_->mapping.data());
    len_ = len;
  }
  [[nodiscard]] static std::expected<MmapOrVec, IoError> create_file(const std::filesystem::path& path,
                                                                    std::size_t capacity,
                                                                    std::size_t len);
  [[nodiscard]] static std::expected<FileState, IoError> make_file(const std::filesystem::path& path,
                                                                  std::size_t records);
  [[nodiscard]] std::expected<void, IoError> push_mapped(const T& x);
  // Resizes the file to `records` records and maps it afresh; on failure the old mapping stays.
  [[nodiscard]] std::expected<void, IoError> grow_file(std::size_t records);

  HeapRecords<T> heap_;            // the records while on the heap
  std::optional<FileState> file_;  // present while mapped
  T* data_ = nullptr;               // first record, in heap_ or the mapping
  std::size_t len_ = 0;
};

// A heap copy of `records` with room for `extra` more: capacity = length when extra is 0, else
// max(2 × length, length + extra, heap minimum). None when the memory cannot be had.
template <class T>
std::optional<HeapRecords<T>> copy_with_append_capacity(std::span<const T> records, std::size_t extra) {
  HeapRecords<T> out;
  try {
    const std::size_t n = records.size();
    out.reserve(extra == 0 ? n : std::max({2 * n, n + extra, MmapOrVec<T>::kHeapMinimum}));
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
  out.assign(records.begin(), records.end());
  return out;
}

template <class T>
std::optional<MmapOrVec<T>> MmapOrVec<T>::heap_copy(std::size_t extra) const {
  auto records = copy_with_append_capacity<T>(as_slice(), extra);
  if (!records) return std::nullopt;
  return from_records(std::move(*records));
}

template <class T>
auto MmapOrVec<T>::snapshot() const -> std::expected<MmapOrVec, IoError> {
  if (!file_) return from_records(HeapRecords<T>(heap_));
  auto handle = duplicate(file_->handle);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto bytes = detail::byte_count(file_->capacity, sizeof(T));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto mapping = Mapping::map(*handle, *bytes, file_->mode);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  MmapOrVec out;
  out.install(FileState{file_->path, std::move(*handle), std::move(*mapping), file_->capacity, file_->mode}, len_);
  return out;
}

template <class T>
auto MmapOrVec<T>::make_file(const std::filesystem::path& path, std::size_t records)
    -> std::expected<FileState, IoError> {
  auto bytes = detail::byte_count(records, sizeof(T));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto handle = create_private_file(path);
  if (!handle) return std::unexpected(std::move(handle.error()));
  if (auto sized = resize_file(*handle, *bytes); !sized) return std::unexpected(std::move(sized.error()));
  auto mapping = Mapping::map(*handle, *bytes);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  return FileState{path, std::move(*handle), std::move(*mapping), records};
}

template <class T>
auto MmapOrVec<T>::create_file(const std::filesystem::path& path, std::size_t capacity,
                               std::size_t len) -> std::expected<MmapOrVec, IoError> {
  auto state = make_file(path, std::max(capacity, kMinFileRecords));
  if (!state) return std::unexpected(std::move(state.error()));
  MmapOrVec out;
  out.install(std::move(*state), len);
  return out;
}

template <class T>
auto MmapOrVec<T>::load_mapped(const std::filesystem::path& path, std::size_t len, MapMode mode)
    -> std::expected<MmapOrVec, IoError> {
  auto handle = open_existing_file(path, mode);
  if (!handle) return std::unexpected(std::move(handle.error()));
  auto size = file_size(*handle);
  if (!size) return std::unexpected(std::move(size.error()));
  const std::uint64_t capacity = *size / sizeof(T);
  if (capacity < len) {
    return std::unexpected(io::io_error(
        io::IoKind::InvalidData, "File too small: " + std::to_string(*size) + " bytes for " +
                                     std::to_string(len) + " elements of size " + std::to_string(sizeof(T))));
  }
  auto mapping = Mapping::map(*handle, static_cast<std::size_t>(*size), mode);
  if (!mapping) return std::unexpected(std::move(mapping.error()));
  MmapOrVec out;
  out.install(FileState{path, std::move(*handle), std::move(*mapping), static_cast<std::size_t>(capacity), mode}, len);
  return out;
}

template <class T>
std::expected<void, IoError> MmapOrVec<T>::grow_file(std::size_t records) {
  if (file_->mode == MapMode::kReadOnly) return std::unexpected(detail::invalid_input("read-only mapping cannot be resized"));
  auto bytes = detail::byte_count(records, sizeof(T));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  if (auto sized = resize_file(file_->handle, *bytes); !sized) return std::unexpected(std::move(sized.error()));
  auto mapping = Mapping::map(file_->handle, *bytes, file_->mode);
  if (!mapping) return std::unexpected(detail::remap_failed("mmap", file_->path, mapping.error()));
  file_->mapping = std::move(*mapping);
  file_->capacity = records;
  data_ = reinterpret_cast<T*>(file_->mapping.data());
  return {};
}

template <class T>
std::expected<void, IoError> MmapOrVec<T>::push_mapped(const T& x) {
  if (len_ == std::numeric_limits<std::size_t>::max()) {
    return std::unexpected(detail::invalid_input("mmap length overflow"));
  }
  if (len_ + 1 > file_->capacity) {
    const std::size_t capacity = file_->capacity;
    if (capacity > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
      return std::unexpected(detail::invalid_input("mmap capacity overflow"));
    }
    const std::size_t grown = std::max({2 * capacity, len_ + 1, kMinFileRecords});
    if (auto ok = grow_file(grown); !ok) return ok;
  }
  ++len_;
  set(len_ - 1, x);
  return {};
}

template <class T>
std::expected<void, IoError> MmapOrVec<T>::trim_to_logical_length() {
  if (!file_) return {};
  if (file_->mode == MapMode::kReadOnly) return std::unexpected(detail::invalid_input("read-only mapping cannot be resized"));
  if (auto flushed = file_->mapping.flush_sync(); !flushed) return flushed;
  auto bytes = detail::byte_count(len_, sizeof(T));
  if (!bytes) return std::unexpected(std::move(bytes.error()));
  auto mapping = Mapping::map(file_->handle, *bytes, file_->mode);
  if (!mapping) return std::unexpected(detail::remap_failed("trim", file_->path, mapping.error()));
  file_->mapping = std::move(*mapping);
  file_->capacity = len_;
  data_ = reinterpret_cast<T*>(file_->mapping.data());
  return resize_file(file_->handle, *bytes);
}

template <class T>
std::expected<void, IoError> MmapOrVec<T>::save_to_file(const std::filesystem::path& path) {
  if (!file_) return write_private_file(path, as_raw_bytes());
  if (detail::same_path(path, file_->path)) return trim_to_logical_length();
  if (auto flushed = file_->mapping.flush_sync(); !flushed) return flushed;
  return write_private_file(path, as_raw_bytes());
}

template <class T>
std::expected<void, IoError> MmapOrVec<T>::materialize_to_file(const std::filesystem::path& path,
                                                               std::size_t min_records) {
  if (file_) return {};
  auto state = make_file(path, std::max(len_, min_records));
  if (!state) return std::unexpected(std::move(state.error()));
  if (len_ > 0) std::memcpy(state->mapping.data(), data_, len_ * sizeof(T));
  if (auto flushed = state->mapping.flush_async(); !flushed) return flushed;
  install(std::move(*state), len_);
  return {};
}

}  // namespace ombrel::graph::storage::mapped
