// The first steps every service program takes, in one place: block the stop
// signals before any thread starts, read the command line, answer a request
// for help or for the version, and start the logger.
//
//   int main(int argc, char** argv) {
//     auto options = hesk::signals::Start(argc, argv, backend::ParseOptions,
//                                         {.usage = backend::Usage(), .version = backend::Version()});
//     ...   // SIGINT and SIGTERM now wait for hesk::signals::WaitForStopSignal()
//
// The program's Options carry `help`, `version`, `loglevel` and `logconsole`
// (and may carry `shortHelp`, a help asked for before anything else).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/signals/signals.h"

namespace hesk::signals {

struct StartTexts {
  std::string usage;
  std::string version;
  // Where a requested help text goes (an option error goes to standard error).
  std::FILE* helpTo = stderr;
  // The version is answered before a help request (and both after the
  // logger started); otherwise help comes first, before the logger.
  bool versionBeforeHelp = false;
};

// What the command line asked for besides running.
struct StartRequest {
  bool shortHelp = false;
  bool help = false;
  bool version = false;
  std::string loglevel;
  bool logconsole = false;
};

// Carries out a request: ends the process with status 0 after a help or the
// version text (printed with a line end on standard output), otherwise starts
// the logger and returns.
void Begin(const StartRequest& request, const StartTexts& texts);
// Prints the error and the usage on standard error and ends with status 2.
[[noreturn]] void EndWithUsage(const std::string& error, const StartTexts& texts);
// Gives every thread the one malloc arena: the services allocate little, and
// an arena per thread (the C library's default) holds memory in each of the
// REST, MQTT and D-Bus threads for good.
void ShareOneMallocArena();
// Gives the heap pages that the start-up used and freed back to the system
// (malloc keeps them otherwise): called once a program is up, before it waits
// for the stop signal.
void ReturnFreedMemory();

template <class Options>
Options Start(int argc, char** argv, Result<Options> (*parse)(const std::vector<std::string>&),
              const StartTexts& texts) {
  ShareOneMallocArena();
  // Every thread started from here on inherits the blocked mask, so only the
  // main thread's wait takes the stop signals.
  BlockStopSignals();
  auto options = parse(std::vector<std::string>(argv + 1, argv + argc));
  if (!options) EndWithUsage(options.error().message, texts);
  StartRequest request{.help = options->help,
                       .version = options->version,
                       .loglevel = options->loglevel,
                       .logconsole = options->logconsole};
  if constexpr (requires { options->shortHelp; }) request.shortHelp = options->shortHelp;
  Begin(request, texts);
  return std::move(*options);
}

}  // namespace hesk::signals
