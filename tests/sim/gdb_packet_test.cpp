// The framing of gdb's remote protocol: what the reader makes of the bytes
// of a connection, however they are cut, and what the writer sends.
#include "debug/gdb_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tk::sim::debug {
namespace {

using Kind = PacketEvent::Kind;

// Bytes as a connection brings them and the events a reader must give for them, in order. The
// table hands `what` to gtest as the test's name, so it may hold only letters, digits and
// underscores and must differ from row to row.
struct ReadCase {
  const char* what;
  std::string bytes;
  std::vector<PacketEvent> events;
};

// Frames a body that is already escaped, since the sum is taken over the bytes as sent. The high
// four bits pick the first digit and the low four the second: "g" is 0x67, so Checked("g") is
// "$g#67".
std::string Checked(const std::string& body) {
  static const char* digits = "0123456789abcdef";
  const std::uint8_t sum = Checksum(body);
  return "$" + body + "#" + digits[sum >> 4] + digits[sum & 15];
}

class PacketReading : public ::testing::TestWithParam<ReadCase> {};

// The size assertion returns from this helper before the loop could index past the end of `want`;
// the calling test still goes on.
void ExpectEvents(const std::vector<PacketEvent>& got, const std::vector<PacketEvent>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].kind, want[i].kind) << "event " << i;
    EXPECT_EQ(got[i].payload, want[i].payload) << "event " << i;
  }
}

TEST_P(PacketReading, GivesTheseEventsWholeAndByteByByte) {
  const ReadCase& c = GetParam();
  {
    // The table's two length rows lean on this limit of 64: a body of 64 bytes is taken, one of
    // 100 gives Overlong.
    PacketReader reader(64);
    std::vector<PacketEvent> events;
    reader.Feed(c.bytes, events);
    ExpectEvents(events, c.events);
  }
  // The second pass starts with a fresh reader, which has to keep a half-read packet from one call
  // of Feed to the next.
  PacketReader reader(64);
  std::vector<PacketEvent> events;
  for (const char byte : c.bytes) reader.Feed(std::string_view(&byte, 1), events);
  ExpectEvents(events, c.events);
}

// An escape is '}' and then the byte xored with 0x20, so 0x03 after a brace reads as '#' and ']'
// as '}'. A '$' inside a packet drops the unfinished one without an event, and a '#' ends the
// packet even right after '}'.
INSTANTIATE_TEST_SUITE_P(
    Table, PacketReading,
    ::testing::Values(
        ReadCase{"a_packet", "$g#67", {{Kind::Packet, "g"}}},
        ReadCase{"upper_case_checksum", "$qC#B4", {{Kind::Packet, "qC"}}},
        ReadCase{"an_empty_packet", "$#00", {{Kind::Packet, ""}}},
        ReadCase{"acks_around_a_packet", "+" + Checked("m0,4") + "-", {{Kind::Ack, ""}, {Kind::Packet, "m0,4"}, {Kind::Nack, ""}}},
        ReadCase{"the_checksum_of_the_escaped_bytes", Checked("X0,1:}]"), {{Kind::Packet, std::string("X0,1:") + '}'}}},
        ReadCase{"every_escaped_byte", Checked("}\x03}\x04}]}\x0a"), {{Kind::Packet, "#$}*"}}},
        ReadCase{"a_wrong_checksum", "$g#00", {{Kind::BadChecksum, ""}}},
        ReadCase{"a_checksum_that_is_no_hex", "$g#zz", {{Kind::BadChecksum, ""}}},
        ReadCase{"an_interrupt_between_packets", "\x03" + Checked("?"), {{Kind::Interrupt, ""}, {Kind::Packet, "?"}}},
        ReadCase{"an_interrupt_byte_inside_a_packet_is_data", Checked(std::string("X0,1:") + '\x03'),
                 {{Kind::Packet, std::string("X0,1:") + '\x03'}}},
        ReadCase{"noise_between_packets", "xyz\r\n" + Checked("s"), {{Kind::Packet, "s"}}},
        ReadCase{"a_packet_cut_off_by_the_next", "$m0,4" + Checked("g"), {{Kind::Packet, "g"}}},
        ReadCase{"an_escape_cut_short", "$ab}#" + std::string("00"), {{Kind::BadChecksum, ""}}},
        ReadCase{"a_packet_longer_than_taken", Checked(std::string(100, 'a')) + Checked("c"),
                 {{Kind::Overlong, ""}, {Kind::Packet, "c"}}},
        ReadCase{"a_packet_of_the_longest_taken", Checked(std::string(64, 'b')), {{Kind::Packet, std::string(64, 'b')}}},
        ReadCase{"an_unfinished_packet_gives_nothing_yet", "$m0,4#6", {}}),
    [](const auto& info) { return info.param.what; });

struct FrameCase {
  const char* what;
  std::string payload;
  std::string framed;
};

class PacketFraming : public ::testing::TestWithParam<FrameCase> {};

TEST_P(PacketFraming, EscapesAndSumsWhatItSends) {
  const FrameCase& c = GetParam();
  EXPECT_EQ(FramePacket(c.payload), c.framed);
  // What is sent reads back as the payload.
  PacketReader reader(256);
  std::vector<PacketEvent> events;
  reader.Feed(c.framed, events);
  // Asserted, not expected: the lines below index the first event.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, Kind::Packet);
  EXPECT_EQ(events[0].payload, c.payload);
}

// In the row for a hash the literal is split after \x03, since b is a hex digit and would be drawn
// into the escape. Its sum is 0x61 + 0x7d + 0x03 + 0x62 = 0x143, of which the low byte, 43, is
// sent.
INSTANTIATE_TEST_SUITE_P(Table, PacketFraming,
                         ::testing::Values(FrameCase{"ok", "OK", "$OK#9a"}, FrameCase{"empty", "", "$#00"},
                                           FrameCase{"a_hash", "a#b", "$a}\x03" "b#43"},
                                           FrameCase{"a_dollar", "$", "$}\x04#81"},
                                           FrameCase{"a_brace", "}", "$}]#da"},
                                           // '*' would start a run length: never sent bare.
                                           FrameCase{"an_asterisk", "0*", "$0}\x0a#b7"}),
                         [](const auto& info) { return info.param.what; });

TEST(HexText, ReadsOnlyWholeHexBytesAndNumbers) {
  EXPECT_EQ(ToHex("\x01\xAB"), "01ab");
  EXPECT_EQ(FromHex("01aB").value(), (std::vector<std::uint8_t>{0x01, 0xAB}));
  // Three digits are a byte and a half, so the text is refused whole.
  EXPECT_FALSE(FromHex("abc"));
  EXPECT_FALSE(FromHex("zz"));
  EXPECT_EQ(ParseHexNumber("1f").value(), 0x1Fu);
  EXPECT_FALSE(ParseHexNumber(""));
  EXPECT_FALSE(ParseHexNumber("-1"));
  EXPECT_FALSE(ParseHexNumber("0x10"));
  EXPECT_FALSE(ParseHexNumber("12345678123456781"));  // beyond 64 bits
  // The low byte comes first, as a little-endian core holds the word in memory.
  EXPECT_EQ(WordHex(0x12345678), "78563412");
}

}  // namespace
}  // namespace tk::sim::debug
