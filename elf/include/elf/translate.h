// Byte-order translation helpers shared by the whole library. The kernel
// itself is ELF::ToM (elf/file.h).
#ifndef TK_ELF_TRANSLATE_H
#define TK_ELF_TRANSLATE_H

#include <cstdint>

// count x the record size of the data type; 0 for a version above 1.
// Version 1 also sets the working version. Throws ELF_ERROR_TYPE for a type
// outside 1..15.
std::uint64_t FileSize(unsigned type, std::uint32_t count, std::uint32_t version);

// 0 -> 1 (the supported version); above 1 -> 0; 1 -> sets the working version
// and returns the one it had (1 when unset).
std::uint32_t Version(std::uint32_t version);

// Store the 16-bit (32-bit) value at *value into the bytes at *bytes, most
// significant byte first when encoding > 1, else least significant first, and
// advance both cursors.
void PutHalf(unsigned char*& bytes, const std::uint16_t*& value, unsigned encoding);
void PutWord(unsigned char*& bytes, const std::uint32_t*& value, unsigned encoding);

// Size in bytes of one record of the data type (type 1..15), 0 otherwise.
std::uint32_t RecordSize(unsigned type) noexcept;

#endif
