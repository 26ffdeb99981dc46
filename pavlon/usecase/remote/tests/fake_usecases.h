/*
 * Journal-keeping use cases that a remote actor kind can host, so a test can check the order of
 * hosting from outside. ClientUsecase holds the shared behaviour, an Identity supplies the names,
 * and thin class templates bind the two into the one-parameter form that the kinds accept.
 * Constructors, destructors and handleDatagram write to a single Journal shared by the whole
 * program, so a test clears it just before the step it wants to observe. The heartbeat fake lacks
 * the optional members, which exercises the kinds' compile-time skipping.
 */
#pragma once
// Small client use cases for composing remote actor kinds in tests: each
// records its construction, getter, datagrams and destruction in a journal.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pavlon/usecase/core/usecase.h"
#include "pavlon/usecase/core/usecase_kinds.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/spine/core.h"

namespace fakes {

// What the fake use cases did, in order ("+Name", "-Name", "datagram Name").
class Journal {
 public:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  // Returns a copy taken under the lock, so the caller can compare it while other threads go on
  // adding.
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }
  // Shared by the fakes of one test binary; each test clears it first.
  static Journal& get() {
    static Journal journal;
    return journal;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

struct Identity {
  const char* name;
  const char* remoteActor;
};

// Id is a reference parameter, so it must name an object with static storage, such as the
// constants below. Each Identity gives a distinct base class: an actor hosting both Evsecc and
// Evcs has two separate ClientUsecase parts, each with its own getter, although both report
// "EVSE".
template <class Host, const Identity& Id>
class ClientUsecase : public dorv::usecase::Usecase {
 public:
  ClientUsecase() { Journal::get().add(std::string("+") + Id.name); }
  ~ClientUsecase() override { Journal::get().add(std::string("-") + Id.name); }

  std::string getUseCaseName() const override { return Id.name; }
  std::string getUseCaseVersion() const override { return "1.0.0"; }
  std::string getUseCaseDocumentSubRevision() const override { return "release"; }
  std::string getUseCaseActor() const override { return "CEM"; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {1, 2}; }
  // Not part of the Usecase interface: the host finds this and the next two methods by name, so a
  // changed name or signature would make it skip them without a compile error.
  std::string getRemoteActorName() const { return Id.remoteActor; }

  void setSpineDataGetter(std::shared_ptr<dorv::usecase::core::client::SpineDataGetter> g) { getter = std::move(g); }
  void handleDatagram(const dorv_datagram::Datagram&) { Journal::get().add(std::string("datagram ") + Id.name); }

  std::shared_ptr<dorv::usecase::core::client::SpineDataGetter> getter;
};

inline constexpr Identity kEvsecc{"evseCommissioningAndConfiguration", "EVSE"};
inline constexpr Identity kEvcs{"evChargingSummary", "EVSE"};
inline constexpr Identity kMpc{"monitoringOfPowerConsumption", "MonitoredUnit"};
inline constexpr Identity kLpc{"limitationOfPowerConsumption", "ControllableSystem"};
inline constexpr Identity kEvcc{"evCommissioningAndConfiguration", "EV"};
inline constexpr Identity kEvsoc{"evStateOfCharge", "EV"};

template <class Host>
class Evsecc : public ClientUsecase<Host, kEvsecc>, dorv::usecase::emobility::client::EvseUsecase {};
template <class Host>
class Evcs : public ClientUsecase<Host, kEvcs>, dorv::usecase::emobility::client::EvseUsecase {};
template <class Host>
class Mpc : public ClientUsecase<Host, kMpc> {};
template <class Host>
class Lpc : public ClientUsecase<Host, kLpc> {};
template <class Host>
class Evcc : public ClientUsecase<Host, kEvcc>, dorv::usecase::emobility::client::EvUsecase {};
template <class Host>
class Evsoc : public ClientUsecase<Host, kEvsoc>, dorv::usecase::emobility::client::EvUsecase {};

// Like the heartbeat receiver: no getter, no actor name, announces nothing.
template <class Host>
class HeartbeatReceiver : public dorv::usecase::Usecase {
 public:
  HeartbeatReceiver() { Journal::get().add("+HeartbeatReceiver"); }
  ~HeartbeatReceiver() override { Journal::get().add("-HeartbeatReceiver"); }
  std::string getUseCaseName() const override { return {}; }
  std::string getUseCaseVersion() const override { return {}; }
  std::string getUseCaseDocumentSubRevision() const override { return {}; }
  std::string getUseCaseActor() const override { return {}; }
  std::vector<std::uint32_t> getScenarioSupport() const override { return {}; }
  // Adds nothing, so the host's collected information has no entry with an empty name for this use
  // case.
  void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>*) override {}
};

}  // namespace fakes
