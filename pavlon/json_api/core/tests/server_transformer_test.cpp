// Server actors of the test domain on a grid domain of their own: adding,
// sub-actors, addressing by "parentId", registration order, callbacks,
// connection to the domain and removal.
#include "pavlon/json_api/core/server_transformer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "pavlon/json_api/testkind/testkind_json.h"
#include "platform/dorv/logging/logger.h"
#include "platform/dorv/transport/recording_transport.h"

namespace {

using dorv::json_api::testkind::server::TestHost;
using dorv::json_api::testkind::server::TestPart;
using dorv::json_api::testkind::server::Transformer;
using dorv_json_api::transport::RecordingTransport;
using dorv_logging::CaptureSink;
using dorv_logging::Level;

Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader().parse(text, v);
  return v;
}

// Gives the text of the exception, or "no error" if none came, so a missing exception shows up as
// a mismatch of texts. The exception's type is not checked.
template <class F>
std::string errorOf(F&& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

class ServerKinds : public ::testing::Test {
 protected:
  // Delivers a message and returns the last one sent because of it, or null if none was sent.
  // Nothing is waited for, so the reply has to go out before deliver returns.
  Json::Value request(const std::string& text) {
    const auto before = transport->sent().size();
    transport->deliver(text);
    const auto sent = transport->sent();
    if (sent.size() <= before) return {};
    return parse(sent.back().payload);
  }
  // The static_cast is not checked at run time. It relies on the part's use case actor being a
  // TestSetting of TestPart.
  std::int64_t settingOf(const std::shared_ptr<TestPart>& part) {
    return static_cast<dorv::usecase::testkind::server::TestSetting<dorv::usecase::testkind::server::TestPart>&>(
               part->usecaseActor())
        .value;
  }

  std::shared_ptr<RecordingTransport> transport = std::make_shared<RecordingTransport>();
  std::shared_ptr<dorv::json_api::messenger::JsonMessenger> messenger =
      std::make_shared<dorv::json_api::messenger::JsonMessenger>(transport);
  // Declared before the transformer and so destroyed after it: actors of an attached transformer
  // are registered at this grid.
  dorv::usecase::Grid grid;
  Transformer transformer;
};

// Hosts are kept under their id alone, parts under parent and id joined by a dot. "c1" can
// therefore exist under both hp1 and hp2, as "hp1.c1" and "hp2.c1", and only a repeated pair is
// refused.
TEST_F(ServerKinds, AddingActorsAndSubActorsWithTheirTexts) {
  CaptureSink capture;
  transformer.bind(messenger);
  transformer.addActor("hp1", &transformer.hosts);
  transformer.addActor("hp2", &transformer.hosts);
  transformer.addSubActor("c1", "hp1", &transformer.parts, &transformer.hosts);
  transformer.addSubActor("c1", "hp2", &transformer.parts, &transformer.hosts);  // same id, other parent
  EXPECT_EQ(capture.texts("pavlon", Level::Notice),
            (std::vector<std::string>{"Adding JSON API actor (actorId: hp1)", "Adding JSON API actor (actorId: hp2)",
                                      "Adding JSON API sub actor (actorId: c1) at hp1",
                                      "Adding JSON API sub actor (actorId: c1) at hp2"}));
  // Emptied so that the check after the refused calls sees their lines only.
  capture.clear();
  struct Case {
    std::function<void()> call;
    std::string error;
  } cases[] = {
      {[&] { transformer.addActor("hp1", &transformer.hosts); },
       "Couldn't add: an actor with this ID already exists: hp1"},
      {[&] { transformer.addSubActor("c1", "hp1", &transformer.parts, &transformer.hosts); },
       "Couldn't add: an actor with this ID already exists: hp1.c1"},
      {[&] { transformer.addSubActor("c9", "hp9", &transformer.parts, &transformer.hosts); },
       "Couldn't add: parent with this ID does not exist: hp9"},
      {[&] { transformer.removeActor("hp9", &transformer.hosts); },
       "Couldn't remove: an actor with this ID doesn't exist: hp9"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.call), c.error);
  // A refused call throws without having logged its "Adding" line, and the sizes below show that
  // it has left no entry either.
  EXPECT_TRUE(capture.texts("pavlon").empty());
  EXPECT_EQ(transformer.hosts.size(), 2u);
  EXPECT_EQ(transformer.parts.size(), 2u);
  EXPECT_EQ(transformer.parts.at("hp1.c1")->parentId, "hp1");
  EXPECT_EQ(transformer.parts.at("hp1.c1")->actorId, "c1");
}

TEST_F(ServerKinds, ARequestReachesASubActorThroughItsParentId) {
  transformer.bind(messenger);
  transformer.addActor("hp1", &transformer.hosts);
  transformer.addActor("c1", &transformer.hosts);  // a host with the part's id
  transformer.addSubActor("c1", "hp1", &transformer.parts, &transformer.hosts);
  // The parent id and actor id are joined to the key "hp1.c1", so the value 5 goes to the part and
  // not to the host that is also called "c1".
  auto reply = request(R"({"type":"org.hesk.test.setting","id":"1","data":{"actorId":"c1","parentId":"hp1","value":5}})");
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 0);
  EXPECT_EQ(settingOf(transformer.parts.at("hp1.c1")), 5);
  // Without (or with an empty) "parentId" the key is the actor id alone.
  request(R"({"type":"org.hesk.test.setting","id":"2","data":{"actorId":"c1","parentId":"","value":6}})");
  EXPECT_EQ(settingOf(transformer.parts.at("hp1.c1")), 5);
  reply = request(R"({"type":"org.hesk.test.setting","id":"3","data":{"actorId":"c2","parentId":"hp1","value":6}})");
  // The error names only the actor id, although the request was addressed to "c2" under "hp1".
  EXPECT_EQ(reply["data"]["description"].asString(), "actor not found:c2");
  // An out_of_range inside the handler is a failure, not "not my actor".
  reply = request(R"({"type":"org.hesk.test.setting","id":"4","data":{"actorId":"hp1","value":-1}})");
  // The host hp1 exists, so the handler runs and its own message comes back with error number 1,
  // instead of "actor not found".
  EXPECT_EQ(reply["data"]["errorNumber"].asInt(), 1);
  EXPECT_EQ(reply["data"]["description"].asString(), "negative setting");
}

