#include "host/text.h"

namespace host {

std::string upper_trimmed(std::string_view text) {
  std::string result{trim_right(text)};
  for (char& c : result) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return result;
}

}  // namespace host
