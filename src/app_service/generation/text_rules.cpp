/*
 * Byte-wise text helpers: ASCII case mapping that leaves every other byte, including UTF-8
 * sequences, untouched, and placeholder substitution.
 */
#include "app_service/generation/text_rules.h"

namespace zyq {

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& ch : out)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  return out;
}

// Scanning resumes after each inserted value, so a value that itself contains the placeholder is
// not replaced again. The reserve is only an estimate, and appends grow past it.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value) {
  std::string s;
  s.reserve(text.size() + 4 * value.size());
  std::size_t pos = 0;
  while (true) {
    const std::size_t hit = text.find(placeholder, pos);
    if (hit == std::string_view::npos) break;
    s.append(text.substr(pos, hit - pos)).append(value);
    pos = hit + placeholder.size();
  }
  s.append(text.substr(pos));
  return s;
}

// Only the first "{}" is replaced. A text without one comes back unchanged.
std::string fill_placeholder(std::string_view text, std::string_view value) {
  std::string out(text);
  if (auto at = out.find("{}"); at != std::string::npos) out.replace(at, 2, value);
  return out;
}

}  // namespace zyq
