#include "platform/standin/standin.h"

#include <signal.h>
#include <sys/signalfd.h>

#include <cstdio>
#include <cstdlib>

namespace hesk::platform::standin {

namespace {

sigset_t StopSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  return signals;
}

}  // namespace

OptionReader::OptionReader(int argc, char** argv, Texts texts) : argc_(argc), argv_(argv), texts_(texts) {}

bool OptionReader::Next() {
  if (++index_ >= argc_) return false;
  current_ = argv_[index_];
  if (current_ == "--help") Help();
  if (current_ == "--version") {
    std::fwrite(texts_.version.data(), 1, texts_.version.size(), stdout);
    std::fputc('\n', stdout);
    std::exit(0);
  }
  return true;
}

std::string OptionReader::Value() {
  if (index_ + 1 >= argc_) {
    if (!texts_.program.empty()) {
      std::fprintf(stderr, "%.*s: %s needs a value\n", static_cast<int>(texts_.program.size()), texts_.program.data(),
                   current_.c_str());
    }
    std::fwrite(texts_.usage.data(), 1, texts_.usage.size(), stderr);
    std::exit(2);
  }
  return argv_[++index_];
}

void OptionReader::Help() const {
  std::fwrite(texts_.usage.data(), 1, texts_.usage.size(), stdout);
  std::exit(0);
}

void OptionReader::Fail() const {
  if (!texts_.program.empty()) {
    std::fprintf(stderr, "%.*s: unknown option %s\n", static_cast<int>(texts_.program.size()), texts_.program.data(),
                 current_.c_str());
  }
  std::fwrite(texts_.usage.data(), 1, texts_.usage.size(), stderr);
  std::exit(2);
}

void BlockStopSignals() {
  sigset_t signals = StopSignals();
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
}

int WaitForStopSignal() {
  sigset_t signals = StopSignals();
  int sig = 0;
  sigwait(&signals, &sig);
  return sig;
}

bool WaitForStopSignalFor(std::chrono::milliseconds timeout) {
  sigset_t signals = StopSignals();
  const long ms = static_cast<long>(timeout.count());
  timespec wait{ms / 1000, (ms % 1000) * 1000000};
  siginfo_t info;
  return sigtimedwait(&signals, &info, &wait) > 0;
}

int StopSignalFd() {
  sigset_t signals = StopSignals();
  return signalfd(-1, &signals, SFD_CLOEXEC);
}

}  // namespace hesk::platform::standin
