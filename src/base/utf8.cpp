/*
 * One decoder reports each sequence's length, code point and validity. Checking, prefix cutting
 * and repair all step through text by those lengths.
 */
#include "base/utf8.h"

namespace zyq {

// Requires pos < s.size(). An invalid sequence reports only the bytes before the first bad
// continuation byte, at least 1, so callers resume at that byte. For example, E2 followed by an
// ASCII byte gives length 1.
Utf8Sequence utf8_sequence_at(std::string_view s, std::size_t pos) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = byte(pos);
  if (c < 0x80) return {1, c, true};
  std::size_t need = 0;
  std::uint32_t cp = 0;
  // Raising lo after E0 and F0 rejects overlong encodings.
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;  // no surrogates
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // C0, C1, F5 to FF and stray continuation bytes are one-byte errors.
    return {1, 0, false};
  }
  std::size_t j = pos + 1;
  for (std::size_t got = 0; got < need; ++got, ++j) {
    if (j >= s.size()) return {j - pos, 0, false};
    const unsigned char b = byte(j);
    const bool ok = got == 0 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
    if (!ok) return {j - pos, 0, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {need + 1, cp, true};
}

bool is_valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Sequence seq = utf8_sequence_at(text, i);
    if (!seq.valid) return false;
    i += seq.length;
  }
  return true;
}

std::size_t utf8_prefix_length(std::string_view text, std::size_t max_bytes,
                               bool stop_at_malformed) {
  std::size_t cut = 0;
  while (cut < text.size()) {
    const Utf8Sequence seq = utf8_sequence_at(text, cut);
    // Stops before any sequence that would cross max_bytes, so the cut never splits a character.
    // Without stop_at_malformed, malformed pieces are kept at their reported length.
    if ((stop_at_malformed && !seq.valid) || cut + seq.length > max_bytes) break;
    cut += seq.length;
  }
  return cut;
}

std::string to_valid_utf8(std::string_view s) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Sequence seq = utf8_sequence_at(s, i);
    if (seq.valid) {
      out.append(s.substr(i, seq.length));
    } else {
      // Each invalid piece, as sized above, becomes one replacement sequence.
      out += kReplacement;
    }
    i += seq.length;
  }
  return out;
}

}  // namespace zyq
