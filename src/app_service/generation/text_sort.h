#pragma once
// Byte-order sorting of many texts that share long prefixes (generated expressions):
// a multikey quicksort compares each shared prefix once instead of in every comparison.

#include <string_view>
#include <vector>

namespace zyq {

// Sorts in ascending byte order (as std::string's operator<) and removes repeats. The
// views keep pointing at the caller's storage.
void sort_unique_texts(std::vector<std::string_view>& texts);

}  // namespace zyq
