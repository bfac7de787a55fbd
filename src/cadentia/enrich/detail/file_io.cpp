#include "cadentia/enrich/detail/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "common/fs/pending_file.hpp"
#include "common/text/utf8.hpp"

namespace cadentia::enrich::detail {
namespace {

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

std::expected<std::string, error::CadentiaError> read_all(int fd) {
  std::string text;
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(error::last_io_error());
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

std::expected<std::optional<std::string>, error::CadentiaError> read_text_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return std::unexpected(error::last_io_error());
  auto text = read_all(file.get());
  if (!text) return std::unexpected(std::move(text.error()));
  if (!common::text::is_valid_utf8(*text)) {
    return std::unexpected(error::CadentiaError(error::Io{std::make_error_code(std::errc::illegal_byte_sequence),
                                                          "stream did not contain valid UTF-8"}));
  }
  return std::optional<std::string>(std::move(*text));
}

std::expected<void, error::CadentiaError> atomic_write(const std::filesystem::path& path, std::string_view bytes) {
  if (!path.has_parent_path()) {
    return std::unexpected(error::CadentiaError(error::Enrich{fmt::format("no parent dir for {}", path.string())}));
  }
  const std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !common::text::is_valid_utf8(name)) {
    return std::unexpected(error::CadentiaError(error::Enrich{fmt::format("bad file name {}", path.string())}));
  }
  const std::string temp = fmt::format(".{}.tmp.{}", name, ::getpid());
  // A temporary name left by an earlier crash is never reused: the next free one is taken.
  auto names = [&](unsigned attempt) { return attempt == 0 ? temp : fmt::format("{}.{}", temp, attempt); };
  auto replaced = common::fs::replace_file(path, bytes, names, common::fs::Durability::kBestEffort);
  if (!replaced) return std::unexpected(error::io_error(replaced.error().code));
  return {};
}

}  // namespace cadentia::enrich::detail
