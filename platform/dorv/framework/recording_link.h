#pragma once
// A SPINE link for tests: keeps every datagram that the device's features
// send, answers isConnected from a set of device addresses, and can be told
// to refuse sends.  Nothing is delivered back; a test hands answers to the
// device with SmartDevice::receive.
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/spine_device.h"

namespace dorv_spine {

class RecordingLink : public SpineLink {
 public:
  bool transmit(const dorv_datagram::Datagram& datagram) override {
    std::lock_guard lock(mutex_);
    sent_.push_back(datagram);
    return !refuse_;
  }
  bool isConnected(const std::string& device) const override {
    std::lock_guard lock(mutex_);
    return connected_.count(device) > 0;
  }

  // Everything sent since the last call (refused sends included).
  std::vector<dorv_datagram::Datagram> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(sent_, {});
  }
  void setConnected(const std::string& device, bool connected) {
    std::lock_guard lock(mutex_);
    if (connected)
      connected_.insert(device);
    else
      connected_.erase(device);
  }
  void setRefuse(bool refuse) {
    std::lock_guard lock(mutex_);
    refuse_ = refuse;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<dorv_datagram::Datagram> sent_;
  std::set<std::string> connected_;
  bool refuse_ = false;
};

}  // namespace dorv_spine
