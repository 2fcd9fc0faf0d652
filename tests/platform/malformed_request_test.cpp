// Requests that do not follow the protocol, sent on raw sockets: each gets an
// error reply (or the connection closes) and the server goes on serving.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "socket_io.h"
#include "platform/device_file.h"
#include "platform/device_protocol.h"
#include "test_support.h"

namespace tk::platform::test {
namespace {

using namespace std::chrono_literals;
using protocol::Opcode;
using protocol::ReplyHeader;
using protocol::RequestHeader;

// At 1 MiB this is low enough that a request of 4 bytes more, 1048580, still passes the client's
// own check and is refused by the server.
constexpr std::uint32_t kServerMaxTransfer = 1 << 20;

// Each test runs its own server in its own temporary directory. The tests send hand-built headers
// through Connect and Exchange, and ExpectServerStillServes then uses the regular client to show
// that the damage stayed within one connection.
class MalformedRequestTest : public ::testing::Test {
 protected:
  // The limit is set before Start, so it holds from the first connection. Start and PublishDevice
  // give a value that tests true on failure, hence ASSERT_FALSE.
  void SetUp() override {
    server_.SetMaxTransfer(kServerMaxTransfer);
    ASSERT_FALSE(server_.Start(dir_.Directory()));
    ASSERT_FALSE(server_.PublishDevice("tk40912pci00", &device_));
  }

  // The entry names a socket file in the server's directory: the device by default, or "registry".
  // A failed connect shows as an empty descriptor, which callers check, because ASSERT macros
  // cannot be used in a function that returns a value.
  detail::UniqueFd Connect(const char* entry = "tk40912pci00") {
    detail::UniqueFd fd(detail::ConnectUnix(dir_.path() + "/" + entry));
    timeval limit{10, 0};  // a server that fails to answer ends the test
    ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
  }

  // Fields other than the opcode and sequence keep the defaults of RequestHeader, so the result is
  // well formed until a test changes it. The fixed sequence 7 lets a test see that the reply
  // echoes it.
  static RequestHeader Header(Opcode opcode) {
    RequestHeader header;
    header.opcode = static_cast<std::uint16_t>(opcode);
    header.sequence = 7;
    return header;
  }

  // Sends raw bytes; returns the reply header, or nullopt if the connection
  // closed without one.
  static std::optional<ReplyHeader> Exchange(int fd, const void* bytes, std::size_t size) {
    if (!detail::SendAll(fd, bytes, size)) return std::nullopt;
    ReplyHeader reply;
    // Only the header is read. A reply payload would stay in the stream and be taken for the start
    // of the next reply, so this suits requests whose replies carry none.
    if (!detail::ReceiveAll(fd, &reply, sizeof reply)) return std::nullopt;
    return reply;
  }

  // recv gives 0 only at end of stream. A time-out gives -1 and an unexpected extra reply byte
  // gives 1, so neither counts as a close.
  static bool ClosedByServer(int fd) {
    char byte;
    return ::recv(fd, &byte, 1, 0) == 0;
  }

  // It opens a new connection, since the one under test may be closed or unusable by now.
  void ExpectServerStillServes() {
    DeviceFile file;
    ASSERT_EQ(file.Open("\\\\.\\tk40912pci00", dir_.Directory()), kStatusSuccess);
    std::vector<std::uint8_t> word(4);
    EXPECT_EQ(file.ReadAt(0, word).status, kStatusSuccess);
  }

