#pragma once
// A value behind a lock of its own. Members of AppState are shared handles to these
// so that commands and tasks can keep a member beyond the command that started them.

#include <mutex>
#include <utility>

namespace zyq {

template <class T>
class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  T get() const {
    std::lock_guard lock(mu_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mu_);
    value_ = std::move(value);
  }
  // Runs f(value&) under the lock and gives back what f returns.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mu_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
  }

private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace zyq
