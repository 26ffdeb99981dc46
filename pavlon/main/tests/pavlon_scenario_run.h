#pragma once
// Runs of the pavlon binary on remote devices from a scenario file, driven
// through the control FIFO, with the requests sent and the notifications and
// journal writes read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/json.h>

#include "foundation/mqtt/mqtt.h"
#include "pavlon/main/tests/pavlon_json.h"
#include "pavlon/main/tests/pavlon_run.h"
#include "tests/support/mqttinbox.h"

namespace pavlon_test {

// A JSON text the test wrote itself; a failure when it is not one.
inline Json::Value parseOrFail(const std::string& text) {
  Json::Value v;
  std::string errors;
  EXPECT_TRUE(parseInto(text, v, errors)) << text << "\n" << errors;
  return v;
}

// The data of a reply: its error number and description.
inline Json::Value Result(int errorNumber, const std::string& description) {
  Json::Value data(Json::objectValue);
  data["errorNumber"] = errorNumber;
  data["description"] = description;
  return data;
}

// The engine on remote devices from the scenario file "scenario.json", with
// the control FIFO "control.fifo" and the write journal "journal.jsonl" in
// the working folder, and a client of its own that sends requests.
class ScenarioRun : public PavlonRun {
 protected:
  // Writes the scenario file with the journal, the control FIFO and the
  // device objects `devices` (the members of the "devices" array).
  std::string writeScenario(const std::string& devices) {
    return dir_.Write("scenario.json", R"({"journal": "journal.jsonl", "control": "control.fifo", "devices": [)" +
                                           devices + "]}")
        .string();
  }

  // Runs the engine as device d:engine on the scenario file under the INI
  // file's `extra` sections, until it is connected; then connects the
  // request client as `clientId`.
  void startEngine(const std::string& scenario, const std::string& extra, const std::string& clientId) {
    engine = run({writeConfiguration(extra, "SpineDeviceAddress = d:engine\n")}, {{"PAVLON_REMOTE_SCENARIO", scenario}});
    ASSERT_TRUE(engine->WaitForOutput("We are connected.", 10s)) << engine->Stderr();
    ASSERT_NO_FATAL_FAILURE(connectClient(clientId));
  }

  // Connects the request client as `clientId`.
  void connectClient(const std::string& clientId) {
    auto client = hesk::mqtt::NewClient(broker_.host(), broker_.port(), clientId);
    ASSERT_TRUE(client.has_value());
    requests = std::move(*client);
  }

  void stop() {
    engine->Signal(SIGTERM);
    ASSERT_TRUE(engine->Wait(10s));
    EXPECT_EQ(engine->ExitStatus(), 0);
  }

  // One command line to the control FIFO.
  void control(std::string line) {
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::ofstream out(fifo);
    out << line << "\n";
  }

  // The message type `type`, given with or without its "org.hesk." prefix.
  static std::string messageType(const std::string& type) {
    return type.rfind("org.hesk.", 0) == 0 ? type : "org.hesk." + type;
  }
  // The notifications of one type with the topic each came on, leaving out
  // the first `skip` messages (those of earlier runs of one test).
  std::vector<std::pair<std::string, Json::Value>> received(const std::string& type) {
    const std::string wanted = messageType(type);
    std::vector<std::pair<std::string, Json::Value>> out;
    const auto messages = replies.Messages();
    for (std::size_t i = skip; i < messages.size(); ++i) {
      Json::Value v = parse(messages[i].payload);
      if (v.isObject() && v["type"] == wanted) out.emplace_back(messages[i].topic, v);
    }
    return out;
  }
  std::vector<Json::Value> notifications(const std::string& type) {
    std::vector<Json::Value> out;
    for (auto& [topic, v] : received(type)) out.push_back(v);
    return out;
  }
  bool waitFor(const std::string& type, std::size_t n, std::chrono::milliseconds timeout = 10s) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < until) {
      if (notifications(type).size() >= n) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  }

  // Sends a request of type "org.hesk." `type`; its reply, or null when none came within `wait`.
  Json::Value send(const std::string& type, const std::string& data, std::chrono::milliseconds wait = 10s) {
    const std::string id = requestIdPrefix + std::to_string(++lastId);
    lastRequest = R"({"type": "org.hesk.)" + type + R"(", "source": ")" + requestSource +
                  R"(", "specversion": "1.0", "id": ")" + id + R"(", "data": )" + data + "}";
    EXPECT_TRUE(requests->PublishRaw("eebus/to_eebus", 1, false, lastRequest).has_value());
    Json::Value reply;
    replies.WaitUntil(
        [&](const hesk::testing::MqttMessage& m) {
          Json::Value v = parse(m.payload);
          if (!v.isObject() || v["relation"] != id) return false;
          if (remoteResultsAreNoReplies && v["type"] == "org.hesk.ship.remoteResult") return false;
          reply = v;
          return true;
        },
        wait);
    return reply;
  }
  // Sends a request that must be answered within ten seconds; its reply.
  Json::Value request(const std::string& type, const std::string& data) {
    Json::Value reply = send(type, data);
    EXPECT_FALSE(reply.isNull()) << lastRequest;
    return reply;
  }

  // The "write" lines of the journal, in order.
  std::vector<Json::Value> writes() {
    std::vector<Json::Value> lines;
    std::ifstream in(journal);
    for (std::string text; std::getline(in, text);) {
      Json::Value v = parse(text);
      EXPECT_FALSE(v.isNull()) << text;
      if (v["kind"] == "write") lines.push_back(v);
    }
    return lines;
  }

  hesk::testing::MqttInbox replies{broker_.host(), broker_.port(), "eebus/from_eebus/#"};
  std::filesystem::path fifo = dir_.path() / "control.fifo";
  std::filesystem::path journal = dir_.path() / "journal.jsonl";
  std::unique_ptr<Process> engine;
  std::unique_ptr<hesk::mqtt::Client> requests;
  // The "source" and the id prefix of the requests sent.
  std::string requestSource = "test";
  std::string requestIdPrefix;
  std::string lastRequest;
  // Whether a remote device's result with the request's id is left out
  // when waiting for the engine's reply.
  bool remoteResultsAreNoReplies = false;
  int lastId = 0;
  // Messages of earlier runs of one test, left out of received().
  std::size_t skip = 0;
};

}  // namespace pavlon_test