  // The order matters: the server is built from the device, and as the last member it is destroyed
  // first, while the device and directory still exist.
  TempDir dir_;
  MemoryDevice device_;
  DeviceServer server_{device_, device_};
};

struct BadHeaderCase {
  const char* what;
  // Applied to a valid 4-byte read header, so the fields it changes are the sole reason for the
  // refusal.
  std::function<void(RequestHeader&)> corrupt;
  NtStatus status;
  // GoogleTest finds this by argument lookup and prints the case's name instead of the raw bytes
  // of the struct.
  friend void PrintTo(const BadHeaderCase& c, std::ostream* os) { *os << c.what; }
};

class BadHeaderTest : public MalformedRequestTest, public ::testing::WithParamInterface<BadHeaderCase> {};

TEST_P(BadHeaderTest, GetsAnErrorReplyAndTheConnectionCloses) {
  auto fd = Connect();
  ASSERT_TRUE(fd);
  // Without a successful create first, the server could refuse with kStatusInvalidHandle for the
  // missing open, and the header check would go untested.
  RequestHeader create = Header(Opcode::kCreate);
  auto created = Exchange(fd.get(), &create, sizeof create);
  ASSERT_TRUE(created);
  ASSERT_EQ(created->status, kStatusSuccess);

  RequestHeader header = Header(Opcode::kRead);
  header.length = 4;
  GetParam().corrupt(header);
  auto reply = Exchange(fd.get(), &header, sizeof header);
  ASSERT_TRUE(reply) << GetParam().what;
  EXPECT_EQ(reply->magic, protocol::kReplyMagic);
  EXPECT_EQ(reply->status, GetParam().status) << GetParam().what;
  EXPECT_EQ(reply->payload_length, 0u);
  EXPECT_TRUE(ClosedByServer(fd.get())) << GetParam().what;
  // The client never sends a close, so the server has to close the device itself when it drops the
  // connection. This is checked before ExpectServerStillServes, whose own handle adds another
  // close.
  EXPECT_TRUE(device_.WaitForCloses(1, 10s));
  ExpectServerStillServes();
}

// Headers with a wrong magic, version or opcode for this socket expect
// kStatusInvalidDeviceRequest; known opcodes with unacceptable sizes expect
// kStatusInvalidParameter.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadHeaderTest,
    ::testing::Values(
        BadHeaderCase{"wrong magic", [](RequestHeader& h) { h.magic = 0x12345678; }, kStatusInvalidDeviceRequest},
        BadHeaderCase{"wrong version", [](RequestHeader& h) { h.version = 99; }, kStatusInvalidDeviceRequest},
        BadHeaderCase{"unknown opcode", [](RequestHeader& h) { h.opcode = 77; }, kStatusInvalidDeviceRequest},
        BadHeaderCase{"registry opcode on a device",
                      [](RequestHeader& h) { h.opcode = static_cast<std::uint16_t>(Opcode::kRestartDevice); },
                      kStatusInvalidDeviceRequest},
        BadHeaderCase{"read over the server's limit", [](RequestHeader& h) { h.length = kServerMaxTransfer + 4; },
                      kStatusInvalidParameter},
        BadHeaderCase{"write announcing 4 GiB",
                      [](RequestHeader& h) {
                        h.opcode = static_cast<std::uint16_t>(Opcode::kWrite);
                        // Only the header is ever sent, so the refusal must come from the
                        // announced size alone; a server that first waited for the payload would
                        // never answer.
                        h.payload_length = 0xFFFFFFFF;
                      },
                      kStatusInvalidParameter},
        BadHeaderCase{"control output over the limit",
                      [](RequestHeader& h) {
                        h.opcode = static_cast<std::uint16_t>(Opcode::kDeviceControl);
                        // Control buffers have a protocol limit of their own, separate from the
                        // one given to SetMaxTransfer; this is one byte over it.
                        h.length = protocol::kMaxControlBuffer + 1;
                      },
                      kStatusInvalidParameter},
        BadHeaderCase{"read with a payload", [](RequestHeader& h) { h.payload_length = 4; }, kStatusInvalidParameter}));

TEST_F(MalformedRequestTest, RequestsBeforeCreateAreRefusedAndTheConnectionStays) {
  auto fd = Connect();
  ASSERT_TRUE(fd);
  std::uint8_t bytes[sizeof(RequestHeader) + 4] = {};
  RequestHeader write = Header(Opcode::kWrite);
  // The server must consume these 4 bytes although it refuses the write. Otherwise the create
  // below would be read starting at the leftover zeros and fail on its magic.
  write.payload_length = 4;
  std::memcpy(bytes, &write, sizeof write);
  auto reply = Exchange(fd.get(), bytes, sizeof bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kStatusInvalidHandle);
  EXPECT_EQ(reply->sequence, 7u);
  RequestHeader create = Header(Opcode::kCreate);
  reply = Exchange(fd.get(), &create, sizeof create);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kStatusSuccess);
  // A second create on a connection that is already open is refused as a wrong state.
  reply = Exchange(fd.get(), &create, sizeof create);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kStatusInvalidDeviceState);
}

TEST_F(MalformedRequestTest, TruncatedHeaderOrPayloadEndsOnlyThatConnection) {
  {
    auto fd = Connect();
    // Four bytes are less than a header, and the descriptor closes at the end of the block, so the
    // server meets end of stream inside the header.
    ASSERT_TRUE(detail::SendAll(fd.get(), "TKRQ", 4));
  }
  {
    auto fd = Connect();
    RequestHeader create = Header(Opcode::kCreate);
    ASSERT_TRUE(Exchange(fd.get(), &create, sizeof create));
    RequestHeader write = Header(Opcode::kWrite);
    // 4096 bytes are announced but 3 follow before the close, which ends the stream inside the
    // payload.
    write.payload_length = 4096;
    ASSERT_TRUE(detail::SendAll(fd.get(), &write, sizeof write));
    ASSERT_TRUE(detail::SendAll(fd.get(), "abc", 3));
  }
  // One close is expected, not two: the first connection never got as far as a create.
  EXPECT_TRUE(device_.WaitForCloses(1, 10s));
  ExpectServerStillServes();
}

