/*
 * Steers the fake command through files in one folder: the setters write what the tool reads while
 * it runs, and Calls() parses the line it appends per call. No process is held here, so a setting
 * acts on runs that read it afterwards. Install() places a link whose name selects the files that
 * apply.
 */
#include "platform/tools/faketools.h"

#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/json/nlohmann.h"

namespace fs = std::filesystem;

namespace hesk::platform {

namespace {

// A setting file holding the number, or none when the number is 0.
void WriteOrRemove(const fs::path& file, long long value) {
  // The tool acts on the file's presence: a .fail file holding 0 would still make it exit with 1,
  // so 0 has to remove the file.
  if (value == 0) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  std::ofstream(file, std::ios::trunc) << value;
}

}  // namespace

FakeTools::FakeTools(fs::path root) : root_(std::move(root)), dir_(root_ / "fake-tools") {
  fs::create_directories(dir_);
}

fs::path FakeTools::Install(std::string_view absolute) const {
  // relative_path() drops the leading slash; joining an absolute path would discard root_.
  fs::path target = root_ / fs::path(absolute).relative_path();
  fs::create_directories(target.parent_path());
  std::error_code ec;
  // create_symlink fails on an existing target, so an earlier install goes first.
  fs::remove(target, ec);
  fs::create_symlink(FakeToolBinary(), target);
  return target;
}

fs::path FakeTools::File(std::string_view name, std::string_view firstArg,
                         std::string_view suffix) const {
  std::string base(name);
  if (!firstArg.empty()) base += "-" + std::string(firstArg);
  return dir_ / (base + std::string(suffix));
}

std::vector<std::vector<std::string>> FakeTools::Calls(std::string_view name) const {
  std::vector<std::vector<std::string>> calls;
  std::ifstream in(dir_ / (std::string(name) + ".calls"));
  std::string line;
  while (std::getline(in, line)) {
    // Parsing without exceptions turns a broken line into a discarded value, which is no array and
    // is skipped.
    auto doc = nlohmann::json::parse(line, nullptr, false);
    if (doc.is_array()) calls.push_back(doc.get<std::vector<std::string>>());
  }
  return calls;
}

bool FakeTools::WaitForCalls(std::string_view name, size_t n,
                             std::chrono::milliseconds timeout) const {
  auto until = std::chrono::steady_clock::now() + timeout;
  // Counts before looking at the clock, so even a zero timeout checks once.
  while (Calls(name).size() < n) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void FakeTools::SetOutput(std::string_view name, std::string_view firstArg,
                          std::string_view text) const {
  std::ofstream(File(name, firstArg, ".stdout"), std::ios::trunc) << text;
}

void FakeTools::SetStderr(std::string_view name, std::string_view firstArg,
                          std::string_view text) const {
  std::ofstream(File(name, firstArg, ".stderr"), std::ios::trunc) << text;
}

void FakeTools::SetFail(std::string_view name, int status, std::string_view firstArg) const {
  WriteOrRemove(File(name, firstArg, ".fail"), status);
}

void FakeTools::SetDelay(std::string_view name, std::chrono::milliseconds delay, std::string_view firstArg) const {
  // Here 0 is written, not removed: a 0 for one first argument overrides a general delay, since
  // the tool looks at that file first.
  std::ofstream(File(name, firstArg, ".delay"), std::ios::trunc) << delay.count();
}

void FakeTools::SetPause(std::string_view name, std::chrono::milliseconds pause) const {
  WriteOrRemove(File(name, {}, ".pause"), pause.count());
}

void FakeTools::SetSignal(std::string_view name, int signal, std::string_view firstArg) const {
  WriteOrRemove(File(name, firstArg, ".signal"), signal);
}

}  // namespace hesk::platform
