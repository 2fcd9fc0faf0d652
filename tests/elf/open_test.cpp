// File object, opening, image kind and file header.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "support.h"

namespace elf_test {
namespace {

// Build still emits the null section's header, with e_shoff 52 and e_shnum 1. Cutting the image to
// 52 bytes removes that entry, so both fields are reset to keep the header from pointing past the
// end.
Bytes HeaderOnly(int encoding) {
  ImageBuilder b(encoding);
  Bytes image = b.WithoutNameTable().Build();
  image.resize(52);
  Put32(image, kEShoff, 0, encoding);
  Put16(image, kEShnum, 0, encoding);
  return image;
}

// Only the class byte differs from a 32-bit header, padded to the 64 bytes of an ELF64 header, so
// a refusal can come only from the class.
Bytes Elf64() {
  Bytes image = HeaderOnly(1);
  image[EI_CLASS] = ELFCLASS64;
  image.resize(64, 0);
  return image;
}

Bytes Archive() { return Bytes{0x7F, 'L', 'I', 'B', 0, 0, 0, 0}; }

// The three ways to construct an ELF: from a path, from a memory block, or attached to a stream
// that the caller owns.
enum class Via { kName, kMemory, kStream };

struct OpenCase {
  const char* label;
  Bytes bytes;
  Via via;
  int command;
  const char* cls;
  const char* text;
};

void PrintTo(const OpenCase& c, std::ostream* out) { *out << c.label; }

class OpenFailure : public ::testing::TestWithParam<OpenCase> {};

// The bytes go to a file for every case, though memory cases read them from the vector directly.
// Each object is a temporary inside Catch, so the error must come from the constructor itself.
TEST_P(OpenFailure, RaisesItsClassAndMessage) {
  const OpenCase& c = GetParam();
  const std::string path = ScratchPath(std::string("open_") + c.label);
  WriteFile(path, c.bytes);
  std::fstream stream(path, std::ios::in | std::ios::out | std::ios::binary);
  const Caught caught = Catch([&] {
    switch (c.via) {
      case Via::kName: ELF(path.c_str(), c.command); break;
      case Via::kMemory: ELF(c.bytes.data(), static_cast<std::uint32_t>(c.bytes.size()), c.command); break;
      case Via::kStream: ELF(&stream, path.c_str(), 0, c.command); break;
    }
  });
  ASSERT_TRUE(caught.thrown);
  EXPECT_EQ(caught.cls, c.cls);
  EXPECT_EQ(caught.text, c.text);
}

// Thirty bytes hold the whole identification but not the 52-byte header, so the type check passes
// and the header read fails.
Bytes TruncatedHeader() {
  Bytes image = HeaderOnly(1);
  image.resize(30);
  return image;
}

// The route decides the class of the error. Opening by name or from memory gives a plain
// ELF_ERROR, while an attached stream keeps the specific class: the same 64-bit image raises
// ELF_ERROR one way and ELF_ERROR_CLASS the other.
INSTANTIATE_TEST_SUITE_P(
    Hostile, OpenFailure,
    ::testing::Values(
        OpenCase{"empty_file", {}, Via::kName, 1, "ELF_ERROR", "Elf Error loadind file type bytes"},
        OpenCase{"three_bytes", {0x7F, 'E', 'L'}, Via::kName, 1, "ELF_ERROR", "Elf Error loadind file type bytes"},
        OpenCase{"three_bytes_memory", {0x7F, 'E', 'L'}, Via::kMemory, 1, "ELF_ERROR", "Elf Error loadind file type bytes"},
        OpenCase{"archive_by_name", Archive(), Via::kName, 1, "ELF_ERROR", "Elf error - not ELF file"},
        OpenCase{"archive_from_memory", Archive(), Via::kMemory, 1, "ELF_ERROR", "Elf error - not ELF file"},
        OpenCase{"archive_attached", Archive(), Via::kStream, 1, "ELF_ERROR_TYPE", "Elf error - unknown file type"},
        OpenCase{"not_elf", {'h', 'e', 'l', 'l', 'o'}, Via::kName, 1, "ELF_ERROR", "Elf error - unknown file type"},
        OpenCase{"elf64_by_name", Elf64(), Via::kName, 1, "ELF_ERROR", "Elf error - cannot read 64 bit class file"},
        OpenCase{"elf64_attached", Elf64(), Via::kStream, 1, "ELF_ERROR_CLASS", "Elf error - cannot read 64 bit class file"},
        OpenCase{"truncated_header", TruncatedHeader(), Via::kName, 2, "ELF_ERROR", "Elf error - error read elf header"},
        OpenCase{"truncated_header_attached", TruncatedHeader(), Via::kStream, 1, "ELF_ERROR_FILE", "Elf error - error read elf header"},
        OpenCase{"command_4", HeaderOnly(1), Via::kName, 4, "ELF_ERROR", "Elf error - Unknown file open command"},
        OpenCase{"memory_command_2", HeaderOnly(1), Via::kMemory, 2, "ELF_ERROR", "Elf error - Failed create stream for buffer"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Open, UnknownCommandKeepsTheClassUntilItLeavesTheConstructor) {
  // Inside, the failure is ELF_ERROR_UNKNOWN; the caller always sees a plain ELF_ERROR.
  try {
    ELF elf(ScratchPath("never").c_str(), 4);
    FAIL() << "no error";
  } catch (const ELF_ERROR& e) {
    EXPECT_EQ(ClassOf(e), "ELF_ERROR");
    EXPECT_STREQ(e.Part(0), "Elf error - Unknown file open command");
    // The message is a single part, and asking for a part beyond the last gives null.
    EXPECT_EQ(e.Part(1), nullptr);
  }
}

TEST(Open, MissingFileForUpdateNamesTheFileInTwoParts) {
  const std::string path = ScratchPath("does_not_exist.abs");
  try {
    ELF elf(path.c_str(), 2);
    FAIL() << "no error";
  } catch (const ELF_ERROR& e) {
    EXPECT_EQ(ClassOf(e), "ELF_ERROR");
    EXPECT_STREQ(e.Part(0), "Elf error - Could not open file ");
    // The path is a part of its own, so a handler can get at it without parsing the message;
    // streaming the error joins both parts.
    EXPECT_EQ(std::string(e.Part(1)), path);
    std::ostringstream rendered;
    rendered << e;
    EXPECT_EQ(rendered.str(), "Elf error - Could not open file " + path);
  }
}

TEST(Open, RefusedMemorySources) {
  const Bytes image = HeaderOnly(1);
  // A valid pointer with length 0 and a null pointer with a plausible length are refused alike.
  for (const auto& source : {std::pair<const void*, std::uint32_t>{image.data(), 0},
                             std::pair<const void*, std::uint32_t>{nullptr, 52}}) {
    const Caught c = Catch([&] { ELF elf(source.first, source.second, 1); });
    EXPECT_EQ(c.cls, "ELF_ERROR");
    EXPECT_EQ(c.text, "Elf error - Failed create stream for buffer");
  }
}

TEST(Open, FailedCallerStreamIsRefused) {
  std::stringstream stream;
  // The stream is already failed when it is handed over, so the constructor has to look at its
  // state and not only at its contents.
  stream.setstate(std::ios::failbit);
  const Caught c = Catch([&] { ELF elf(&stream, "s", 0, 1); });
  EXPECT_EQ(c.cls, "ELF_ERROR_FILE");
  EXPECT_EQ(c.text, "Elf error - error open file");
}

TEST(Open, AttachedStreamReadsFromTheBaseOffset) {
  Bytes image = HeaderOnly(1);
  Put32(image, kEEntry, 0x1234, 1);
  // The prefix is not an ELF header, so a read that ignored the base offset of 100 would not find
  // kind 1.
  std::string prefix(100, 'x');
  std::stringstream stream(prefix + std::string(image.begin(), image.end()),
                           std::ios::in | std::ios::out | std::ios::binary);
  ELF elf(&stream, "s", 100, 1);
  EXPECT_EQ(elf.Kind(), 1);
  EXPECT_EQ(elf.GetEhdr(1)->e_entry, 0x1234u);
}

TEST(Open, AttachedStreamInOtherModesIsNotChecked) {
  std::stringstream stream(std::string("garbage"), std::ios::in | std::ios::out | std::ios::binary);
  // With command 2 the constructor accepts these bytes, and Kind then answers 0 for an unknown
  // type. With command 1 an attached archive is refused at once, as the archive_attached case
  // shows.
  ELF elf(&stream, "s", 0, 2);
  EXPECT_EQ(elf.Kind(), 0);
}

struct HeaderCase {
  int encoding;
};

class HeaderByteOrder : public ::testing::TestWithParam<int> {};

TEST_P(HeaderByteOrder, FieldsArriveInHostOrder) {
  const int e = GetParam();
  Bytes image = HeaderOnly(e == 0 ? 1 : e);
  // Stores the raw value under test, so that 0 sits on fields written low byte first and 7 on
  // fields written high byte first.
  image[EI_DATA] = static_cast<std::uint8_t>(e);
  Put16(image, kEType, 2, e);
  Put16(image, kEMachine, 0xFA32, e);
  // Four different bytes make a wrong order visible: encoding 1 stores 44 33 22 11, encoding 2
  // stores 11 22 33 44, and both must read as 0x11223344.
  Put32(image, kEEntry, 0x11223344, e);
  Put32(image, kEFlags, 6, e);
  Put16(image, kEShstrndx, 0x0102, e);
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  const Elf32_Ehdr* h = elf.GetEhdr(1);
  EXPECT_EQ(h->e_type, 2);
  EXPECT_EQ(h->e_machine, 0xFA32);
  EXPECT_EQ(h->e_entry, 0x11223344u);
  EXPECT_EQ(h->e_flags, 6u);
  EXPECT_EQ(h->e_shstrndx, 0x0102);
  EXPECT_EQ(h->e_ident[EI_DATA], e);
  EXPECT_EQ(h, elf.GetEhdr(1)) << "the header is the object's own record";
}

// EI_DATA 0 reads like 1; every value above 1 reverses.
INSTANTIATE_TEST_SUITE_P(Encodings, HeaderByteOrder, ::testing::Values(0, 1, 2, 7));

TEST(Open, KindAndIdentComeFromTheHeader) {
  Bytes image = HeaderOnly(2);
  // A nonzero byte after the magic, class, data and version bytes lets the comparison notice a
  // copy that stops early.
  image[EI_OSABI] = 0x61;
  ELF elf(image.data(), static_cast<std::uint32_t>(image.size()), 1);
  EXPECT_EQ(elf.Kind(), 1);
  unsigned char ident[EI_NIDENT];
  EXPECT_EQ(elf.GetIdent(ident), ident);
  EXPECT_EQ(std::memcmp(ident, image.data(), EI_NIDENT), 0);
  // Given null, GetIdent allocates the array itself and the caller must release it with delete[];
  // given a buffer, it fills and returns that one.
  std::unique_ptr<unsigned char[]> owned(elf.GetIdent(nullptr));
  EXPECT_EQ(std::memcmp(owned.get(), image.data(), EI_NIDENT), 0);
}

TEST(Open, KindAndIdentFromAnUncheckedStream) {
  const Bytes archive = Archive();
  // The 8 + 20 = 28 bytes are enough for the 16 identification bytes but too few for a header.
  // GetEhdr still reports a file that is not ELF, so the kind is checked before the header is
  // read.
  std::stringstream stream(std::string(archive.begin(), archive.end()) + std::string(20, '\0'),
                           std::ios::in | std::ios::out | std::ios::binary);
  ELF elf(&stream, "s", 0, 2);
  EXPECT_EQ(elf.Kind(), 2);
  unsigned char ident[EI_NIDENT];
  elf.GetIdent(ident);
  EXPECT_EQ(ident[1], 'L');
  EXPECT_EQ(Catch([&] { elf.GetEhdr(1); }).text, "Elf error - not ELF file");

  // The literal is split because E is a hex digit and would otherwise be taken into the escape.
  // Two bytes are too few for the type check and for the identification, and each call raises its
  // own message.
  std::stringstream shorter(std::string("\x7F" "E"), std::ios::in | std::ios::out | std::ios::binary);
  ELF short_elf(&shorter, "s", 0, 2);
  const Caught kind = Catch([&] { short_elf.Kind(); });
  EXPECT_EQ(kind.cls, "ELF_ERROR_FILE");
  EXPECT_EQ(kind.text, "Elf Error loadind file type bytes");
  const Caught ident_error = Catch([&] { short_elf.GetIdent(ident); });
  EXPECT_EQ(ident_error.cls, "ELF_ERROR_FILE");
  EXPECT_EQ(ident_error.text, "Elf error reading file identification byte");
}

TEST(Open, FailedHeaderReadIsRetried) {
  // Four bytes are enough to be recognised as ELF, so the failure comes from the header read.
  std::stringstream stream(std::string("\x7F" "ELF", 4), std::ios::in | std::ios::out | std::ios::binary);
  ELF elf(&stream, "s", 0, 2);
  EXPECT_EQ(Catch([&] { elf.GetEhdr(1); }).text, "Elf error - error read elf header");
  const Bytes image = HeaderOnly(1);
  // The failed read left error bits in the stream, and with them set the seek and the write would
  // do nothing.
  stream.clear();
  stream.seekp(0);
  stream.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  // The same object succeeds once the bytes are there, so the earlier failure must not have been
  // remembered.
  EXPECT_EQ(elf.GetEhdr(1)->e_type, 2);
}

TEST(Create, HeaderExistsOnlyAfterNewEhdr) {
  ELF elf(ScratchPath("create_header.abs").c_str(), 3);
  const Caught before = Catch([&] { elf.GetEhdr(1); });
  EXPECT_EQ(before.cls, "ELF_ERROR_EHDR");
  EXPECT_EQ(before.text, "Elf error - Elf header not exist");
  // Sections and program headers are reached through the file header, so they raise the same class
  // while it is missing.
  EXPECT_EQ(Catch([&] { elf.GetSection(0); }).cls, "ELF_ERROR_EHDR");
  EXPECT_EQ(Catch([&] { elf.GetPhdr(); }).cls, "ELF_ERROR_EHDR");

  // A refused processor must not leave a header behind or block the valid call that follows.
  const Caught unknown = Catch([&] { elf.NewEhdr(0x13); });
  EXPECT_EQ(unknown.cls, "ELF_ERROR_EHDR");
  EXPECT_EQ(unknown.text, "Unknown target processor.\n");

  // The argument 0xFA33 is not stored as the machine: e_machine becomes 0xFA32 and the processor
  // code 3 goes into e_flags.
  Elf32_Ehdr* h = elf.NewEhdr(0xFA33);
  EXPECT_EQ(h->e_machine, 0xFA32);
  EXPECT_EQ(h->e_flags, 3u);
  EXPECT_EQ(h->e_ident[EI_CLASS], 1);
  EXPECT_EQ(h->e_ident[EI_DATA], 0);
  EXPECT_EQ(h->e_ident[EI_VERSION], 1);
  EXPECT_EQ(h->e_version, 1u);
  EXPECT_EQ(h->e_ehsize, 52);
  EXPECT_EQ(h->e_phentsize, 32);
  EXPECT_EQ(h->e_shentsize, 40);
  EXPECT_EQ(h->e_type, 0);
  // The fields are unsigned and widen to int before they are added, so a zero sum means that each
  // one is zero.
  EXPECT_EQ(h->e_phnum + h->e_shnum + h->e_shstrndx, 0);
  EXPECT_EQ(elf.GetEhdr(1), h);
  // A second call returns the existing record instead of allocating another, so pointers from the
  // first call stay usable.
  EXPECT_EQ(elf.NewEhdr(1), h);
}

struct ProcessorCase {
  std::uint16_t argument;
  std::uint32_t code;
};

class Processor : public ::testing::TestWithParam<ProcessorCase> {};

// A nonzero second argument to ProcessorCode overrides the derived code, while 0 asks for the
// derivation. The machine starts at 40 to show that SetProcessor replaces it, and GetProcessor
// must read back the code that was stored.
TEST_P(Processor, ArgumentGivesItsCode) {
  const ProcessorCase c = GetParam();
  EXPECT_EQ(ProcessorCode(c.argument, 0), c.code);
  EXPECT_EQ(ProcessorCode(c.argument, 9), 9u);
  Elf32_Ehdr h{};
  h.e_machine = 40;
  EXPECT_EQ(SetProcessor(&h, c.argument), 0xFA32);
  EXPECT_EQ(h.e_machine, 0xFA32);
  EXPECT_EQ(h.e_flags, c.code);
  EXPECT_EQ(GetProcessor(&h), c.code);
}

// Small arguments are their own code, and 0x11 and 0x12 drop the 0x10. The last two do not follow
// a subtraction: 0xFA32 gives 0 but 0xFA33 gives 3.
INSTANTIATE_TEST_SUITE_P(Table, Processor,
                         ::testing::Values(ProcessorCase{0, 0}, ProcessorCase{4, 4}, ProcessorCase{7, 7},
                                           ProcessorCase{0x11, 1}, ProcessorCase{0x12, 2},
                                           ProcessorCase{0xFA32, 0}, ProcessorCase{0xFA33, 3}));

TEST(Processor, UnknownArgumentsAndMachines) {
  // These values sit right beside accepted ones: 8 follows 7, 0x10 and 0x13 enclose 0x11 and 0x12,
  // and 0xFA31 and 0xFA34 enclose the last pair.
  for (std::uint16_t bad : {8, 0x10, 0x13, 0xFA31, 0xFA34}) {
    const Caught c = Catch([&] { ProcessorCode(bad, 0); });
    EXPECT_EQ(c.cls, "ELF_ERROR_EHDR") << bad;
    EXPECT_EQ(c.text, "Unknown target processor.\n");
  }
  EXPECT_EQ(ProcessorCode(0x13, 5), 5u) << "an override needs no known argument";
  Elf32_Ehdr arm{};
  arm.e_machine = 40;
  EXPECT_EQ(Catch([&] { GetProcessor(&arm); }).text, "Unknown target processor.\n");
}

TEST(Errors, PartsRenderWithoutSeparatorAndSurviveCopies) {
  ELF_ERROR_FILE original("Elf file ", "a.abs", " error");
  ELF_ERROR_FILE copy = original;
  std::ostringstream out;
  out << copy;
  EXPECT_EQ(out.str(), "Elf file a.abs error");
  EXPECT_STREQ(copy.Part(1), "a.abs");
  EXPECT_EQ(copy.Part(3), nullptr);
  EXPECT_STREQ(copy.what(), "Elf file a.abs error");
  // Through a reference to the base, ClassOf still has to report the class of the actual object.
  const ELF_ERROR& base = copy;
  EXPECT_EQ(ClassOf(base), "ELF_ERROR_FILE");
}

TEST(Errors, PartsOutliveTheObjectThatRaisedThem) {
  std::string name = ScratchPath("missing_for_lifetime.abs");
  ELF_ERROR kept("placeholder");
  try {
    ELF elf(name.c_str(), 1);
  } catch (const ELF_ERROR& e) {
    // Assigning to a plain ELF_ERROR keeps only the base part, so the message parts have to live
    // there.
    kept = e;
  }
  // Overwrites the caller's characters at the same length. An error that had kept a pointer to the
  // path would now show a row of z instead of the file name.
  name.assign(name.size(), 'z');
  EXPECT_NE(std::string(kept.Part(1)).find("missing_for_lifetime.abs"), std::string::npos);
}

TEST(Lifetime, DestroyingAnUpdatedObjectWritesNothing) {
  ImageBuilder b;
  b.Add(SectionSpec{".data", 1, {1, 2, 3, 4}, 0x100, 4});
  const Bytes image = b.Build();
  const std::string path = ScratchPath("untouched.abs");
  WriteFile(path, image);
  {
    // Changes the file header, a section header and section data, but never calls Update. The
    // scope ends before the file is compared, so a write from the destructor would show up as a
    // difference.
    ELF elf(path.c_str(), 2);
    elf.GetEhdr(1)->e_entry = 0xDEAD;
    elf.GetSection(1)->Header().sh_addr = 0xBEEF;
    static_cast<unsigned char*>(elf.GetSection(1)->GetData()->Buffer())[0] = 0x77;
  }
  EXPECT_EQ(ReadFile(path), image);
}

}  // namespace
}  // namespace elf_test
