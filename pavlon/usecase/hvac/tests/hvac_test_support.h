#pragma once
// What the HVAC use-case tests share: the names they use, JSON values and
// SPINE records from JSON text (spine_json.h), the notification that
// carries a record, a full list sent by the entity, and the fixture under
// which the use cases' logger writes its debug lines.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "pavlon/usecase/core/tests/spine_json.h"
#include "platform/dorv/framework/spine_data_getter.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/remote/remote_engine_actor.h"
#include "platform/dorv/remote/scenario_support.h"

namespace dorv::usecase::hvac::client::test_support {

namespace dd = dorv_datagram;
using core::client::RemoteEngineActor;
using core::client::ScenarioSupport;
using core::client::SentWrite;
using core::client::SpineDataGetter;

using usecase::test_support::parse;
using usecase::test_support::record;

// The notification that carries the data.
inline dd::Datagram datagramOf(std::shared_ptr<const dd::CmdData> data) {
  dd::Header header;
  header.setCmdClassifier(dd::CmdClassifier::notify);
  return dd::Datagram(header, dd::Cmd(std::const_pointer_cast<dd::CmdData>(std::move(data))));
}

// A full list as the entity sends it: cached as the entity's data, then
// delivered by the engine.
inline void notifyList(SpineDataGetter& getter, RemoteEngineActor& engine, const std::string& name,
                       const std::string& text) {
  auto data = record(name, text);
  getter.storeReceivedData(data);
  engine.deliverDatagram(datagramOf(data));
}

// A test under which "dorv_uc_api" logs from the debug level on, its lines
// caught in `logs`; the levels are reset after the test.  A fixture that
// has more to set up or tear down calls these first (SetUp) or last
// (TearDown).
class UcLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dorv_logging::Logger::getDefaultConsumer().setLevel("dorv_uc_api", dorv_logging::Level::Debug);
  }
  void TearDown() override { dorv_logging::Logger::getDefaultConsumer().clearLevels(); }

  dorv_logging::CaptureSink logs;
};

}  // namespace dorv::usecase::hvac::client::test_support
