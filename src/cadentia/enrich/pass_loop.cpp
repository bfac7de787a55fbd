#include "cadentia/enrich/pass_loop.hpp"

#include <thread>

namespace cadentia::enrich {
namespace {

constexpr std::chrono::milliseconds kSleep{250};
constexpr std::chrono::milliseconds kMaxWait{60'000};

void merge(EnrichReport& total, const EnrichReport& pass) {
  total.artists_fetched += pass.artists_fetched;
  total.artists_failed += pass.artists_failed;
  total.tracks_fetched += pass.tracks_fetched;
  total.tracks_failed += pass.tracks_failed;
  total.albums_fetched += pass.albums_fetched;
  total.albums_failed += pass.albums_failed;
  total.artists_skipped = pass.artists_skipped;
  total.tracks_skipped = pass.tracks_skipped;
  total.albums_skipped = pass.albums_skipped;
}

void run_one(PassLoopReport& loop, const PassLoopHooks& hooks) {
  ++loop.passes;
  auto pass = hooks.run_pass();
  loop.last_error.reset();  // only the outcome of the final pass counts
  if (pass) {
    merge(loop.report, *pass);
  } else {
    loop.last_error = std::move(pass.error());
  }
}

// The time counted is the sum of the sleeps, not the time on the clock.
void wait_for_scan(const std::atomic<bool>& scan_finished, const PassLoopHooks& hooks) {
  for (std::chrono::milliseconds slept{0}; !scan_finished.load() && slept < kMaxWait; slept += kSleep) {
    if (hooks.sleep) {
      hooks.sleep(kSleep);
    } else {
      std::this_thread::sleep_for(kSleep);
    }
  }
}

}  // namespace

PassLoopReport run_enrich_passes(const std::atomic<bool>& scan_finished, const PassLoopHooks& hooks) {
  auto now = [&] { return hooks.monotonic ? hooks.monotonic() : std::chrono::steady_clock::now(); };
  const auto started = now();
  PassLoopReport loop;
  for (;;) {
    run_one(loop, hooks);
    if (scan_finished.load()) break;
    wait_for_scan(scan_finished, hooks);
  }
  run_one(loop, hooks);
  const auto ended = now();
  loop.report.elapsed = ended > started ? ended - started : std::chrono::nanoseconds{0};
  return loop;
}

}  // namespace cadentia::enrich
