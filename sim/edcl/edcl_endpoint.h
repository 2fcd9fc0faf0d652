// A board's debug-link port on a network interface: a thread of its own takes
// the frames that arrive there, lets the responder answer them and sends the
// replies back on the same interface.
#pragma once

#include <atomic>
#include <string>
#include <thread>

#include "edcl/edcl_faults.h"
#include "edcl/edcl_frame.h"
#include "edcl/edcl_responder.h"
#include "edcl/raw_port.h"

namespace tk::sim::edcl {

class EdclEndpoint {
 public:
  EdclEndpoint(hw::BoardBus& bus, firmware::BoardFirmware& firmware, const MacAddress& board,
               const EdclFaults& faults);
  ~EdclEndpoint();  // Stop()
  EdclEndpoint(const EdclEndpoint&) = delete;
  EdclEndpoint& operator=(const EdclEndpoint&) = delete;

  // Opens the interface and starts answering; false with a message in `error`.
  bool Start(const std::string& interface, std::string& error);
  void Stop();

 private:
  void Serve();
  // Waits for the fault switch's reply delay; false when stopped meanwhile.
  bool Delay();

  EdclResponder responder_;
  const EdclFaults faults_;
  RawPort port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace tk::sim::edcl
