/*
 * Formats a refused submission as its message plus one parenthesised suffix of whichever of status
 * and detail are present, e.g. message "denied" with status 429 gives "denied (status: 429)".
 */
#include "wqb/client/brain_api_error.h"

namespace zyq {

std::string brain_api_error_text(const BrainApiError& error) {
  std::string out = error.message;
  if (error.status && error.detail) {
    out += " (status: " + std::to_string(*error.status) + ", detail: " + *error.detail + ")";
  } else if (error.status) {
    out += " (status: " + std::to_string(*error.status) + ")";
  } else if (error.detail) {
    out += " (detail: " + *error.detail + ")";
  }
  return out;
}

}  // namespace zyq
