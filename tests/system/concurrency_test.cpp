// Several client processes on one board at once, and clients killed while
// they hold the device mutex.
#include <gtest/gtest.h>

#include <thread>

#include "background_client.h"
#include "board_host_process.h"

namespace tk::test {
namespace {

// Checks that one board stays correct and reachable while several processes use it. The fixture
// starts a fresh host for each test, and clients then run against it, either two in parallel or
// one in the background that is killed once its output shows how far it has come. After a kill,
// ExpectBoardUsable makes a new client write within 15 seconds, so a lock left behind shows as a
// time-out.
class ConcurrencyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Start({}, error)) << error;
  }
  // A later client gets the board within the bound.
  void ExpectBoardUsable() {
    const ChildResult written = host_.Run(kClient, {"write", "-1", "-1", "0x1C000", "0x12345678"},
                                          std::chrono::seconds(15));
    EXPECT_FALSE(written.timed_out);
    EXPECT_EQ(written.exit_code, 0) << written.out << written.err;
  }
  BoardHostProcess host_;
};

TEST_F(ConcurrencyTest, TwoProcessesHammeringOneBoardNeverTearAWord) {
  ChildResult results[2];
  // Run blocks until its client ends, hence the threads. Each fills its own slot, read only after
  // both joins.
  std::thread first([&] { results[0] = host_.Run(kClient, {"hammer", "1", "300"}, std::chrono::seconds(40)); });
  std::thread second([&] { results[1] = host_.Run(kClient, {"hammer", "2", "300"}, std::chrono::seconds(40)); });
  first.join();
  second.join();
  for (const ChildResult& result : results) {
    EXPECT_EQ(result.exit_code, 0) << result.out << result.err;
    EXPECT_EQ(result.out, "ok 300 rounds\n");
  }
}

TEST_F(ConcurrencyTest, ClientKilledHoldingTheMutexDoesNotBlockTheNext) {
  BackgroundClient holder(kClient, {"hold-mutex"}, host_.Environment());
  // Killing before this line appears could hit a client that does not hold the mutex yet.
  ASSERT_TRUE(holder.WaitForOutput("held\n", std::chrono::seconds(10)));
  holder.Kill();
  ExpectBoardUsable();
}

TEST_F(ConcurrencyTest, ClientKilledInsideABlockTransferDoesNotBlockTheNext) {
  BackgroundClient writer(kClient, {"block-loop", "0x400000"}, host_.Environment());  // 16 MiB a transfer
  ASSERT_TRUE(writer.WaitForOutput("looping\n", std::chrono::seconds(10)));
  // Gives the client time to get into a transfer after its message.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  writer.Kill();
  ExpectBoardUsable();
  EXPECT_TRUE(host_.Running());
}

}  // namespace
}  // namespace tk::test
