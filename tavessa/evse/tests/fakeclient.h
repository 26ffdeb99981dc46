/*
 * Replaces a wallbox driver in tests: each client method packs its arguments into a ClientCall,
 * and Note stores it and returns success or the failure set by the test. One mutex guards the
 * calls and the failure text, so a test may read them while another thread sends.
 */
#pragma once
// A driver client that records its calls and answers with a set result.
#include <mutex>
#include <string>
#include <vector>

#include "tavessa/evse/evse.h"

namespace hesk::tavessa::evse::testing {

struct ClientCall {
  std::string method;
  std::string id;
  std::uint64_t l1 = 0, l2 = 0, l3 = 0;
  bool u1 = false, u2 = false, u3 = false;
  bool operator==(const ClientCall&) const = default;
};

class FakeClient final : public evsedbus::Client {
 public:
  Result<void> SetMaxChargingCurrent(const std::string& id, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3,
                                     bool u1, bool u2, bool u3) override {
    return Note({"SetMaxChargingCurrent", id, l1, l2, l3, u1, u2, u3});
  }
  Result<void> SetPhaseUsageDBUS(const std::string& id, std::uint8_t p) override {
    return Note({"SetPhaseUsageDBUS", id, p});
  }
  Result<void> SetStateOverride(const std::string& id, bool o, std::uint64_t s) override {
    // The state goes into l1 and the override flag into u1.
    return Note({"SetStateOverride", id, s, 0, 0, o});
  }
  std::vector<ClientCall> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  void Fail(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  Result<void> Note(ClientCall c) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(c));
    // The call is recorded even when it fails; setting an empty text makes calls succeed again.
    if (!failure_.empty()) return hesk::Fail(failure_);
    return {};
  }
  std::mutex mutex_;
  std::vector<ClientCall> calls_;
  std::string failure_;
};

}  // namespace hesk::tavessa::evse::testing
