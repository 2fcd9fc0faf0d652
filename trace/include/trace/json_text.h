// Text written as the inside of a JSON string: quotes and backslashes
// escaped, control characters as \u00XX, valid UTF-8 as it is.
//
// A byte that is not part of valid UTF-8 (a file name is any bytes on the
// host) is written as \u00XX of the byte, so that every JSON reader accepts
// the text and reads that byte as the character U+00XX. Valid UTF-8 is never
// escaped, so in the files we write \u0080 to \u00ff stand only for such
// bytes, and our own reader (json_reader.h) gives the byte back: a program
// path read back from a trace opens the same file.
#pragma once

#include <string>
#include <string_view>

namespace tk::trace {

void AppendJsonText(std::string& out, std::string_view text);

// The length of the valid UTF-8 sequence that begins `text` (1 to 4), or 0
// when its first byte begins none (overlong forms, surrogates and code
// points past U+10FFFF are not valid).
std::size_t Utf8SequenceLength(std::string_view text);

}  // namespace tk::trace
