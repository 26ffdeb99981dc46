/*
 * Walks a cursor over the arguments: Next() moves it one place and Value() one more, so the
 * following Next() starts after the value. Help and errors leave through std::exit, so callers
 * need no error path.
 */
#include "platform/standin/standin.h"

#include <cstdio>
#include <cstdlib>

namespace hesk::platform::standin {

OptionReader::OptionReader(int argc, char** argv, Texts texts) : argc_(argc), argv_(argv), texts_(texts) {}

bool OptionReader::Next() {
  // index_ starts at 0, so the first step already skips the program name in argv[0].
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
      // A string_view need not end in a null, so its length goes along through %.*s.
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

}  // namespace hesk::platform::standin
