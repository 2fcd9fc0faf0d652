// Pool allocation and the counted strings and formatting the driver uses.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "kernel_state.h"

using tk::kernel::detail::GlobalCounters;

PVOID ExAllocatePoolWithTag(POOL_TYPE type, SIZE_T bytes, ULONG /*tag*/) {
  // Paged memory may fault when touched, which is not allowed at DISPATCH_LEVEL, hence the lower
  // limit for it.
  tk::kernel::detail::RequireIrqlAtMost(type == PagedPool ? APC_LEVEL : DISPATCH_LEVEL,
                                        "ExAllocatePoolWithTag");
  // A request for 0 bytes still gets a block of its own, so null means only that memory ran out.
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (block == nullptr) return nullptr;
  // Pool is not zeroed: a pattern shows reliance on it.
  std::memset(block, 0xCD, bytes);
  GlobalCounters().poolBlocks++;
  return block;
}

void ExFreePoolWithTag(PVOID block, ULONG /*tag*/) { ExFreePool(block); }

void ExFreePool(PVOID block) {
  // Returns before the counter is lowered, so that poolBlocks still matches the blocks handed out.
  if (block == nullptr) {
    tk::kernel::ReportViolation("ExFreePool of a null block");
    return;
  }
  tk::kernel::detail::RequireIrqlAtMost(DISPATCH_LEVEL, "ExFreePool");
  std::free(block);
  GlobalCounters().poolBlocks--;
}

// Copies no characters: the string points at `source`, which must outlive it. Lengths are in
// bytes, and only MaximumLength counts the terminator: "abc" gives Length 6 and MaximumLength 8. A
// null source gives an empty string with a null buffer.
void RtlInitUnicodeString(PUNICODE_STRING destination, PCWSTR source) {
  destination->Buffer = const_cast<PWSTR>(source);
  if (source == nullptr) {
    destination->Length = destination->MaximumLength = 0;
    return;
  }
  SIZE_T length = 0;
  while (source[length] != 0) ++length;
  destination->Length = static_cast<USHORT>(length * sizeof(WCHAR));
  destination->MaximumLength = static_cast<USHORT>((length + 1) * sizeof(WCHAR));
}

NTSTATUS RtlStringCchPrintfW(PWSTR dest, SIZE_T cchDest, PCWSTR format, ...) {
  if (dest == nullptr || cchDest == 0 || format == nullptr) return STATUS_INVALID_PARAMETER;
  // The formats used are plain ASCII: format narrow, then widen.
  std::string narrowFormat;
  for (PCWSTR p = format; *p != 0; ++p) {
    // A character outside ASCII is refused before `dest` is touched.
    if (*p > 0x7F) return STATUS_INVALID_PARAMETER;
    narrowFormat.push_back(static_cast<char>(*p));
  }
  std::vector<char> narrow(cchDest);
  va_list args;
  va_start(args, format);
  // The arguments follow the narrow rules, so %s takes a char string. The result is the full
  // length without the terminator, even when the text was cut.
  int needed = std::vsnprintf(narrow.data(), cchDest, narrowFormat.c_str(), args);
  va_end(args);
  if (needed < 0) {
    dest[0] = 0;
    return STATUS_INVALID_PARAMETER;
  }
  // With cchDest 8, a text of 5 is copied whole and succeeds; a text of 8 is cut to 7, ended at
  // dest[7] and reported as an overflow.
  SIZE_T written = static_cast<SIZE_T>(needed) < cchDest ? static_cast<SIZE_T>(needed) : cchDest - 1;
  for (SIZE_T i = 0; i < written; ++i) dest[i] = static_cast<WCHAR>(static_cast<unsigned char>(narrow[i]));
  dest[written] = 0;
  return static_cast<SIZE_T>(needed) < cchDest ? STATUS_SUCCESS : STATUS_BUFFER_OVERFLOW;
}

// The terminator must lie within the first cchMax characters: "abc" fails with cchMax 3 and gives
// 3 with cchMax 4. On failure `length` is not written.
NTSTATUS RtlStringCchLengthW(PCWSTR text, SIZE_T cchMax, SIZE_T* length) {
  if (text == nullptr) return STATUS_INVALID_PARAMETER;
  for (SIZE_T i = 0; i < cchMax; ++i) {
    if (text[i] == 0) {
      if (length != nullptr) *length = i;
      return STATUS_SUCCESS;
    }
  }
  return STATUS_INVALID_PARAMETER;
}

LONG InterlockedIncrement(LONG volatile* addend) {
  return __atomic_add_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

LONG InterlockedDecrement(LONG volatile* addend) {
  return __atomic_sub_fetch(addend, 1, __ATOMIC_SEQ_CST);
}

namespace tk::kernel::detail {

std::u16string ToU16(std::string_view text) {
  std::u16string wide;
  // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would widen it
  // to 0xFFE9.
  for (char c : text) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
  return wide;
}

std::string ToNarrow(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) narrow.push_back(c < 0x80 ? static_cast<char>(c) : '?');
  return narrow;
}

std::u16string FromUnicodeString(const UNICODE_STRING* text) {
  if (text == nullptr || text->Buffer == nullptr) return {};
  // The length is counted in bytes and no terminator is needed, so the text is cut by Length
  // alone.
  return std::u16string(text->Buffer, text->Length / sizeof(WCHAR));
}

}  // namespace tk::kernel::detail
