// Opens an ELF image from memory and walks everything a reader can reach:
// header, sections by index and in order, names, data, strings and segments;
// then lays the image out and, when it stays small, rewrites it through a
// memory stream and reads the result back. Every failure must be an
// ELF_ERROR; the sanitizers catch everything else.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "elf/tk_elf.h"

namespace {

volatile std::uint32_t sink;

void Touch(const void* memory, std::uint32_t size) {
  if (memory == nullptr || size == 0) return;
  const auto* bytes = static_cast<const unsigned char*>(memory);
  sink = sink + bytes[0] + bytes[size - 1];
}

void TouchName(const char* name) {
  if (name != nullptr) sink = sink + static_cast<std::uint32_t>(std::strlen(name));
}

void WalkSection(ELF& elf, ELF_SECTION* section) {
  try {
    TouchName(section->GetName());
  } catch (const ELF_ERROR&) {
  }
  if (section->Index() == 0) return;
  try {
    for (ELF_DATA* d = section->GetData(); d != nullptr; d = section->GetData(d)) {
      Touch(d->Buffer(), d->Buffer() != nullptr ? d->Size() : 0);
    }
  } catch (const ELF_ERROR&) {
  }
  if (section->Header().sh_type == SHT_STRTAB) {
    try {
      TouchName(elf.GetString(section->Index(), section->Header().sh_size / 2));
    } catch (const ELF_ERROR&) {
    }
  }
}

void Walk(ELF& elf, std::uint32_t image_size) {
  const Elf32_Ehdr* h = elf.GetEhdr(1);
  unsigned char ident[EI_NIDENT];
  elf.GetIdent(ident);
  sink = sink + static_cast<std::uint32_t>(elf.Kind());
  try {
    for (std::uint32_t i = 0; i < h->e_shnum; ++i) WalkSection(elf, elf.GetSection(i));
  } catch (const ELF_ERROR&) {
  }
  try {
    for (ELF_SECTION* s = elf.NextSection(nullptr); s != nullptr; s = elf.NextSection(s)) {
      sink = sink + s->Header().sh_addr;
    }
  } catch (const ELF_ERROR&) {
  }
  try {
    if (h->e_phnum != 0) {
      const Elf32_Phdr* table = elf.GetPhdr();
      for (std::uint32_t i = 0; i < h->e_phnum; ++i) {
        const Elf32_Phdr& p = table[i];
        // The caller sizes the buffer; keep it to what the image can hold.
        const std::uint32_t need = p.p_memsz > p.p_filesz ? p.p_memsz : p.p_filesz;
        if (need > image_size) continue;
        std::vector<unsigned char> buffer(need);
        try {
          elf.LoadSegment(&p, buffer.data(), false);
        } catch (const ELF_ERROR&) {
        }
      }
    }
  } catch (const ELF_ERROR&) {
  }
}

void Rewrite(const std::uint8_t* data, std::uint32_t size) {
  std::stringstream stream(std::string(reinterpret_cast<const char*>(data), size),
                           std::ios::in | std::ios::out | std::ios::binary);
  ELF elf(&stream, "image", 0, elf_cmd::kUpdate);
  const std::uint32_t laid_out = elf.Update(elf_cmd::kLayOut);
  // Alignments may legally ask for gigabytes of fill; only rewrite images
  // that stay small.
  if (laid_out > 4 * size + 65536) return;
  const std::uint32_t written = elf.Update(elf_cmd::kWrite);
  const std::string image = stream.str();
  if (written == 0 || image.size() < written) __builtin_trap();
  ELF again(image.data(), written, elf_cmd::kRead);
  Walk(again, written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0 || size > 0xFFFFFFFFu) return 0;
  const auto image_size = static_cast<std::uint32_t>(size);
  try {
    ELF elf(data, image_size, elf_cmd::kRead);
    Walk(elf, image_size);
    try {
      elf.Update(elf_cmd::kLayOut);
    } catch (const ELF_ERROR&) {
    }
  } catch (const ELF_ERROR&) {
  }
  try {
    Rewrite(data, image_size);
  } catch (const ELF_ERROR&) {
  }
  return 0;
}