// A client may send its next requests before reading a reply: the server
// still takes each request's bytes in order, whether a payload arrives in
// the same read as its header or runs on past it.
TEST_F(MalformedRequestTest, RequestsSentAheadAreServedInOrder) {
  auto fd = Connect();
  ASSERT_TRUE(fd);
  std::vector<std::uint8_t> stream;
  std::uint32_t sequence = 0;
  // Appends one request to the stream without sending it. Reads use length, while writes leave it
  // 0 and are sized by payload_length.
  auto add = [&](Opcode opcode, std::uint64_t position, std::uint32_t length, std::vector<std::uint8_t> payload) {
    RequestHeader header = Header(opcode);
    header.sequence = ++sequence;
    header.position = position;
    header.length = length;
    header.payload_length = static_cast<std::uint32_t>(payload.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&header);
    stream.insert(stream.end(), bytes, bytes + sizeof header);
    stream.insert(stream.end(), payload.begin(), payload.end());
  };
  std::vector<std::uint8_t> large(10000);
  // The values repeat only every 256 bytes, so lost or shifted bytes show up in the comparison.
  for (std::size_t i = 0; i < large.size(); ++i) large[i] = static_cast<std::uint8_t>(i * 7 + 1);
  add(Opcode::kCreate, 0, 0, {});
  add(Opcode::kWrite, 0, 0, {'a', 'b', 'c', 'd'});
  // Position 100 keeps this write clear of the 4 bytes at 0, so each read can be checked against
  // its own write.
  add(Opcode::kWrite, 100, 0, large);
  add(Opcode::kRead, 0, 4, {});
  add(Opcode::kRead, 100, static_cast<std::uint32_t>(large.size()), {});
  // No reply is read until everything is sent. Much larger payloads could leave client and server
  // both blocked in a send.
  ASSERT_TRUE(detail::SendAll(fd.get(), stream.data(), stream.size()));

  for (std::uint32_t expected = 1; expected <= sequence; ++expected) {
    ReplyHeader reply;
    ASSERT_TRUE(detail::ReceiveAll(fd.get(), &reply, sizeof reply)) << "reply " << expected;
    EXPECT_EQ(reply.sequence, expected);
    EXPECT_EQ(reply.status, kStatusSuccess) << "reply " << expected;
    // Each payload is drained before the next header, or the following replies would be read out
    // of step.
    std::vector<std::uint8_t> payload(reply.payload_length);
    ASSERT_TRUE(detail::ReceiveAll(fd.get(), payload.data(), payload.size()));
    // Requests 1 to 3 are the create and the two writes; 4 and 5 are the reads that return what
    // was written.
    if (expected == 4) {
      EXPECT_EQ(payload, (std::vector<std::uint8_t>{'a', 'b', 'c', 'd'}));
    }
    if (expected == 5) {
      EXPECT_EQ(payload, large);
    }
  }
}

TEST_F(MalformedRequestTest, ClientLimitAboveServerLimitIsRefusedByTheServer) {
  DeviceFile file;
  ASSERT_EQ(file.Open("\\\\.\\tk40912pci00", dir_.Directory()), kStatusSuccess);
  // The follow-up read of just 4 bytes is within the limit, so its failure comes from the closed
  // handle and not from its size.
  std::vector<std::uint8_t> block(kServerMaxTransfer + 4);
  EXPECT_EQ(file.ReadAt(0, block).status, kStatusInvalidParameter);
  // The server closed that handle; it stays failed.
  EXPECT_EQ(file.ReadAt(0, std::span(block).first(4)).status, kStatusPipeBroken);
}

TEST_F(MalformedRequestTest, MalformedRegistryPayloadGetsAnErrorAndTheConnectionStays) {
  auto fd = Connect("registry");
  ASSERT_TRUE(fd);
  // The 6 payload bytes are a 4-byte string length and 2 bytes of string, against a claimed length
  // of 1000.
  std::uint8_t bytes[sizeof(RequestHeader) + 6] = {};
  RequestHeader query = Header(Opcode::kClassGuidsFromName);
  query.payload_length = 6;
  std::memcpy(bytes, &query, sizeof query);
  const std::uint32_t claimed = 1000;  // string longer than the payload
  std::memcpy(bytes + sizeof query, &claimed, 4);
  auto reply = Exchange(fd.get(), bytes, sizeof bytes);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kStatusInvalidParameter);
  EXPECT_EQ(reply->payload_length, 0u);
  // The bad payload was fully received, so the stream is still in step and the connection can go
  // on. A device opcode on the registry socket is a header error instead, and that does close it.
  RequestHeader device_request = Header(Opcode::kCreate);
  reply = Exchange(fd.get(), &device_request, sizeof device_request);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, kStatusInvalidDeviceRequest);
  EXPECT_TRUE(ClosedByServer(fd.get()));
}

}  // namespace
}  // namespace tk::platform::test
