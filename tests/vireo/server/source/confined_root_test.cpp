#include "vireo/server/source/confined_root.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>

#include "cadentia/support/temp_dir.hpp"
#include "common/fs/read_file.hpp"
#include "vireo/server/source/grep.hpp"
#include "vireo/server/source/list_source.hpp"
#include "vireo/server/source/read_source.hpp"

namespace vireo::server::source {
namespace {

namespace fs = std::filesystem;
using cadentia::testing::write_file;

constexpr int kCalls = 1000;
constexpr const char* kSecret = "LEAKED";

// A listing of `path`, `depth` levels down, with no filter.
ListOpts listing(std::string path, std::uint64_t depth = 1) {
  ListOpts opts;
  opts.path = std::move(path);
  opts.depth = depth;
  return opts;
}

// The whole content of the open descriptor `fd`.
std::string content_of(const Descriptor& fd) {
  std::string text;
  char chunk[4096];
  for (ssize_t got; (got = ::pread(fd.get(), chunk, sizeof chunk, static_cast<off_t>(text.size()))) > 0;) {
    text.append(chunk, static_cast<std::size_t>(got));
  }
  return text;
}

// root/ holds f.txt, d/f.txt, a link to f.txt, a link to d, and a link out; outside/ holds the secret.
struct Tree {
  cadentia::testing::TempDir dir;
  fs::path base = fs::canonical(dir.path());
  fs::path root = base / "root";
  fs::path outside = base / "outside";

  Tree() {
    write_file(root / "f.txt", "inside");
    write_file(root / "d/f.txt", "inside");
    write_file(outside / "secret.txt", kSecret);
    write_file(outside / "d/f.txt", kSecret);
    write_file(outside / "d" / kSecret, kSecret);
    fs::create_symlink(root / "f.txt", root / "in_link");
    fs::create_symlink(root / "d", root / "in_dir");
    fs::create_symlink(outside / "secret.txt", root / "out_link");
  }
};

TEST(OpenBeneath, RefusesEveryLinkAndEveryWayOut) {
  const Tree tree;
  const Descriptor root(::open(tree.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const struct {
    const char* relative;
    int error;  // 0: opens
  } cases[] = {
      {"f.txt", 0},     {"d/f.txt", 0},          {"./d/./f.txt", 0},        {"", 0},
      {"in_link", ELOOP}, {"in_dir/f.txt", ENOTDIR}, {"out_link", ELOOP},      {"../outside/secret.txt", EXDEV},
      {"d/../f.txt", EXDEV}, {"/etc/hostname", EXDEV}, {"missing", ENOENT},
  };
  for (const Resolution resolution : {Resolution::kKernel, Resolution::kSteps}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.relative) + (resolution == Resolution::kKernel ? " by the kernel" : " by steps"));
      const auto opened = open_beneath(root.get(), c.relative, O_RDONLY, resolution);
      if (c.error == 0) {
        EXPECT_TRUE(opened.has_value()) << opened.error().message();
      } else {
        ASSERT_FALSE(opened.has_value());
        // openat2 tells a link on the way by ELOOP wherever it stands; a step-by-step open of a
        // folder that is a link meets ENOTDIR there.
        if (c.error == ENOTDIR && resolution == Resolution::kKernel) {
          EXPECT_EQ(opened.error().value(), ELOOP);
        } else {
          EXPECT_EQ(opened.error().value(), c.error);
        }
      }
    }
  }
  // A link's own name opened as a path is still a link, and refused.
  EXPECT_EQ(open_beneath(root.get(), "out_link", O_PATH).error().value(), ELOOP);
}

// Swaps two names atomically on a thread, so each always names something, until stopped.
class Flipper {
 public:
  Flipper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {
    while (flips_.load() == 0) std::this_thread::yield();
  }
  ~Flipper() {
    stop_.store(true);
    thread_.join();
  }
  Flipper(const Flipper&) = delete;
  Flipper& operator=(const Flipper&) = delete;

 private:
  void run() {
    // Bounded: the calls under test end long before, and stop it.
    for (std::uint64_t n = 0; n < 100'000'000 && !stop_.load(); ++n) {
      ASSERT_EQ(::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE), 0) << std::strerror(errno);
      flips_.fetch_add(1);
    }
  }

  fs::path a_;
  fs::path b_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> flips_{0};
  std::thread thread_;
};

// How many of kCalls calls of `call` answer something holding the secret.
int outside_reads(const std::function<std::string()>& call) {
  int leaked = 0;
  for (int i = 0; i < kCalls; ++i) leaked += call().find(kSecret) != std::string::npos ? 1 : 0;
  return leaked;
}

