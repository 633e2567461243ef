#pragma once
// Many texts in one buffer, as a list of views into it: one allocation for all of them
// instead of one a text, and one to free.

#include <cstddef>
#include <string_view>
#include <utility>
#include <vector>

namespace zyq {

class TextBlock {
public:
  TextBlock() = default;
  // `texts` view `bytes`.
  TextBlock(std::vector<char> bytes, std::vector<std::string_view> texts)
      : bytes_(std::move(bytes)), texts_(std::move(texts)) {}
  // A moved vector hands over its storage unchanged, so the views stay valid; a copy's
  // views would still point into the original.
  TextBlock(TextBlock&&) noexcept = default;
  TextBlock& operator=(TextBlock&&) noexcept = default;
  TextBlock(const TextBlock&) = delete;
  TextBlock& operator=(const TextBlock&) = delete;

  std::size_t size() const { return texts_.size(); }
  bool empty() const { return texts_.empty(); }
  std::string_view operator[](std::size_t i) const { return texts_[i]; }
  std::string_view front() const { return texts_.front(); }
  std::string_view back() const { return texts_.back(); }
  auto begin() const { return texts_.begin(); }
  auto end() const { return texts_.end(); }

private:
  std::vector<char> bytes_;
  std::vector<std::string_view> texts_;
};

}  // namespace zyq
