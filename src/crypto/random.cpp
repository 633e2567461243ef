/*
 * Fills a buffer of the requested size from OpenSSL's random generator and reports failure instead
 * of returning weak bytes.
 */
#include "crypto/random.h"

#include <openssl/rand.h>

#include <climits>

namespace zyq::crypto {

Result<Bytes> random_bytes(std::size_t count) {
  Bytes out(count);
  if (count > static_cast<std::size_t>(INT_MAX)) return make_error("random request too large");
  // A zero count skips the call and returns an empty buffer; RAND_bytes takes an int length, hence
  // the INT_MAX check.
  if (count && RAND_bytes(out.data(), static_cast<int>(count)) != 1)
    return make_error("operating system random source failed");
  return out;
}

}  // namespace zyq::crypto
