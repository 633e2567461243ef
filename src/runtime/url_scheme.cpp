#include <array>
#include <cctype>

#include "runtime/shell.h"

namespace zyq {

bool url_scheme_allowed(std::string_view url) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string scheme;
  for (char c : url.substr(0, colon)) {
    scheme.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
  }
  static constexpr std::array<std::string_view, 4> kAllowed{"http", "https", "mailto", "tel"};
  for (auto allowed : kAllowed) {
    if (scheme == allowed) {
      // A web URL needs a host: "https:" alone or "http:/x" opens nothing sensible.
      if (scheme.starts_with("http")) return url.substr(colon + 1).starts_with("//") && url.size() > colon + 3;
      return url.size() > colon + 1;
    }
  }
  return false;
}

}  // namespace zyq
