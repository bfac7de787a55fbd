#include "common/stack_guard.hpp"

#include <pthread.h>

namespace common::detail {
namespace {

struct Job {
  void (*fn)(void*);
  void* arg;
};

void* run_job(void* p) {
  const Job& job = *static_cast<Job*>(p);
  job.fn(job.arg);
  return nullptr;
}

}  // namespace

std::uintptr_t read_stack_low() {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return 0;
  void* low = nullptr;
  std::size_t size = 0;
  const bool known = pthread_attr_getstack(&attr, &low, &size) == 0;
  pthread_attr_destroy(&attr);
  return known ? reinterpret_cast<std::uintptr_t>(low) : 0;
}

// A helper thread with its own stack that the caller joins: the call's effects land exactly as
// if it had run here, and the new thread reads its own stack bounds.
bool run_on_new_stack(void (*fn)(void*), void* arg) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  Job job{fn, arg};
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, kStackSegmentSize) == 0 &&
                       pthread_create(&thread, &attr, run_job, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return false;
  pthread_join(thread, nullptr);
  return true;
}

}  // namespace common::detail
