// Request header checks and registry payload decoding of the device protocol.
#include "platform/device_protocol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace tk::platform::protocol {
namespace {

// The transfer limit handed to CheckRequest. It bounds reads and writes; control and registry
// requests have constants of their own.
constexpr std::uint32_t kLimit = 1 << 20;

// Sets the opcode alone. The other fields keep their defaults, which must already form a valid
// request, since the plain create case expects success.
RequestHeader Request(Opcode opcode) {
  RequestHeader header;
  header.opcode = static_cast<std::uint16_t>(opcode);
  return header;
}

struct CheckCase {
  const char* what;
  Endpoint endpoint;
  // A function and not a finished header, so that each header is built inside the test that checks
  // it.
  std::function<RequestHeader()> make;
  NtStatus status;
  friend void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.what; }
};

class CheckRequestTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(CheckRequestTest, AcceptsWellFormedAndRefusesTheRest) {
  EXPECT_EQ(CheckRequest(GetParam().make(), GetParam().endpoint, kLimit).status, GetParam().status)
      << GetParam().what;
}

// Starts from a well-formed header and lets the caller spoil or stretch it, so that a refusal can
// be put down to that one change.
RequestHeader With(Opcode opcode, std::function<void(RequestHeader&)> change) {
  RequestHeader header = Request(opcode);
  change(header);
  return header;
}

// The limits are tested at the last accepted value and one above it. A read is bounded by length,
// the bytes it asks for, and a write by payload_length, the bytes it brings. Wrong sizes give
// kStatusInvalidParameter; an unknown opcode, a wrong magic or an opcode sent to the other
// endpoint gives kStatusInvalidDeviceRequest.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckRequestTest,
    ::testing::Values(
        CheckCase{"create", Endpoint::kDevice, [] { return Request(Opcode::kCreate); }, kStatusSuccess},
        CheckCase{"read at the limit", Endpoint::kDevice,
                  [] { return With(Opcode::kRead, [](auto& h) { h.length = kLimit; }); }, kStatusSuccess},
        CheckCase{"read over the limit", Endpoint::kDevice,
                  [] { return With(Opcode::kRead, [](auto& h) { h.length = kLimit + 1; }); }, kStatusInvalidParameter},
        CheckCase{"write at the limit", Endpoint::kDevice,
                  [] { return With(Opcode::kWrite, [](auto& h) { h.payload_length = kLimit; }); }, kStatusSuccess},
        CheckCase{"write over the limit", Endpoint::kDevice,
                  [] { return With(Opcode::kWrite, [](auto& h) { h.payload_length = kLimit + 1; }); },
                  kStatusInvalidParameter},
        CheckCase{"close with payload", Endpoint::kDevice,
                  [] { return With(Opcode::kClose, [](auto& h) { h.payload_length = 1; }); }, kStatusInvalidParameter},
        CheckCase{"control at the limits", Endpoint::kDevice,
                  [] {
                    // Input and output are each at their full limit at once, so the limit is not
                    // on their sum.
                    return With(Opcode::kDeviceControl, [](auto& h) {
                      h.payload_length = kMaxControlBuffer;
                      h.length = kMaxControlBuffer;
                    });
                  },
                  kStatusSuccess},
        CheckCase{"control input over the limit", Endpoint::kDevice,
                  [] { return With(Opcode::kDeviceControl, [](auto& h) { h.payload_length = kMaxControlBuffer + 1; }); },
                  kStatusInvalidParameter},
        CheckCase{"opcode 0", Endpoint::kDevice, [] { return Request(static_cast<Opcode>(0)); },
                  kStatusInvalidDeviceRequest},
        CheckCase{"bad magic", Endpoint::kDevice,
                  [] { return With(Opcode::kCreate, [](auto& h) { h.magic = kReplyMagic; }); },
                  kStatusInvalidDeviceRequest},
        CheckCase{"device opcode on the registry", Endpoint::kRegistry, [] { return Request(Opcode::kRead); },
                  kStatusInvalidDeviceRequest},
        CheckCase{"registry request", Endpoint::kRegistry,
                  [] { return With(Opcode::kPresentDevices, [](auto& h) { h.payload_length = 16; }); },
                  kStatusSuccess},
        CheckCase{"registry payload over the limit", Endpoint::kRegistry,
                  [] {
                    return With(Opcode::kQueryDeviceValue, [](auto& h) { h.payload_length = kMaxRegistryPayload + 1; });
                  },
                  kStatusInvalidParameter}));

// The last argument is the room the caller has: a payload of 4 fits in 4 but not in 3. A reply
// that fails in any of these points does not belong to the request, and its payload must not be
// read into the caller's buffer.
TEST(ReplyMatches, RequiresTheRequestsOpcodeSequenceAndRoom) {
  ReplyHeader reply;
  reply.opcode = static_cast<std::uint16_t>(Opcode::kRead);
  reply.sequence = 5;
  reply.payload_length = 4;
  EXPECT_TRUE(ReplyMatches(reply, Opcode::kRead, 5, 4));
  EXPECT_FALSE(ReplyMatches(reply, Opcode::kRead, 5, 3));
  EXPECT_FALSE(ReplyMatches(reply, Opcode::kRead, 6, 4));
  EXPECT_FALSE(ReplyMatches(reply, Opcode::kWrite, 5, 4));
  // All other fields match here, so it is the magic alone that has a request refused as a reply.
  reply.magic = kRequestMagic;
  EXPECT_FALSE(ReplyMatches(reply, Opcode::kRead, 5, 4));
}

