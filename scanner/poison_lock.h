// A mutex that remembers a failure: when an exception unwinds through a guard that
// holds it, the lock is marked poisoned, and every later guard reports that.
#pragma once

#include <exception>
#include <mutex>

namespace dravik {

class PoisonLock {
 public:
  class Guard {
   public:
    explicit Guard(PoisonLock& lock) : lock_(lock), guard_(lock.mutex_), exceptions_(std::uncaught_exceptions()) {}
    ~Guard() {
      if (std::uncaught_exceptions() > exceptions_) lock_.poisoned_ = true;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    bool poisoned() const { return lock_.poisoned_; }
    // Marks the lock poisoned while holding it (a failure caught before unwinding here).
    void poison() { lock_.poisoned_ = true; }

   private:
    PoisonLock& lock_;
    std::lock_guard<std::mutex> guard_;
    int exceptions_;
  };

 private:
  std::mutex mutex_;
  bool poisoned_ = false;  // guarded by mutex_
};

}  // namespace dravik
