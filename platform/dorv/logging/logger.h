#pragma once
// Named loggers of the engine's logging library.
//
// A message is a short-lived Logger object: it is given a level with
// operator<<(Level), then its text piece by piece, and is handed to the
// default consumer when the object ends.  Callers ask isLevelActive first so
// that texts are only built when they will be emitted.  The default consumer
// keeps one threshold per logger name (and a default for all others) and
// writes each record as one line to standard error (escaped, cut and a flood
// summarised as the device's other programs do, foundation/log/logline.h);
// tests attach a CaptureSink to see the records as they were given.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/log/logline.h"

namespace dorv_logging {

// 0 is the most severe level, 5 the most verbose.
enum class Level : int { Fatal = 0, Error = 1, Warning = 2, Notice = 3, Info = 4, Debug = 5 };

// "fatal", "error", "warning", "notice", "info", "debug".
std::string_view levelName(Level level);
// A level by name (as above, case-insensitive) or by its number 0..5.
bool parseLevel(std::string_view text, Level& level);

struct Record {
  std::string logger;
  Level level;
  std::string text;
};

// The default consumer: thresholds, console output and attached sinks.
class Consumer {
 public:
  using Sink = std::function<void(const Record&)>;

  // Reads a logger configuration file (syntax in README.md).  On any error
  // nothing changes and the result is false.
  bool loadConfig(const std::string& fileName);

  void setDefaultLevel(Level level);
  Level getDefaultLevel() const;
  // Threshold of one logger; it falls back to the default level when the
  // logger was not configured.
  void setLevel(const std::string& logger, Level level);
  void clearLevels();
  bool isLevelActive(std::string_view logger, Level level) const;
  void setConsoleEnabled(bool enabled);

  int addSink(Sink sink);
  void removeSink(int id);

  void consume(const Record& record);
  // Writes the summaries of floods still being counted (also when the
  // consumer ends, at exit, and before console output is switched off).
  void flush();

  Consumer() = default;
  ~Consumer();
  Consumer(const Consumer&) = delete;
  Consumer& operator=(const Consumer&) = delete;

 private:
  void flushLocked();
  void writeLine(Level level, std::string_view logger, std::string_view text);
  void writeSummary(const hesk::log::RepeatFilter::Summary& summary);

  mutable std::mutex mutex_;
  Level defaultLevel_ = Level::Notice;
  std::map<std::string, Level, std::less<>> levels_;
  bool console_ = true;
  int nextSinkId_ = 1;
  std::map<int, Sink> sinks_;
  hesk::log::RepeatFilter repeats_;
  // Reused for every console line.
  std::string text_, summary_, line_;
};

// One message of one named logger.
class Logger {
 public:
  explicit Logger(std::string name);
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  Logger& operator<<(const Level& level);
  template <class T>
  Logger& operator<<(const T& value) {
    text_ << value;
    return *this;
  }
  // Stream manipulators such as std::endl.
  Logger& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    text_ << manipulator;
    return *this;
  }

  static bool isLevelActive(std::string_view logger, Level level);
  static Consumer& getDefaultConsumer();
  static void setDefaultLevel(Level level);

 private:
  std::string name_;
  Level level_ = Level::Info;
  std::ostringstream text_;
};

// One message of a named logger, built only when its level is active.
template <class... Parts>
void log(std::string_view logger, Level level, const Parts&... parts) {
  if (!Logger::isLevelActive(logger, level)) return;
  Logger message{std::string(logger)};
  message << level;
  (message << ... << parts);
}

// Outside input (message types, ids, control lines) before it is logged:
// shortened to `max` characters and without control characters that could
// forge log lines.
std::string loggable(std::string_view text, std::size_t max = 120);

// Records every message that the default consumer emits while it lives.
class CaptureSink {
 public:
  CaptureSink();
  ~CaptureSink();
  CaptureSink(const CaptureSink&) = delete;
  CaptureSink& operator=(const CaptureSink&) = delete;

  std::vector<Record> records() const;
  // Texts of one logger (all loggers when empty), optionally of one level.
  std::vector<std::string> texts(std::string_view logger = {}) const;
  std::vector<std::string> texts(std::string_view logger, Level level) const;
  bool contains(std::string_view text) const;
  bool contains(Level level, std::string_view text) const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<Record> records_;
  int id_ = 0;
};

}  // namespace dorv_logging
