#pragma once
// Header fields of a request or an answer, in wire order; a name may repeat.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zyq::http {

struct Header {
  std::string name;
  std::string value;
};
using Headers = std::vector<Header>;

bool ascii_iequals(std::string_view a, std::string_view b);

// The first value of `name` (compared without regard to ASCII case), if any.
std::optional<std::string_view> find_header(const Headers& headers, std::string_view name);

// True when every byte is TAB or visible ASCII (0x20 to 0x7E).
bool is_visible_ascii_or_tab(std::string_view value);

// True when the value holds a control byte other than TAB (0x00-0x08, 0x0A-0x1F, 0x7F),
// which must never reach the wire (it would split or forge header lines).
bool has_control_byte(std::string_view value);

}  // namespace zyq::http