TEST(RegistryPayloads, RoundTrip) {
  // "A\\0" is the three characters A, backslash and 0, not a string with a NUL in it. The second
  // device has no identifiers, which checks that an empty inner list keeps its place.
  std::vector<DeviceInfo> devices = {{"A\\0", {"PCI\\VEN_5A3E&DEV_0001", "second"}}, {"B", {}}};
  std::vector<DeviceInfo> devices_back;
  ASSERT_TRUE(DecodeDeviceList(EncodeDeviceList(devices), devices_back));
  EXPECT_EQ(devices_back, devices);

  std::vector<ClassGuid> guids = {ClassGuid{{1, 2, 3}}, ClassGuid{{9}}};
  std::vector<ClassGuid> guids_back;
  ASSERT_TRUE(DecodeGuidList(EncodeGuidList(guids), guids_back));
  EXPECT_EQ(guids_back, guids);

  RegistryValue value{kRegDword, {7, 0, 0, 0}};
  RegistryValue value_back;
  ASSERT_TRUE(DecodeValue(EncodeValue(value), value_back));
  EXPECT_EQ(value_back, value);

  std::string instance;
  std::string name;
  ASSERT_TRUE(DecodeValueQuery(EncodeValueQuery("dev", "Board_number"), instance, name));
  EXPECT_EQ(instance, "dev");
  EXPECT_EQ(name, "Board_number");
}

// Gives the four bytes in the host's order, so on a little-endian machine U32(2) is 2, 0, 0, 0.
// The tests use it to write counts and lengths that the encoders would not produce.
std::vector<std::uint8_t> U32(std::uint32_t value) {
  std::vector<std::uint8_t> bytes(4);
  std::memcpy(bytes.data(), &value, 4);
  return bytes;
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

struct BadPayload {
  const char* what;
  std::vector<std::uint8_t> bytes;
  friend void PrintTo(const BadPayload& c, std::ostream* os) { *os << c.what; }
};

class BadDeviceListTest : public ::testing::TestWithParam<BadPayload> {};

// The list starts with one entry because a decoder that fills the output while it reads would have
// changed it by the time it meets the fault. Callers may keep using their old list after a
// refusal.
TEST_P(BadDeviceListTest, IsRefusedAndLeavesTheOutputAlone) {
  std::vector<DeviceInfo> devices = {{"kept", {}}};
  EXPECT_FALSE(DecodeDeviceList(GetParam().bytes, devices)) << GetParam().what;
  EXPECT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0].instance_id, "kept");
}

// A device list is a count, then for each device its name and a count of identifiers. Each row
// breaks one rule: in the third a count of 2 is followed by one device, and in the fifth a string
// claims 100 bytes where two are left. A count such as 0xFFFFFFFF must be refused before it is
// used to reserve memory, and the last row shows that the payload has to be used up exactly.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadDeviceListTest,
    ::testing::Values(
        BadPayload{"empty", {}}, BadPayload{"count cut short", {1, 0}},
        BadPayload{"count larger than the items", Join({U32(2), EncodeString("a"), U32(0)})},
        BadPayload{"count over the limit", Join({U32(kMaxRegistryCount + 1)})},
        BadPayload{"string longer than the payload", Join({U32(1), U32(100), {'a', 'b'}})},
        BadPayload{"string over the limit", Join({U32(1), U32(kMaxRegistryString + 1)})},
        BadPayload{"identifier count over the limit", Join({U32(1), EncodeString("a"), U32(0xFFFFFFFF)})},
        BadPayload{"a byte left over", Join({U32(1), EncodeString("a"), U32(0), {0}})}));

// A value is its type, its length and then the bytes, and the length must match what follows: 8
// with four bytes present is too long, and 0 with one byte present leaves a byte over. A length of
// 0xFFFFFFFF would wrap if it were added to an offset in 32 bits.
TEST(RegistryPayloads, MalformedValuesAndQueriesAreRefused) {
  RegistryValue value;
  EXPECT_FALSE(DecodeValue(Join({U32(kRegDword), U32(8), {1, 2, 3, 4}}), value));
  EXPECT_FALSE(DecodeValue(Join({U32(kRegDword), U32(0xFFFFFFFF)}), value));
  EXPECT_FALSE(DecodeValue(Join({U32(kRegDword), U32(0), {9}}), value));
  std::string a;
  std::string b;
  // A query is two strings, so one well-formed string alone is not enough.
  EXPECT_FALSE(DecodeValueQuery(EncodeString("only one"), a, b));
  ClassGuid guid;
  // The class identifier takes exactly 16 bytes, and one less or one more is refused.
  EXPECT_FALSE(DecodeGuid(std::vector<std::uint8_t>(15), guid));
  EXPECT_FALSE(DecodeGuid(std::vector<std::uint8_t>(17), guid));
}

}  // namespace
}  // namespace tk::platform::protocol
