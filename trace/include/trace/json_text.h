// Text written as the inside of a JSON string: quotes and backslashes
// escaped, control characters as \u00XX, UTF-8 as it is.
#pragma once

#include <string>
#include <string_view>

namespace tk::trace {

void AppendJsonText(std::string& out, std::string_view text);

}  // namespace tk::trace
