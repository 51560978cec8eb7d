// A value behind a mutex that remembers a holder that ended abnormally.
//
// When a holder's lock is released while an exception unwinds through the locked region, the
// value may have been left half-changed, so the mutex counts as poisoned from then on: every later
// lock still gets the mutex (a blocking lock, never a try-lock) but sees poisoned() and must not
// trust the value. A lock taken while an exception is already in flight (inside a destructor) and
// released normally does not poison: only unwinding that began inside the locked region counts.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

namespace tavrin {

template <class T>
class PoisonMutex {
 public:
  // The held lock. Released when dropped; must be dropped on the thread that took it.
  class Lock {
   public:
    Lock(Lock&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          unwinding_at_lock_(other.unwinding_at_lock_),
          poisoned_(other.poisoned_) {}
    Lock& operator=(Lock&&) = delete;
    ~Lock() { unlock(); }

    // The mutex was poisoned when this lock was taken.
    bool poisoned() const { return poisoned_; }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

    // Releases early; the lock then holds nothing.
    void unlock() {
      if (!owner_) return;
      if (std::uncaught_exceptions() > unwinding_at_lock_) owner_->poisoned_ = true;
      owner_->holder_.store(std::thread::id{});
      std::exchange(owner_, nullptr)->mutex_.unlock();
    }

   private:
    friend class PoisonMutex;
    explicit Lock(PoisonMutex& owner)
        : owner_(&owner),
          unwinding_at_lock_(std::uncaught_exceptions()),
          poisoned_(owner.poisoned_) {}

    PoisonMutex* owner_;
    int unwinding_at_lock_;
    bool poisoned_;
  };

  // `what` names the guarded value in the one line a broken invariant leaves ("update state").
  explicit PoisonMutex(const char* what, T value = T{}) : what_(what), value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Waits while another thread holds the mutex. Taking it again on the thread that holds it would
  // wait forever; that is a broken invariant and ends the process with one line instead.
  Lock lock() {
    if (holder_.load() == std::this_thread::get_id()) {
      std::fprintf(stderr, "tavrin: a lock of the %s was taken twice by one thread\n", what_);
      std::abort();
    }
    mutex_.lock();
    holder_.store(std::this_thread::get_id());
    return Lock(*this);
  }

 private:
  const char* what_;
  std::mutex mutex_;
  std::atomic<std::thread::id> holder_{};
  bool poisoned_ = false;  // read and written only while mutex_ is held
  T value_{};
};

}  // namespace tavrin
