#pragma once
// Errors are values: an outermost message with the causes beneath it.
// The command boundary shows only the outermost message; logs may show the chain.

#include <cassert>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace zyq {

class Error {
public:
  Error() = default;
  explicit Error(std::string message) { chain_.push_back(std::move(message)); }

  // Wraps this error under a new outer message (the caller's context).
  Error context(std::string outer) && {
    chain_.insert(chain_.begin(), std::move(outer));
    return std::move(*this);
  }
  Error context(std::string outer) const& {
    Error copy = *this;
    return std::move(copy).context(std::move(outer));
  }

  // The outermost message: what a command answers and what a plain display shows.
  const std::string& message() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.front();
  }
  // The innermost message (the root cause).
  const std::string& root() const {
    static const std::string empty;
    return chain_.empty() ? empty : chain_.back();
  }
  // "outer: cause: root", for logs.
  std::string full() const {
    std::string out;
    for (std::size_t i = 0; i < chain_.size(); ++i) {
      if (i) out += ": ";
      out += chain_[i];
    }
    return out;
  }
  const std::vector<std::string>& chain() const { return chain_; }

private:
  std::vector<std::string> chain_;
};

template <class T>
class [[nodiscard]] Result {
public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  Result<T> context(std::string outer) && {
    if (ok()) return std::move(*this);
    return std::move(*this).error().context(std::move(outer));
  }

private:
  std::variant<T, Error> v_;
};

struct Unit {};
using Status = Result<Unit>;
inline Status ok_status() { return Unit{}; }

inline Error make_error(std::string message) { return Error(std::move(message)); }

}  // namespace zyq

// Keep the happy path flat: evaluate, return the error upward (optionally wrapped).
#define ZYQ_CONCAT_INNER(a, b) a##b
#define ZYQ_CONCAT(a, b) ZYQ_CONCAT_INNER(a, b)

#define ZYQ_TRY_STATUS(expr)                                   \
  do {                                                         \
    auto&& zyq_try_r_ = (expr);                                \
    if (!zyq_try_r_.ok()) return std::move(zyq_try_r_).error(); \
  } while (0)

#define ZYQ_TRY_STATUS_CTX(expr, ctx)                                        \
  do {                                                                       \
    auto&& zyq_try_r_ = (expr);                                              \
    if (!zyq_try_r_.ok()) return std::move(zyq_try_r_).error().context(ctx); \
  } while (0)

#define ZYQ_TRY_ASSIGN_IMPL(tmp, lhs, expr)           \
  auto tmp = (expr);                                  \
  if (!tmp.ok()) return std::move(tmp).error();       \
  lhs = std::move(tmp).value()

#define ZYQ_TRY_ASSIGN_CTX_IMPL(tmp, lhs, expr, ctx)            \
  auto tmp = (expr);                                            \
  if (!tmp.ok()) return std::move(tmp).error().context(ctx);    \
  lhs = std::move(tmp).value()

// ZYQ_TRY(auto x, f());  ZYQ_TRY_CTX(auto x, f(), "failed to ...");
#define ZYQ_TRY(lhs, expr) ZYQ_TRY_ASSIGN_IMPL(ZYQ_CONCAT(zyq_try_, __LINE__), lhs, expr)
#define ZYQ_TRY_CTX(lhs, expr, ctx) \
  ZYQ_TRY_ASSIGN_CTX_IMPL(ZYQ_CONCAT(zyq_try_, __LINE__), lhs, expr, ctx)
