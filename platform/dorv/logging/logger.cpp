/*
 * Turns finished log messages into console lines and sink calls, and decides which messages are
 * let through. A Logger collects text and hands a Record to the one process-wide Consumer when it
 * is destroyed, provided its level passes the threshold for its name. The Consumer escapes the
 * text, runs it through the repeat filter, writes it to standard error and then passes the
 * untouched record to the sinks. One mutex guards the thresholds, the filter, the sinks and the
 * reused line buffers, so the private helpers expect it to be held already.
 */
#include "platform/dorv/logging/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>

#include "platform/dorv/logging/ini_reader.h"

namespace dorv_logging {
namespace {

// Indexed by the numeric value of Level, so the order must match the enum.
constexpr std::string_view kNames[] = {"fatal", "error", "warning", "notice", "info", "debug"};

std::string lower(std::string_view s) {
  std::string out(s);
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which
  // bytes above 0x7f would give where char is signed.
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Continues after short writes and retries when a signal interrupts the call. Any other failure
// drops the rest of the text silently.
void writeAll(int fd, const std::string& text) {
  const char* p = text.data();
  size_t left = text.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    p += n;
    left -= static_cast<size_t>(n);
  }
}

}  // namespace

std::string_view levelName(Level level) {
  int i = static_cast<int>(level);
  return i >= 0 && i <= 5 ? kNames[i] : std::string_view("unknown");
}

bool parseLevel(std::string_view text, Level& level) {
  // Accepts exactly a name or one digit: "Debug" and "5" both give Level::Debug, while "6", "05"
  // and the empty text are refused and leave level untouched.
  std::string name = lower(text);
  for (int i = 0; i <= 5; ++i) {
    if (name == kNames[i] || name == std::to_string(i)) {
      level = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

bool Consumer::loadConfig(const std::string& fileName) {
  IniReader ini;
  if (!ini.parse(fileName)) return false;

  // Everything is gathered in locals first, so that each early return below leaves the consumer as
  // it was. These starting values apply when the file does not set them.
  Level defaultLevel = Level::Notice;
  bool console = true;
  std::map<std::string, Level, std::less<>> levels;
  for (const auto& section : ini.getSections()) {
    if (section != "default" && section != "loggers") return false;
  }
  if (!ini.getKeys("").empty()) return false;  // keys outside a section
  for (const auto& key : ini.getKeys("default")) {
    if (key != "level" && key != "output") return false;
  }
  // A missing level keeps Notice, but a level that is present and empty is refused, because
  // parseLevel accepts no empty text.
  if (ini.has("default", "level") && !parseLevel(ini.get("default", "level", ""), defaultLevel)) {
    return false;
  }
  std::string output = ini.get("default", "output", "stderr");
  if (output == "none") {
    console = false;
  } else if (output != "stderr") {
    return false;
  }
  for (const auto& logger : ini.getKeys("loggers")) {
    Level level;
    if (!parseLevel(ini.get("loggers", logger, ""), level)) return false;
    levels[logger] = level;
  }

  // Taken only after the file has been read and checked, so other threads can go on logging
  // meanwhile and see the new settings all at once.
  std::lock_guard lock(mutex_);
  // Must come before console_ is changed, since flushLocked does nothing once the console is off.
  if (!console) flushLocked();
  defaultLevel_ = defaultLevel;
  console_ = console;
  // Replaces the whole map, so thresholds set earlier through setLevel are gone unless the file
  // names them too.
  levels_ = std::move(levels);
  return true;
}

void Consumer::setDefaultLevel(Level level) {
  std::lock_guard lock(mutex_);
  defaultLevel_ = level;
}

Level Consumer::getDefaultLevel() const {
  std::lock_guard lock(mutex_);
  return defaultLevel_;
}

void Consumer::setLevel(const std::string& logger, Level level) {
  std::lock_guard lock(mutex_);
  levels_[logger] = level;
}

void Consumer::clearLevels() {
  std::lock_guard lock(mutex_);
  levels_.clear();
}

bool Consumer::isLevelActive(std::string_view logger, Level level) const {
  std::lock_guard lock(mutex_);
  auto it = levels_.find(logger);
  Level threshold = it == levels_.end() ? defaultLevel_ : it->second;
  // Smaller numbers are more severe: with the threshold Warning (2), Error (1) passes and Notice
  // (3) does not.
  return static_cast<int>(level) <= static_cast<int>(threshold);
}

void Consumer::setConsoleEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  if (!enabled) flushLocked();
  console_ = enabled;
}

int Consumer::addSink(Sink sink) {
  std::lock_guard lock(mutex_);
  int id = nextSinkId_++;
  sinks_.emplace(id, std::move(sink));
  return id;
}

void Consumer::removeSink(int id) {
  std::lock_guard lock(mutex_);
  sinks_.erase(id);
}

// Sinks run with the non-recursive mutex held, so a sink must not log or call this consumer.
void Consumer::consume(const Record& record) {
  std::lock_guard lock(mutex_);
  if (console_) {
    std::string_view text = record.text;
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);  // ended with std::endl
    text_.clear();
    hesk::log::EscapeLine(text_, text);
    // Runs under the lock already held here. It fills summary_ rather than text_, so a summary
    // written during Admit leaves the pending line intact.
    auto summary = [this](const hesk::log::RepeatFilter::Summary& s) { writeSummary(s); };
    if (repeats_.Admit(static_cast<int>(record.level), record.logger, text_, hesk::log::RepeatFilter::Clock::now(),
                       summary)) {
      writeLine(record.level, record.logger, text_);
    }
  }
  // Reached also when the console is off or the filter held the line back, so sinks get every
  // record.
  for (const auto& [id, sink] : sinks_) sink(record);
}

void Consumer::flush() {
  std::lock_guard lock(mutex_);
  flushLocked();
}

Consumer::~Consumer() { flush(); }

void Consumer::flushLocked() {
  if (!console_) return;
  repeats_.Flush([this](const hesk::log::RepeatFilter::Summary& s) { writeSummary(s); });
}

void Consumer::writeSummary(const hesk::log::RepeatFilter::Summary& summary) {
  summary_.clear();
  hesk::log::AppendSummary(summary_, summary);
  writeLine(static_cast<Level>(summary.level), summary.tag, summary_);
}

// "<level> [<logger>] <text>" as one write.
void Consumer::writeLine(Level level, std::string_view logger, std::string_view text) {
  line_.clear();
  line_.append(levelName(level)).append(" [").append(logger).append("] ").append(text).push_back('\n');
  writeAll(STDERR_FILENO, line_);
}

Logger::Logger(std::string name) : name_(std::move(name)) {}

Logger::~Logger() {
  // The level is judged only now, so it may be streamed at any point of the message. Without one
  // it stays Info, which the default threshold Notice drops.
  if (!isLevelActive(name_, level_)) return;
  getDefaultConsumer().consume(Record{name_, level_, text_.str()});
}

Logger& Logger::operator<<(const Level& level) {
  level_ = level;
  return *this;
}

bool Logger::isLevelActive(std::string_view logger, Level level) {
  return getDefaultConsumer().isLevelActive(logger, level);
}

Consumer& Logger::getDefaultConsumer() {
  // Created on first use and destroyed at normal exit, where its destructor writes the outstanding
  // summaries.
  static Consumer consumer;
  return consumer;
}

void Logger::setDefaultLevel(Level level) { getDefaultConsumer().setDefaultLevel(level); }

std::string loggable(std::string_view text, std::size_t max) {
  // Counts bytes, not characters: 121 bytes with a max of 120 become 120 bytes plus "...", 123 in
  // all.
  std::string out(text.substr(0, max));
  if (text.size() > max) out += "...";
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return out;
}

CaptureSink::CaptureSink() {
  id_ = Logger::getDefaultConsumer().addSink([this](const Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
  });
}

// Removal waits for the consumer's mutex, so no call can still be using this object when its
// members are destroyed.
CaptureSink::~CaptureSink() { Logger::getDefaultConsumer().removeSink(id_); }

std::vector<Record> CaptureSink::records() const {
  std::lock_guard lock(mutex_);
  return records_;
}

std::vector<std::string> CaptureSink::texts(std::string_view logger) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if (logger.empty() || r.logger == logger) out.push_back(r.text);
  }
  return out;
}

std::vector<std::string> CaptureSink::texts(std::string_view logger, Level level) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const auto& r : records_) {
    if ((logger.empty() || r.logger == logger) && r.level == level) out.push_back(r.text);
  }
  return out;
}

// Compares the whole text, not a part of it, including a newline left by std::endl.
bool CaptureSink::contains(std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(), [&](const Record& r) { return r.text == text; });
}

bool CaptureSink::contains(Level level, std::string_view text) const {
  std::lock_guard lock(mutex_);
  return std::any_of(records_.begin(), records_.end(),
                     [&](const Record& r) { return r.level == level && r.text == text; });
}

void CaptureSink::clear() {
  std::lock_guard lock(mutex_);
  records_.clear();
}

}  // namespace dorv_logging
