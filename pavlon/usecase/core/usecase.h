// The use-case model: every EEBUS use case of the engine is a base of the
// actor that carries it.  This header holds the two use-case bases, the
// composition templates and the identity walk that turns the hosted use cases
// into SPINE use-case information records.
//
// A use-case template is `template <class Host> class Xyz`, deriving in this
// order from ServerUsecase or Usecase, its kind marker (non-public, see
// usecase_kinds.h), Crtp<Host, Xyz> and, where a framework adapter does its
// protocol work, that adapter's Callback.  An actor composes its use cases
// with UsecaseHost<Actor, Uc1, Uc2, ...> as its first base.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::usecase {

class Usecase {
 public:
  Usecase(const Usecase&) = delete;
  Usecase& operator=(const Usecase&) = delete;

  virtual std::string getUseCaseName() const = 0;
  virtual std::string getUseCaseVersion() const = 0;
  virtual std::string getUseCaseDocumentSubRevision() const = 0;
  // Actor role of the own side in this use case.
  virtual std::string getUseCaseActor() const = 0;
  virtual std::vector<std::uint32_t> getScenarioSupport() const = 0;
  // Undoes what the use case registered on its actor's SPINE entity; nothing
  // by default.
  virtual void detach();
  // Appends this use case's identity record (client form: always exactly one).
  virtual void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>* infos);

 protected:
  Usecase() = default;
  // A use case is destroyed only as a base of its actor, never through this
  // class (hence protected); virtual so that use cases and hosts stay clean
  // under -Wnon-virtual-dtor.
  virtual ~Usecase() = default;
};

// Base of the use cases the own device offers as server.
class ServerUsecase : public Usecase {
 public:
  // When not empty, announced in place of getScenarioSupport().
  std::vector<std::uint32_t> scenarioOverride;
  // While false the use case announces nothing.
  bool enabled = true;

  void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>* infos) override;

 protected:
  ServerUsecase() = default;
  ~ServerUsecase() override = default;
};

// Empty base that tells a use-case template the actor type that carries it.
template <class Host, template <class> class UC>
class Crtp {
 protected:
  Host& host() { return static_cast<Host&>(*this); }
  const Host& host() const { return static_cast<const Host&>(*this); }
};

namespace detail {

// Stamps a generic use case with the kind marker of the actor that carries it.
template <class Host, template <class> class UC, class Kind>
class tag_usecase : public UC<Host>, public Kind {};

// tag<UC, Kind>::usecase is tag_usecase as a one-argument template, the form
// UsecaseHost takes: UsecaseHost<Evse, tag<client::Mpc, EvseUsecase>::usecase>.
template <template <class> class UC, class Kind>
struct tag {
  template <class Host>
  using usecase = tag_usecase<Host, UC, Kind>;
};

}  // namespace detail

// Composes use cases onto an actor, in declaration order.  Each level runs the
// identity walk of its first base and then of its second, so a call on any
// use-case part of the actor appends the records of all hosted use cases.
template <class Host, template <class> class... UCs>
class UsecaseHost;

template <class Host, template <class> class UC>
class UsecaseHost<Host, UC> : public UC<Host> {
 public:
  void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>* infos) override {
    UC<Host>::appendUseCaseInformation(infos);
  }
  // An empty list plus the walk over every hosted use case.
  std::vector<dorv_datagram::UseCaseInformationData> collectUseCaseInformation() {
    std::vector<dorv_datagram::UseCaseInformationData> infos;
    this->appendUseCaseInformation(&infos);
    return infos;
  }
};

template <class Host, template <class> class UC, template <class> class UC2, template <class> class... Rest>
class UsecaseHost<Host, UC, UC2, Rest...> : public UsecaseHost<Host, UC>, public UsecaseHost<Host, UC2, Rest...> {
 public:
  void appendUseCaseInformation(std::vector<dorv_datagram::UseCaseInformationData>* infos) override {
    UsecaseHost<Host, UC>::appendUseCaseInformation(infos);
    UsecaseHost<Host, UC2, Rest...>::appendUseCaseInformation(infos);
  }
  std::vector<dorv_datagram::UseCaseInformationData> collectUseCaseInformation() {
    std::vector<dorv_datagram::UseCaseInformationData> infos;
    this->appendUseCaseInformation(&infos);
    return infos;
  }
};

}  // namespace dorv::usecase
