/*
 * Classifies code points as Unicode White_Space and trims such code points from both ends of UTF-8
 * text. Decoding goes through the shared UTF-8 sequence reader, and a malformed sequence never
 * counts as white space, so it stops trimming on either side.
 */
#include "base/white_space.h"

#include "base/utf8.h"

namespace zyq {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// A malformed sequence advances by exactly one byte, not by its maximal subpart, and yields
// kInvalidCodePoint, which is_white_space rejects.
std::size_t decode_utf8_at(std::string_view s, std::size_t i, std::uint32_t& cp) {
  const Utf8Sequence seq = utf8_sequence_at(s, i);
  if (!seq.valid) {
    cp = kInvalidCodePoint;
    return 1;
  }
  cp = seq.code_point;
  return seq.length;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8_at(text, begin, cp);
    if (!is_white_space(cp)) break;
    begin += len;
  }
  std::size_t end = text.size();
  while (end > begin) {
    // Step back to the start of the last sequence.
    std::size_t start = end - 1;
    // Steps back over at most three continuation bytes, the most a four-byte sequence has, and
    // never past `begin`.
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 &&
           end - start < 4)
      --start;
    std::uint32_t cp = 0;
    std::size_t len = decode_utf8_at(text, start, cp);
    // A sequence that does not end exactly at `end` means malformed trailing bytes, so trimming
    // stops. For example, in "a\x80" the step back reaches 'a', which decodes to length 1 and so
    // ends at 1, not 2.
    if (start + len != end || !is_white_space(cp)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

}  // namespace zyq
