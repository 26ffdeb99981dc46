#pragma once
// The journal of a scenario run: one JSON line per SPINE write that a remote
// actor sends,
//   {"kind": "write", "actorId", "msgCounter", "dataId", "record", "data", "filter"}
// ("dataId": the data id the write went through; "record": the payload's
// record name, e.g. "LoadControlLimitListData"; "data": the payload and
// "filter": the command's filters, in the records' JSON form; a command of
// a use-case adapter (adapter_write.h) is written as {"kind": "write",
// "actorId", "msgCounter", "useCase", "operation", "value"}), and, through
// append, one "datagram" line per datagram sent to a simulated device
// (scenario_spine.h).  The file is emptied when
// the journal opens; lines are written whole and flushed, from any thread.
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include <json/json.h>

#include "platform/dorv/remote/simulator.h"

namespace dorv::remote_sim {

class WriteJournal {
 public:
  // Empties (or creates) the file; std::runtime_error when it cannot.
  explicit WriteJournal(const std::string& path);
  WriteJournal(const WriteJournal&) = delete;
  WriteJournal& operator=(const WriteJournal&) = delete;

  void recordWrite(const RecordedWrite& write);
  // Appends one line of the given object (for entries of other kinds).
  void append(const Json::Value& line);

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::mutex mutex_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file_;
};

// The journal line of one write.
Json::Value writeJournalLine(const RecordedWrite& write);

}  // namespace dorv::remote_sim
