#include "pavlon/json_api/core/await_result.h"

#include <algorithm>
#include <future>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "pavlon/json_api/core/core_log.h"
#include "pavlon/json_api/core/envelope.h"
#include "platform/dorv/json_api/message_type.h"

namespace dorv::json_api::detail {
namespace {

constexpr const char* kSource = "actorContainer";
// How often a waiting task looks whether its container goes.
constexpr std::chrono::milliseconds kSlice{50};

std::string boundText(std::chrono::milliseconds bound) {
  if (bound.count() % 1000 == 0) return std::to_string(bound.count() / 1000) + " s";
  return std::to_string(bound.count()) + " ms";
}

class WaitingTask {
 public:
  WaitingTask(std::shared_ptr<messenger::JsonMessenger> m, std::string id, usecase::core::client::Result r,
              std::shared_ptr<AwaitState> s)
      : messenger_(std::move(m)), id_(std::move(id)), result_(std::move(r)), state_(std::move(s)) {}

  void operator()() noexcept {
    // What the task holds is let go before it counts itself out: once the
    // count is zero the program may end.
    std::shared_ptr<AwaitState> state = state_;
    try {
      run();
    } catch (const std::exception& e) {
      log(kLogger, Level::Warning, "Awaiting result of request '", loggable(id_), "' failed: ", e.what());
    } catch (...) {
      log(kLogger, Level::Warning, "Awaiting result of request '", loggable(id_), "' failed");
    }
    messenger_.reset();
    result_ = usecase::core::client::Result(false);
    state_.reset();
    state->finished();
  }

 private:
  void run() {
    const auto& verdict = result_.remote();
    const auto until = std::chrono::steady_clock::now() + state_->limits.bound;
    for (;;) {
      if (state_->stopping) return;
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= left.zero()) {
        log(kLogger, Level::Warning, "No remote verdict within ", boundText(state_->limits.bound),
            " - stopped awaiting the result of request '", loggable(id_), "'");
        return;
      }
      const auto slice = std::min<std::chrono::steady_clock::duration>(left, kSlice);
      if (verdict.wait_for(slice) == std::future_status::ready) break;
    }
    bool accepted = false;
    try {
      accepted = verdict.get();
    } catch (const std::future_error&) {
      log(kUcLogger, Level::Notice, "Awaiting result aborted - remote actor destroyed");
      return;
    }
    jsoncpp::Value data(jsoncpp::objectValue);
    data["errorNumber"] = accepted ? 0 : 1;
    data["description"] = accepted ? "Remote accepted write" : "Remote rejected write";
    jsoncpp::Value envelope;
    envelope["type"] = prefixedMessageType("ship.remoteResult");
    envelope["relation"] = id_;
    envelope["source"] = kSource;
    envelope["specversion"] = "1.0";
    envelope["data"] = data;
    core::notifyEnvelope(messenger_, envelope);
  }

  std::shared_ptr<messenger::JsonMessenger> messenger_;
  std::string id_;
  usecase::core::client::Result result_;
  std::shared_ptr<AwaitState> state_;
};

}  // namespace

void AwaitState::stop() {
  stopping = true;
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return awaiting.load() == 0; });
}

void AwaitState::finished() {
  {
    std::lock_guard lock(mutex_);
    --awaiting;
  }
  idle_.notify_all();
}

bool startAwait(std::shared_ptr<messenger::JsonMessenger> messenger, const std::string& requestId,
                const usecase::core::client::Result& result, const std::shared_ptr<AwaitState>& state) {
  if (state->stopping) return false;
  if (state->awaiting.fetch_add(1) >= state->limits.cap) {
    state->finished();
    log(kLogger, Level::Warning, "Already awaiting ", state->limits.cap, " remote verdicts - not awaiting the result of request '",
        loggable(requestId), "'");
    return false;
  }
  try {
    std::thread(WaitingTask(std::move(messenger), requestId, result, state)).detach();
  } catch (const std::system_error& e) {
    state->finished();
    throw std::runtime_error(std::string("Could not create thread awaiting result: ") + e.what());
  }
  return true;
}

}  // namespace dorv::json_api::detail
