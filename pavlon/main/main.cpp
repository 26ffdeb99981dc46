// pavlon, the EEBUS engine: reads its INI file and logger configuration,
// starts the application and runs until SIGINT, SIGTERM, SIGQUIT or SIGABRT.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "pavlon/application/app_configuration.h"
#include "pavlon/application/client_application.h"
#include "pavlon/application/domain_builders.h"
#include "pavlon/application/versions.h"
#include "platform/dorv/logging/logger.h"

namespace {

using dorv_logging::Level;
using dorv_logging::log;

constexpr const char* kLogger = "pavlon";

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  std::setvbuf(stderr, nullptr, _IONBF, 0);

  // The stop signals are blocked before any thread exists, so every thread
  // inherits the mask and a stop signal waits for sigwait below, also one
  // that comes during start-up.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int sig : {SIGABRT, SIGTERM, SIGQUIT, SIGINT}) sigaddset(&stopSignals, sig);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

  // The one argument is the INI file; the usual help and version options are
  // answered, and any other option is refused rather than taken for a file
  // name ("./-x" names a file that begins with a dash).
  if (argc == 2 && argv[1][0] == '-' && argv[1][1] != '\0') {
    const std::string_view option = argv[1];
    if (option == "-h" || option == "-help" || option == "--help") {
      dorv_application::printUsage();
      return 0;
    }
    if (option == "-version" || option == "--version") {
      std::fputs(dorv_application::printVersions().c_str(), stdout);
      return 0;
    }
    std::fprintf(stderr, "pavlon: unknown option %s\n", argv[1]);
    dorv_application::printUsage();
    return -1;
  }
  if (argc != 2) {
    dorv_application::printUsage();
    return -1;
  }

  const std::string configurationFile = argv[1];
  log(kLogger, Level::Notice, "Configuration file: ", configurationFile);
  dorv_application::AppConfiguration configuration;
  if (!dorv_application::AppConfiguration::readConfiguration(configuration, configurationFile)) {
    log(kLogger, Level::Fatal, "Reading configuration failed.");
    return 1;
  }

  const std::string& loggerConfig = configuration.loggerConfigFullFilename;
  if (!dorv_logging::Logger::getDefaultConsumer().loadConfig(loggerConfig)) {
    dorv_logging::Logger::setDefaultLevel(dorv_logging::Level::Debug);
    log(kLogger, Level::Warning, "Could not read logger config file from '", loggerConfig,
        "'. The default log level was globally set to DEBUG.");
  }

  dorv_application::ClientApplication application;
  application.setExtraClientBuilders(dorv_application::extraClientBuilders());
  if (!application.start(configuration)) {
    log(kLogger, Level::Fatal, "Cannot start application");
    return 1;
  }

  int sig = 0;
  while (sigwait(&stopSignals, &sig) != 0) {
  }
  log(kLogger, Level::Notice, "Stopping on signal ", sigabbrev_np(sig) ? sigabbrev_np(sig) : "?");
  return 0;
}
