#pragma once
// Outcome of a use-case write.  Built from a bool for an outcome known at once;
// a write that went out carries, besides, the shared future of the remote
// device's verdict (true accepted, false rejected).  Copies share that state.
// The verdict is abandoned (waiting fails with std::future_error) when the
// remote actor that sent the write is destroyed first.
#include <future>
#include <memory>

namespace dorv::usecase::core::client {

class Result {
 public:
  // Implicit on purpose: use cases return plain bools for outcomes known at once.
  Result(bool ok) : ok_(ok) {
    std::promise<bool> none;
    remote_ = none.get_future().share();
  }
  Result(bool ok, std::shared_future<bool> remote) : ok_(ok), local_(true), remote_(std::move(remote)) {}

  explicit operator bool() const { return ok_; }
  // True when the write went out and its verdict is still to come.
  bool local() const { return local_; }
  // The verdict; waiting on a result without a remote part fails with
  // std::future_error (broken promise), as for an abandoned verdict.
  const std::shared_future<bool>& remote() const { return remote_; }

 private:
  bool ok_;
  bool local_ = false;
  std::shared_future<bool> remote_;
};

}  // namespace dorv::usecase::core::client
