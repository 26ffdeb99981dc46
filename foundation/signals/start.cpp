/*
 * Answers a help or version request by printing and ending the process, or starts the logger and
 * lets the program run on; the malloc calls here trim its memory use.
 */
#include "foundation/signals/start.h"

#include <malloc.h>

#include <cstdlib>

#include "foundation/log/log.h"

namespace hesk::signals {
namespace {

[[noreturn]] void End(std::FILE* to, const std::string& text) {
  std::fputs(text.c_str(), to);
  // A null stream flushes every open output stream, not just the one written.
  std::fflush(nullptr);
  std::exit(0);
}

}  // namespace

void Begin(const StartRequest& request, const StartTexts& texts) {
  // With versionBeforeHelp set, plain help waits until after the version answer, while shortHelp
  // still ends here.
  if (request.shortHelp || (request.help && !texts.versionBeforeHelp)) End(texts.helpTo, texts.usage);
  log::InitLogger(request.loglevel, request.logconsole);
  if (request.version) End(stdout, texts.version + "\n");
  if (request.help) End(texts.helpTo, texts.usage);
}

void ShareOneMallocArena() { ::mallopt(M_ARENA_MAX, 1); }

void ReturnFreedMemory() { ::malloc_trim(0); }

void EndWithUsage(const std::string& error, const StartTexts& texts) {
  std::fprintf(stderr, "%s\n%s", error.c_str(), texts.usage.c_str());
  std::fflush(nullptr);
  std::exit(2);
}

}  // namespace hesk::signals
