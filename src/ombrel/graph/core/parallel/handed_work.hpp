#pragma once
#include <functional>

namespace ombrel::graph::core::parallel {

// A piece of work handed from the producer to whichever thread is free.
using HandedWork = std::function<void()>;
// What the producer calls to hand a piece of work on.
using HandWork = std::function<void(HandedWork)>;

// Runs `produce` on the calling thread while the query pool's other workers do the work it
// hands them, in any order and at once; returns when `produce` has returned and every piece
// handed has been done. With no worker free to take it, a piece is done by the producer
// itself once a few wait, so the producer never waits on workers and the work queued stays
// small. An exception from `produce` or a piece reaches the caller after the rest is done.
void produce_for_workers(const std::function<void(const HandWork& hand)>& produce);

}  // namespace ombrel::graph::core::parallel