// Opens `relative` below `root` kCalls times by each resolution: never the secret.
void expect_no_outside_read_beneath(const fs::path& root, const char* relative) {
  const Descriptor folder(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (const Resolution resolution : {Resolution::kKernel, Resolution::kSteps}) {
    SCOPED_TRACE(resolution == Resolution::kKernel ? "by the kernel" : "by steps");
    EXPECT_EQ(outside_reads([&] {
                const auto opened = open_beneath(folder.get(), relative, O_RDONLY, resolution);
                return opened ? content_of(*opened) : std::string();
              }),
              0);
  }
}

TEST(SourceToolsUnderALinkRace, AFileSwappedForALinkOutIsNeverRead) {
  Tree tree;
  fs::create_symlink(tree.outside / "secret.txt", tree.root / ".spare");
  const Flipper flipper(tree.root / "f.txt", tree.root / ".spare");
  const std::vector<std::string> roots{tree.root.string()};
  EXPECT_EQ(outside_reads([&] { return read_source("f.txt", roots, {}); }), 0);
  EXPECT_EQ(outside_reads([&] { return list_source(roots, listing(".", 3)).text; }), 0);
  EXPECT_EQ(outside_reads([&] { return grep(roots, "LEAKED|inside", {}); }), 0);
  expect_no_outside_read_beneath(tree.root, "f.txt");
}

TEST(SourceToolsUnderALinkRace, AFolderSwappedForALinkOutIsNeverEntered) {
  Tree tree;
  fs::create_symlink(tree.outside / "d", tree.root / ".spare");
  const Flipper flipper(tree.root / "d", tree.root / ".spare");
  const std::vector<std::string> roots{tree.root.string()};
  EXPECT_EQ(outside_reads([&] { return read_source("d/f.txt", roots, {}); }), 0);
  EXPECT_EQ(outside_reads([&] { return list_source(roots, listing("d", 2)).text; }), 0);
  EXPECT_EQ(outside_reads([&] { return list_source(roots, listing(".", 3)).text; }), 0);
  EXPECT_EQ(outside_reads([&] { return grep(roots, "LEAKED|inside", {}); }), 0);
  expect_no_outside_read_beneath(tree.root, "d/f.txt");
}

// The root itself exchanged with a link to a folder outside, over and over: every tool keeps to
// the folder it held from the start and never follows the root's path out.
TEST(SourceToolsUnderALinkRace, ARootSwappedForALinkOutIsNeverFollowed) {
  Tree tree;
  write_file(tree.outside / "f.txt", kSecret);
  const std::vector<std::string> roots{tree.root.string()};
  ASSERT_EQ(read_source("f.txt", roots, {}), "f.txt  (1 lines)\ninside");  // held, as a server holds it at start
  fs::create_symlink(tree.outside, tree.base / "spare");
  {
    const Flipper flipper(tree.root, tree.base / "spare");
    EXPECT_EQ(outside_reads([&] { return read_source("f.txt", roots, {}); }), 0);
    EXPECT_EQ(outside_reads([&] { return read_source("secret.txt", roots, {}); }), 0);
    EXPECT_EQ(outside_reads([&] { return list_source(roots, listing(".", 3)).text; }), 0);
    EXPECT_EQ(outside_reads([&] { return list_source(roots, listing("d", 2)).text; }), 0);
    EXPECT_EQ(outside_reads([&] { return grep(roots, "LEAKED|inside", {}); }), 0);
  }
  // Left swapped, the root's path leads out for good, and still nothing outside is served.
  if (!fs::is_symlink(tree.root)) {
    ASSERT_EQ(::renameat2(AT_FDCWD, tree.root.c_str(), AT_FDCWD, (tree.base / "spare").c_str(), RENAME_EXCHANGE), 0);
  }
  EXPECT_EQ(read_source("f.txt", roots, {}), "Error: file not found or access denied: f.txt");
  const std::string found = grep(roots, "LEAKED|inside", {});
  EXPECT_EQ(found.find(kSecret), std::string::npos) << found;
  EXPECT_NE(found.find("f.txt:1:inside"), std::string::npos) << found;  // the held folder, walked from its descriptor
}

// A root made anew at its place (a workspace clone deleted and cloned again) is served once it is
// configured again; until then calls keep to the folder held, and read nothing of the new one.
TEST(HeldRoots, ARootConfiguredAgainIsHeldAnew) {
  const cadentia::testing::TempDir dir;
  const fs::path root = fs::canonical(dir.path()) / "r";
  write_file(root / "f.txt", "old");
  const std::vector<std::string> roots{root.string()};
  ASSERT_EQ(read_source("f.txt", roots, {}), "f.txt  (1 lines)\nold");
  fs::remove_all(root);
  write_file(root / "f.txt", "new");
  EXPECT_EQ(read_source("f.txt", roots, {}).find("new"), std::string::npos);
  ASSERT_NE(hold_root(root.string()), nullptr);
  EXPECT_EQ(read_source("f.txt", roots, {}), "f.txt  (1 lines)\nnew");
  EXPECT_EQ(grep(roots, "new", {}), "f.txt:1:new");
}

TEST(SourceTools, ReadThroughLinksThatStayInsideTheRoot) {
  const Tree tree;
  const std::vector<std::string> roots{tree.root.string()};
  EXPECT_EQ(read_source("in_link", roots, {}), "in_link  (1 lines)\ninside");
  EXPECT_EQ(read_source("in_dir/f.txt", roots, {}), "in_dir/f.txt  (1 lines)\ninside");
  EXPECT_EQ(read_source("out_link", roots, {}), "Error: file not found or access denied: out_link");
  EXPECT_EQ(list_source(roots, listing("in_dir")).text, "d/f.txt");
}

}  // namespace
}  // namespace vireo::server::source
