// Registry requests answered by a DeviceServer's registry handler.
#include "platform/device_registry.h"

#include <gtest/gtest.h>

#include "platform/device_protocol.h"
#include "test_support.h"

namespace tk::platform::test {
namespace {

// Runs the client-side registry calls against a real DeviceServer whose answers come from a
// MemoryDevice filled with known tables. The fixture fills the tables and then starts the server
// in a temporary directory; each test passes that directory to a free function and compares the
// status and the output with the tables. One MemoryDevice object is both the device handler and
// the registry handler, so a test can change its public fields to shape the next answer. The last
// test starts no server at all.
const ClassGuid kAccelerators{{0x10, 0x20, 0x30, 0x40, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}};
const ClassGuid kOther{{0xFF}};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    device_.classes.insert({"Vectorium Accelerators", kAccelerators});
    device_.classes.insert({"Twice", kAccelerators});
    device_.classes.insert({"Twice", kOther});
    // The device of the other class sits between the two accelerators, so a lookup has to filter
    // by class and still keep list order.
    device_.devices = {
        {kAccelerators, {"PCI\\VEN_5A3E&DEV_0001\\0", {"PCI\\VEN_5A3E&DEV_0001&SUBSYS_0", "PCI\\VEN_5A3E"}}},
        {kOther, {"ROOT\\OTHER\\0", {"ROOT\\OTHER"}}},
        {kAccelerators, {"PCI\\VEN_5A3E&DEV_0001\\1", {"pci\\ven_5a3e&dev_0001"}}},
    };
    device_.values[{"PCI\\VEN_5A3E&DEV_0001\\1", "Board_number"}] = RegistryValue{kRegDword, {1, 0, 0, 0}};
    // Start gives a value that converts to true on failure.
    ASSERT_FALSE(server_.Start(dir_.Directory()));
  }

  // Members are destroyed in reverse order: the server goes first, while the device it calls and
  // the directory it was started in still exist.
  TempDir dir_;
  MemoryDevice device_;
  DeviceServer server_{device_, device_};
};

TEST_F(RegistryTest, ClassNamesGiveNoneOneOrSeveralClasses) {
  std::vector<ClassGuid> guids;
  EXPECT_EQ(ClassGuidsFromName(dir_.Directory(), "Vectorium Accelerators", guids), kStatusSuccess);
  EXPECT_EQ(guids, std::vector<ClassGuid>{kAccelerators});
  EXPECT_EQ(ClassGuidsFromName(dir_.Directory(), "Twice", guids), kStatusSuccess);
  EXPECT_EQ(guids.size(), 2u);
  // An unknown name is a success with no classes. The vector still holds the two from the call
  // before, so this also shows that output is replaced, not appended to.
  EXPECT_EQ(ClassGuidsFromName(dir_.Directory(), "Nothing", guids), kStatusSuccess);
  EXPECT_TRUE(guids.empty());
}

TEST_F(RegistryTest, PresentDevicesOfAClassComeInOrderWithTheirHardwareIds) {
  std::vector<DeviceInfo> devices;
  ASSERT_EQ(PresentDevices(dir_.Directory(), kAccelerators, devices), kStatusSuccess);
  ASSERT_EQ(devices.size(), 2u);
  EXPECT_EQ(devices[0], device_.devices[0].second);
  EXPECT_EQ(devices[1], device_.devices[2].second);
  ASSERT_EQ(PresentDevices(dir_.Directory(), ClassGuid{}, devices), kStatusSuccess);
  EXPECT_TRUE(devices.empty());
}

TEST_F(RegistryTest, DeviceValuesAreReadWithTheirType) {
  RegistryValue value;
  ASSERT_EQ(QueryDeviceValue(dir_.Directory(), "PCI\\VEN_5A3E&DEV_0001\\1", "Board_number", value), kStatusSuccess);
  EXPECT_EQ(value, (RegistryValue{kRegDword, {1, 0, 0, 0}}));
  // Values are keyed by instance and name together, so the value stored for the device ending in 1
  // is not found for the one ending in 0.
  EXPECT_EQ(QueryDeviceValue(dir_.Directory(), "PCI\\VEN_5A3E&DEV_0001\\0", "Board_number", value),
            kStatusObjectNameNotFound);
}

TEST_F(RegistryTest, RestartReachesTheHandlerForThatDevice) {
  EXPECT_EQ(RestartDevice(dir_.Directory(), "PCI\\VEN_5A3E&DEV_0001\\1"), kStatusSuccess);
  EXPECT_EQ(RestartDevice(dir_.Directory(), "nonexistent"), kStatusNotFound);
  // Only the restart that found its device is recorded.
  EXPECT_EQ(device_.restarts(), std::vector<std::string>{"PCI\\VEN_5A3E&DEV_0001\\1"});
}

TEST_F(RegistryTest, HandlerFailureIsAnErrorStatus) {
  device_.throw_in_registry = true;
  // Filled beforehand so that the last check can tell an untouched output from a cleared one.
  std::vector<ClassGuid> guids{kOther};
  EXPECT_EQ(ClassGuidsFromName(dir_.Directory(), "Vectorium Accelerators", guids), kStatusInternalError);
  EXPECT_EQ(guids, std::vector<ClassGuid>{kOther});
}

TEST_F(RegistryTest, OversizedAnswersAreRefusedByTheServer) {
  // A hardware identifier longer than the protocol carries.
  device_.devices.push_back({kAccelerators, {"long", {std::string(protocol::kMaxRegistryString + 1, 'x')}}});
  std::vector<DeviceInfo> devices;
  // The handler itself succeeds with three devices; one string that is a single character too long
  // fails the whole answer.
  EXPECT_EQ(PresentDevices(dir_.Directory(), kAccelerators, devices), kStatusInternalError);
}

TEST(RegistryWithoutHost, NoBoardHostMeansNameNotFound) {
  TempDir dir;
  std::vector<ClassGuid> guids;
  EXPECT_EQ(ClassGuidsFromName(dir.Directory(), "Vectorium Accelerators", guids), kStatusObjectNameNotFound);
  // With a host running, an unknown device gives kStatusNotFound; without one, a restart fails
  // with the same status as a query.
  EXPECT_EQ(RestartDevice(dir.Directory(), "x"), kStatusObjectNameNotFound);
}

}  // namespace
}  // namespace tk::platform::test