TEST_F(ServerKinds, BindingRegistersInAscendingOrderAndNothingForAnEmptySlot) {
  // A slot with a real actor type needs a bound messenger, so bind has to come first.
  EXPECT_EQ(errorOf([&] { transformer.addActorBindings(Transformer::type<TestHost>(), "TestHost", &transformer.hosts); }),
            "Can't add bindings to unbound messenger");
  // An empty slot checks nothing.
  transformer.addActorBindings(Transformer::type<dorv::json_api::core::server::NoActor>(), "Nothing",
                               &transformer.nothing);
  transformer.bind(messenger);
  // The same type is registered twice, once for the hosts and once for the parts, as each slot
  // looks up its own actors. The empty slot adds no entry.
  EXPECT_EQ(messenger->registrations(), (std::vector<std::string>{"org.hesk.test.setting", "org.hesk.test.setting"}));
  EXPECT_EQ(transformer.discoverer.getMessenger(), messenger);
}

TEST_F(ServerKinds, CallbacksAreInstalledAtBinding) {
  // Added before bind, so that the test sees the actor without its callback first.
  transformer.addActor("hp1", &transformer.hosts);
  auto hp1 = transformer.hosts.at("hp1");
  EXPECT_FALSE(hp1->notifyCallback);
  // Calling an empty std::function throws bad_function_call, and notify lets it through. An actor
  // must therefore not notify before the transformer is bound.
  EXPECT_THROW(hp1->notify("test.remoteWrite", Json::Value()), std::bad_function_call);
  transformer.bind(messenger);
  ASSERT_TRUE(hp1->notifyCallback);
  // This part is added after bind and gets its callback at once, while hp1, added before, got it
  // from bind itself.
  transformer.addSubActor("c1", "hp1", &transformer.parts, &transformer.hosts);
  // The use case's event leaves as the actor's notification, with both ids.
  static_cast<dorv::usecase::testkind::server::TestSetting<dorv::usecase::testkind::server::TestPart>&>(
      transformer.parts.at("hp1.c1")->usecaseActor())
      .remoteWrite(9);
  // Read without waiting: the event passes through the callback to the transport on this thread.
  auto sent = transport->sent();
  ASSERT_EQ(sent.size(), 1u);
  auto n = parse(sent[0].payload);
  EXPECT_EQ(n["type"].asString(), "org.hesk.test.remoteWrite");
  EXPECT_EQ(n["source"].asString(), "testPartSource");
  EXPECT_EQ(Json::FastWriter().write(n["data"]), R"({"actorId":"c1","parentId":"hp1","value":9})" "\n");
}

