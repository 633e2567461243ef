#pragma once
// The one UTF-8 well-formedness rule (the Unicode standard's table of well-formed byte
// sequences) that every reader of text uses: JSON strings, answer bodies, key files.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zyq {

struct Utf8Sequence {
  std::size_t length = 1;  // bytes taken; for a malformed one its maximal subpart (>= 1)
  std::uint32_t code_point = 0;
  bool valid = false;
};

// The sequence that starts at `text[pos]` (pos < text.size()).
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// The length of the longest prefix of `text` that is made of whole sequences and at most
// `max_bytes` long, so a shortened text never ends inside a character. A malformed
// sequence counts as its maximal subpart, or ends the prefix when `stop_at_malformed`.
std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes,
                               bool stop_at_malformed = false);

// Copies `bytes`, replacing every malformed sequence (maximal subpart) by U+FFFD.
std::string to_valid_utf8(std::string_view bytes);

}  // namespace zyq
