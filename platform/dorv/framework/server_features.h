#pragma once
// What the framework's use-case servers share on the SPINE side: server
// features that every remote client may read and subscribe to and that
// reach the use case through a gate, their description on the actor's
// entity, and the notifications to their subscribers.
#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dorv/framework/server_actor.h"

namespace dorv::usecase::core::server {

// Where a served feature reaches what answers it (the use case's provider or
// server).  Closed, under the unique lock, when the use case stops serving,
// so that a late read or write finds nothing.
template <class Target>
class FeatureGate {
 public:
  explicit FeatureGate(Target* target) : target_(target) {}
  FeatureGate(const FeatureGate&) = delete;
  FeatureGate& operator=(const FeatureGate&) = delete;

  // Calls f(target) under the shared lock; false, without the call, once
  // closed.  What f throws passes to the caller.
  template <class F>
  bool use(F&& f) {
    std::shared_lock lock(mutex_);
    if (target_ == nullptr) return false;
    f(*target_);
    return true;
  }
  // Waits for a read or write that is being handled.
  void close() {
    std::unique_lock lock(mutex_);
    target_ = nullptr;
  }

 private:
  std::shared_mutex mutex_;
  Target* target_;
};

// A provider server feature that every remote client may read and subscribe
// to (a client-request listener, when one is set, decides about
// subscriptions) and, when writable, write.
//
// A read is answered with a reply carrying what answerRead makes of it
// (nothing made: not handled).  A write to a writable feature is answered
// with a result carrying the SPINE error number answerWrite returns; one
// whose answerWrite throws is logged and rejected (COMMAND_REJECTED).
// Anything else is not handled.
class OpenServerFeature : public ProviderServerFeature {
 public:
  bool allowRead(const dorv_datagram::FeatureAddress& client) override;
  bool allowSubscription(const dorv_datagram::FeatureAddress& client) override;
  bool allowWrite(const dorv_datagram::FeatureAddress& client) override;

  bool onDatagram(const dorv_spine::DatagramRecord& record) override;

 protected:
  explicit OpenServerFeature(bool writable) : writable_(writable) {}

  // The answer to a read; null when there is none.
  virtual std::shared_ptr<dorv_datagram::CmdData> answerRead(const dorv_datagram::Datagram& datagram) = 0;
  // The outcome of a write; the base rejects every write.
  virtual dorv_datagram::SpineResultErrors answerWrite(const dorv_datagram::Datagram& datagram);

 private:
  const bool writable_;
};

// An open server feature whose reads and writes reach their Target through
// a gate: read and write are called under the gate's shared lock; once the
// gate is closed a read finds no answer and a write is rejected.
template <class Target>
class GatedServerFeature : public OpenServerFeature {
 public:
  using Gate = FeatureGate<Target>;

 protected:
  GatedServerFeature(std::shared_ptr<Gate> gate, bool writable)
      : OpenServerFeature(writable), gate_(std::move(gate)) {}

  // The answer to a read; null when there is none.
  virtual std::shared_ptr<dorv_datagram::CmdData> read(Target& target, const dorv_datagram::Datagram& datagram) = 0;
  // The outcome of a write; rejected unless the feature knows better.
  virtual dorv_datagram::SpineResultErrors write(Target&, const dorv_datagram::Datagram&) {
    return dorv_datagram::SpineResultErrors::COMMAND_REJECTED;
  }

 private:
  std::shared_ptr<dorv_datagram::CmdData> answerRead(const dorv_datagram::Datagram& datagram) final {
    std::shared_ptr<dorv_datagram::CmdData> answer;
    gate_->use([&](Target& target) { answer = read(target, datagram); });
    return answer;
  }
  dorv_datagram::SpineResultErrors answerWrite(const dorv_datagram::Datagram& datagram) final {
    dorv_datagram::SpineResultErrors result = dorv_datagram::SpineResultErrors::COMMAND_REJECTED;
    gate_->use([&](Target& target) { result = write(target, datagram); });
    return result;
  }

  const std::shared_ptr<Gate> gate_;
};

// A supported function of a server feature: read only or, when writable,
// read and write.
dorv_datagram::FunctionProperty serverFunction(dorv_datagram::Function::Value function, bool writable);

// Describes the feature as feature `index` of the entity, of the type, in
// the server role, with the text and the supported functions, and adds it
// to the entity.
void addServerFeature(dorv_spine::Entity& entity, const std::shared_ptr<dorv_spine::ServerFeature>& feature,
                      dorv_datagram::FeatureType::Value type, std::uint32_t index, const std::string& text,
                      std::vector<dorv_datagram::FunctionProperty> functions);

// Sends one notify of the data from the feature to every subscriber whose
// device is connected, in the order of the subscriptions; with a control the
// command carries it as its filter.  A notify that cannot leave is logged.
// Nothing without a feature.
void notifySubscribers(const std::shared_ptr<dorv_spine::ServerFeature>& feature,
                       const std::shared_ptr<dorv_datagram::CmdData>& data);
void notifySubscribers(const std::shared_ptr<dorv_spine::ServerFeature>& feature,
                       const std::shared_ptr<dorv_datagram::CmdData>& data, const dorv_datagram::CmdControl& control);

}  // namespace dorv::usecase::core::server
