/*
 * Holds a set flag and a pulse count under one mutex; waiters leave when the flag is up or the
 * count differs from theirs. To miss no pulse, read Generation, check the condition, then pass
 * that number to WaitSince.
 */
#include "platform/event.h"

#include "platform/wait_check.h"

namespace qel {

void PlatEvent::Set() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = true;
  cond_.notify_all();
}

void PlatEvent::Reset() {
  std::lock_guard<std::mutex> guard(mutex_);
  signalled_ = false;
}

void PlatEvent::Pulse() {
  std::lock_guard<std::mutex> guard(mutex_);
  // A waiter holding 4 sees 5 and leaves, even if it wakes late.
  ++generation_;
  cond_.notify_all();
}

uint64_t PlatEvent::Generation() {
  std::lock_guard<std::mutex> guard(mutex_);
  return generation_;
}

void PlatEvent::WaitSince(uint64_t seen) {
  PlatWaitCheck("an event wait");
  std::unique_lock<std::mutex> lock(mutex_);
  cond_.wait(lock, [&] { return signalled_ || generation_ != seen; });
}

bool PlatEvent::WaitSinceFor(uint64_t seen, std::chrono::nanoseconds timeout) {
  PlatWaitCheck("an event wait");
  std::unique_lock<std::mutex> lock(mutex_);
  // Gives the predicate's final value, so a pulse seen at the timeout still returns true.
  return cond_.wait_for(lock, timeout, [&] { return signalled_ || generation_ != seen; });
}

void PlatEvent::Wait() {
  PlatWaitCheck("an event wait");
  std::unique_lock<std::mutex> lock(mutex_);
  // Read under the lock the wait releases, so only later pulses count.
  const uint64_t seen = generation_;
  cond_.wait(lock, [&] { return signalled_ || generation_ != seen; });
}

bool PlatEvent::WaitFor(std::chrono::nanoseconds timeout) {
  PlatWaitCheck("an event wait");
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t seen = generation_;
  return cond_.wait_for(lock, timeout, [&] { return signalled_ || generation_ != seen; });
}

}  // namespace qel
