/*
 * Base64 encoding and strict decoding, using a decode table built at compile time from the
 * alphabet. Encoding packs whole 3-byte groups into four characters, then pads a 1- or 2-byte
 * tail. Decoding walks 4-character groups, allows padding only in the last group, and rejects any
 * character outside the alphabet.
 */
#include "crypto/base64.h"

#include <array>

namespace zyq::crypto {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each alphabet character maps to its 6-bit value and every other byte, '=' included, maps to -1.
// So whitespace, or an '=' anywhere it is not read as padding, fails the decode.
constexpr std::array<int, 256> make_decode_table() {
  std::array<int, 256> table{};
  for (auto& v : table) v = -1;
  for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
  return table;
}
constexpr auto kDecode = make_decode_table();

}  // namespace

std::string base64_encode(ByteView bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form one 24-bit number, which is split into four 6-bit indexes.
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  std::size_t rest = bytes.size() - i;
  // One leftover byte, e.g. 0x4D, gives n = 0x4D0000, whose indexes 19 and 16 produce "TQ==".
  if (rest == 1) {
    std::uint32_t n = bytes[i] << 16;
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += "==";
  } else if (rest == 2) {
    std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += '=';
  }
  return out;
}

Result<Bytes> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return make_error("invalid base64 length");
  Bytes out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int pad = 0;
    // Padding is recognised only in the final group; "=A==" counts as two pads, but its first '='
    // still decodes to -1 and fails.
    if (last && text[i + 3] == '=') pad = (text[i + 2] == '=') ? 2 : 1;
    int v[4] = {0, 0, 0, 0};
    for (int j = 0; j < 4 - pad; ++j) {
      v[j] = kDecode[static_cast<unsigned char>(text[i + j])];
      if (v[j] < 0) return make_error("invalid base64 character");
    }
    std::uint32_t n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    // Bits beyond the real bytes must be zero: "TQ==" decodes to 0x4D, while "TR==" leaves 0x1000
    // in the low bits and is rejected.
    if (pad == 2 && (n & 0xFFFF) != 0) return make_error("invalid base64 trailing bits");
    if (pad == 1 && (n & 0xFF) != 0) return make_error("invalid base64 trailing bits");
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    if (pad < 2) out.push_back(static_cast<std::uint8_t>(n >> 8));
    if (pad < 1) out.push_back(static_cast<std::uint8_t>(n));
  }
  return out;
}

}  // namespace zyq::crypto