TEST_F(ServerKinds, AttachingConnectsWithAFreshEntityIdAndLaterActorsConnectAtOnce) {
  transformer.bind(messenger);
  transformer.addActor("hp1", &transformer.hosts);
  auto& hp1 = transformer.hosts.at("hp1")->usecaseActor();
  // An entity id of 0 marks an actor that is not connected yet; attach gives it another.
  EXPECT_EQ(hp1.entityId, 0u);
  transformer.attach(grid);
  EXPECT_NE(hp1.entityId, 0u);
  EXPECT_TRUE(grid.isRegistered(&hp1));
  EXPECT_EQ(transformer.discoverer.getDomain(), &grid);

  grid.start(std::make_shared<dorv_spine::SmartDevice>());
  // The grid is attached and started by now, so addActor has to connect and start the new actor
  // before it returns; the checks below don't wait for it.
  transformer.addActor("hp2", &transformer.hosts);
  auto& hp2 = transformer.hosts.at("hp2")->usecaseActor();
  EXPECT_NE(hp2.entityId, 0u);
  EXPECT_NE(hp2.entityId, hp1.entityId);
  EXPECT_TRUE(hp2.started.load());
  // Read just before the removal, so that the difference counts only the one update which the
  // removal has to cause.
  const int infos = grid.useCaseInfoUpdates();
  // The reference hp2 belongs to the host removed here and must not be used below this line.
  transformer.removeActor("hp2", &transformer.hosts);
  EXPECT_EQ(grid.getActors().size(), 1u);
  EXPECT_EQ(grid.useCaseInfoUpdates(), infos + 1);
  EXPECT_EQ(transformer.hosts.count("hp2"), 0u);
}

TEST_F(ServerKinds, AFailedConnectionLeavesNoEntry) {
  transformer.bind(messenger);
  auto device = std::make_shared<dorv_spine::SmartDevice>();
  transformer.attach(grid);
  grid.start(device);
  // From here on the device turns down new entities, which makes addActor fail at the connection,
  // after its own checks of the id have passed.
  device->refuseEntities(true);
  EXPECT_EQ(errorOf([&] { transformer.addActor("hp1", &transformer.hosts); }), "Could not add entity to device");
  EXPECT_EQ(transformer.hosts.count("hp1"), 0u);
  // The grid has to forget the actor too, not just the transformer's map.
  EXPECT_TRUE(grid.getActors().empty());
  device->refuseEntities(false);
  // The same id is taken again. Had the failed attempt left its entry, this call would throw
  // because the actor already exists.
  transformer.addActor("hp1", &transformer.hosts);
  EXPECT_EQ(transformer.hosts.size(), 1u);
}

}  // namespace
