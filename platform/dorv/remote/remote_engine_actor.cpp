/*
 * Connects one remote entity's listener with the framework in both directions. Datagrams, scenario
 * support, results and time-outs are passed to the listener while delivery_ is held, and writes
 * leave through the sink after it is released. A write's counter links the two paths: sendWrite
 * registers it with the listener, and deliverResult or deliverTimeout later brings it back.
 * Without a listener, deliveries and writes report false.
 */
#include "platform/dorv/remote/remote_engine_actor.h"

#include <exception>
#include <utility>

#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::core::client {
namespace {

// Runs one call into the listener; what it throws is logged, never passed to
// the framework's thread.
template <class F>
void guarded(const dorv_datagram::EntityAddress& id, const char* what, F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    dorv_logging::log("dorv_uc_api", dorv_logging::Level::Error, "Remote actor ", id.toString(), " failed on ", what,
                      ": ", e.what());
  } catch (...) {
    dorv_logging::log("dorv_uc_api", dorv_logging::Level::Error, "Remote actor ", id.toString(), " failed on ", what);
  }
}

}  // namespace

RemoteEngineActor::RemoteEngineActor(dorv_datagram::EntityAddress id, dorv_datagram::EntityAddress parentId,
                                     std::shared_ptr<SpineDataGetter> getter, WriteSink sink)
    : id_(std::move(id)), parentId_(std::move(parentId)), getter_(std::move(getter)), sink_(std::move(sink)) {}

RemoteEngineActor::~RemoteEngineActor() = default;

void RemoteEngineActor::setListener(RemoteActorInterface* listener) {
  // Deliveries hold the same mutex, so clearing the listener waits for a call still running on
  // another thread. Once this returns, the old listener gets no further calls and its owner can
  // let it go.
  std::lock_guard lock(delivery_);
  listener_ = listener;
}

void RemoteEngineActor::setSpecializations(std::vector<std::shared_ptr<Specialization>> specializations) {
  std::lock_guard lock(delivery_);
  specializations_ = std::move(specializations);
  // Each specialization is guarded separately, so one that throws does not keep the others from
  // making their selectors.
  for (const auto& s : specializations_)
    if (s && getter_) guarded(id_, "its selectors", [&] { s->makeSelectors(*getter_); });
}

RemoteActorInterface* RemoteEngineActor::getListener() const {
  std::lock_guard lock(delivery_);
  return listener_;
}

Result RemoteEngineActor::sendWrite(int id, const dorv_datagram::Cmd& cmd, const dorv_datagram::Header& header) {
  SentWrite write;
  std::shared_future<bool> verdict;
  {
    std::lock_guard lock(delivery_);
    // Returning before the increment means a refused write uses up no counter.
    if (listener_ == nullptr) return Result(false);
    write.msgCounter = ++msgCounter_;
    // The promise must exist before the sink runs, because a result arriving for an unknown
    // counter is ignored and the future would stay open.
    verdict = listener_->expectResult(write.msgCounter);
  }
  write.id = id;
  write.destination = id_;
  write.cmd = cmd;
  write.header = header;
  // These three fields are set after the copy and override whatever the caller's header held.
  write.header.setMsgCounter(write.msgCounter);
  write.header.setCmdClassifier(dorv_datagram::CmdClassifier::write);
  write.header.setAckRequest(true);
  // Without a sink the Result is still true, and its verdict stays open until a result or time-out
  // is delivered for the counter.
  if (sink_) sink_(write);
  return Result(true, std::move(verdict));
}

bool RemoteEngineActor::deliverDatagram(const dorv_datagram::Datagram& datagram) {
  std::lock_guard lock(delivery_);
  if (listener_ == nullptr) return false;
  for (const auto& s : specializations_)
    if (s && getter_) guarded(id_, "its selectors", [&] { s->makeSelectors(*getter_); });
  // The return value tells that a listener was there, not that it succeeded: an exception is
  // logged and the answer is still true.
  guarded(id_, "a datagram", [&] { listener_->receivedDatagram(datagram); });
  return true;
}

bool RemoteEngineActor::deliverScenarioSupport(const ScenarioSupport& support) {
  std::lock_guard lock(delivery_);
  // Stored ahead of the listener check, so announcesUseCase answers from the latest support even
  // when this call returns false.
  announced_ = support;
  if (listener_ == nullptr) return false;
  guarded(id_, "its scenario support", [&] { listener_->scenarioSupportChanged(support); });
  return true;
}

bool RemoteEngineActor::deliverResult(std::uint64_t msgCounter, std::uint32_t result) {
  std::lock_guard lock(delivery_);
  if (listener_ == nullptr) return false;
  guarded(id_, "a result", [&] { listener_->onResult(msgCounter, result); });
  return true;
}

bool RemoteEngineActor::deliverTimeout(std::uint64_t msgCounter) {
  std::lock_guard lock(delivery_);
  if (listener_ == nullptr) return false;
  guarded(id_, "a time-out", [&] { listener_->onTimeout(msgCounter); });
  return true;
}

std::optional<std::vector<dorv_datagram::UseCaseInformationData>> RemoteEngineActor::requestUseCaseInformation() {
  std::lock_guard lock(delivery_);
  if (listener_ == nullptr) return std::nullopt;
  // Not guarded, so an exception from the listener reaches the caller. An empty vector means a
  // listener with nothing to tell, while nullopt means no listener.
  return listener_->getUseCaseInformation();
}

}  // namespace dorv::usecase::core::client

namespace dorv::usecase::core::client {

bool RemoteEngineActor::announcesUseCase(const std::string& useCaseName) const {
  std::lock_guard lock(delivery_);
  return announced_.hasUseCase(useCaseName);
}

}  // namespace dorv::usecase::core::client
