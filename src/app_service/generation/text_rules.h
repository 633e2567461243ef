#pragma once
// Text rules shared by the generators and pool builders. Case mapping is ASCII-only on
// purpose: SQLite's built-in UPPER() maps only ASCII letters, and values bound against it
// must be mapped the same way or the two sides disagree.

#include <string>
#include <string_view>

#include "base/white_space.h"

namespace zyq {

std::string ascii_upper(std::string_view text);
std::string ascii_lower(std::string_view text);

// `text` with every occurrence of `placeholder` replaced by `value`.
std::string replace_all(std::string_view text, std::string_view placeholder, std::string_view value);

// Fills the first "{}" of a progress or failure text.
std::string fill_placeholder(std::string_view text, std::string_view value);

}  // namespace zyq
