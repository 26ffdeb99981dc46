#pragma once
// The test domain's JSON side.
//
// Client: the JSON use case TestWrite ("test.value" {"value"} for onValue,
// "test.note" {"note"} for the optional onNote; requests "test.write"
// {"value"}, which writes the value to the remote entity, and "test.refuse",
// always the nack "testSource", 1, "Refused"), the containers of TestActor
// and TestChild (with the heartbeat listener, "generic.heartbeat" and
// "generic.errorState"), and the client transformer with its discovery
// listener and CEM part (source word "testTransformer"; the CEM's requests
// "test.cemProbe", "generic.heartbeat" and "generic.errorState").  A second
// client side, SenderTransformer, has a CEM with the heartbeat requests only.
//
// Server: the JSON use case TestSetting ("test.remoteWrite" {"value"} when a
// remote device writes; request "test.setting" {"value"}), the server kinds
// TestHost ("testHostSource") and TestPart ("testPartSource") and their
// transformer on the grid domain with the slots "TestHost", "Nothing",
// "TestPart".
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "pavlon/json_api/containers/client_wiring.h"
#include "pavlon/json_api/core/actor_container.h"
#include "pavlon/json_api/core/cem_actor.h"
#include "pavlon/json_api/core/client_transformer.h"
#include "pavlon/json_api/core/discovery.h"
#include "pavlon/json_api/core/envelope.h"
#include "pavlon/json_api/core/server_actor.h"
#include "pavlon/json_api/core/server_transformer.h"
#include "pavlon/json_api/core/usecase_listener.h"
#include "pavlon/json_api/generic/heartbeat.h"
#include "pavlon/usecase/testkind/testkind.h"

namespace dorv::json_api::testkind {

inline constexpr const char* kTestSource = "testSource";

namespace client {

template <class Host>
class TestWrite : public Usecase<usecase::testkind::client::TestWrite, Host> {
 public:
  class Listener : public Usecase<usecase::testkind::client::TestWrite, Host>::Listener {
   public:
    void onValue(const std::string&, std::int64_t value) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["value"] = jsoncpp::Value::Int64(value);
      this->notify("test.value", data);
    }
    void onNote(const std::string&, const std::string& note) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["note"] = note;
      this->notify("test.note", data);
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["test.write"] = [](Host& actor, const jsoncpp::Value& data) -> json_api::client::JsonResult {
      const jsoncpp::Value& value = json_api::detail::member(data, "value");
      if (!value.isInt64())
        return messenger::MessageHelper::createNack(kTestSource, messenger::ErrorNumber::GeneralError,
                                                    "Missing value");
      if (value.asInt64() < 0) throw std::out_of_range("value out of range");
      return json_api::client::JsonResult(actor.writeValue(value.asInt64()));
    };
    (*map)["test.refuse"] = [](Host&, const jsoncpp::Value&) -> json_api::client::JsonResult {
      return messenger::MessageHelper::createNack(kTestSource, messenger::ErrorNumber::GeneralError, "Refused");
    };
  }
};

using usecase::testkind::client::Cem;
using usecase::testkind::client::TestActorRegistry;
using usecase::testkind::client::TestChildRegistry;

using TestActorContainer = ActorContainer<usecase::testkind::client::TestActor, TestWrite, generic::server::Heartbeat>;
using TestChildContainer = ActorContainer<usecase::testkind::client::TestChild, TestWrite, generic::server::Heartbeat>;

inline constexpr KindWords kTestActorWords{"TestActor", "TestActor"};
inline constexpr KindWords kTestChildWords{"TestChild", "TestChild"};

namespace detail {

// The CEM's own requests: none but a probe that tests use to reach the CEM.
template <class Host>
class CemProbe {
 public:
  template <class Map>
  static void addBindings(Map* map) {
    (*map)["test.cemProbe"] = [](Host&, const jsoncpp::Value& data) -> json_api::client::JsonResult {
      if (json_api::detail::member(data, "fail").asBool()) throw std::out_of_range("probe failed");
      return jsoncpp::Value();
    };
  }
};

class Transformer : public core::client::TransformerBase {
 public:
  using CemPart = core::client::CemActor<Cem, CemProbe, generic::client::Heartbeat>;
  using TestActors = json_api::detail::ClientElement<Cem, TestActorRegistry, TestActorContainer>;
  using TestChildren = json_api::detail::ClientElement<Cem, TestChildRegistry, TestChildContainer>;
  using TestActorDiscovery = ContainerDiscovery<Cem, TestActorRegistry, TestActors, kTestActorWords>;
  using TestChildDiscovery = ChildContainerDiscovery<Cem, TestChildRegistry, TestChildren, kTestChildWords>;
  using DiscoveryListener =
      core::client::DiscoveryListenerOf<Cem, TestActorDiscovery, TestChildDiscovery, CemPart::DiscoveryListener>;

  Transformer() : TransformerBase("testTransformer") {
    json_api::detail::wireClient(listener, cem, cemActor, bound(),
                                 json_api::detail::hook<TestActorDiscovery, TestActorRegistry>(testActors),
                                 json_api::detail::hook<TestChildDiscovery, TestChildRegistry>(testChildren));
  }
  ~Transformer() { messenger.reset(); }

  // Containers in declaration order, then the CEM's own requests.
  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) {
    bindRequests(m, testActors, testChildren, cemActor);
  }

  // Destroyed in reverse: the CEM (and its remote actors) before the
  // containers' bundles.
  TestActors testActors;
  TestChildren testChildren;
  CemPart cemActor;
  Cem cem;
  DiscoveryListener listener;
};

// The client side of the second client CEM: its heartbeat requests only.
class SenderTransformer : public core::client::TransformerBase {
 public:
  using SenderCem = usecase::testkind::client::SenderCem;
  using CemPart = core::client::CemActor<SenderCem, generic::client::Heartbeat>;
  using DiscoveryListener = core::client::DiscoveryListenerOf<SenderCem, CemPart::DiscoveryListener>;

  SenderTransformer() : TransformerBase("testSenderTransformer") {
    json_api::detail::wireClient(listener, cem, cemActor, bound());
  }
  ~SenderTransformer() { messenger.reset(); }

  void addBindings(const std::shared_ptr<messenger::JsonMessenger>& m) { bindRequests(m, cemActor); }

  CemPart cemActor;
  SenderCem cem;
  DiscoveryListener listener;
};

}  // namespace detail

}  // namespace client

namespace server {

template <class Host>
class TestSetting : public Usecase<usecase::testkind::server::TestSetting, Host> {
 public:
  class Listener : public Usecase<usecase::testkind::server::TestSetting, Host>::Listener {
   public:
    void onRemoteWrite(std::int64_t value) override {
      jsoncpp::Value data(jsoncpp::objectValue);
      data["value"] = jsoncpp::Value::Int64(value);
      this->notify("test.remoteWrite", data);
    }
  };

  template <class Map>
  static void addBindings(Map* map) {
    (*map)["test.setting"] = [](Host& actor, const jsoncpp::Value& data) -> jsoncpp::Value {
      const jsoncpp::Value& value = json_api::detail::member(data, "value");
      if (!value.isInt64())
        return messenger::MessageHelper::createNack(kTestSource, messenger::ErrorNumber::GeneralError,
                                                    "Missing value");
      if (value.asInt64() < 0) throw std::out_of_range("negative setting");
      static_cast<usecase::testkind::server::TestSetting<Host>&>(actor).value = value.asInt64();
      return jsoncpp::Value();
    };
  }
};

class TestHost : public Actor<usecase::testkind::server::TestHost, TestSetting> {
 public:
  std::string sourceName() const override { return "testHostSource"; }
};

class TestPart : public Actor<usecase::testkind::server::TestPart, TestSetting> {
 public:
  std::string sourceName() const override { return "testPartSource"; }
};

class Transformer : public core::server::TransformerBase<usecase::Grid> {
 public:
  void bind(std::shared_ptr<messenger::JsonMessenger> m) {
    messenger = m;
    discoverer.bind(m);
    addActorBindings(type<TestHost>(), "TestHost", &hosts);
    addActorBindings(type<core::server::NoActor>(), "Nothing", &nothing);
    addActorBindings(type<TestPart>(), "TestPart", &parts);
  }
  // Attaching: the hosts are connected, their parts through them.
  void attach(usecase::Grid& grid) {
    setDomain(grid);
    connectAll(&hosts);
  }

  ActorMap<TestHost> hosts;
  ActorMap<core::server::NoActor> nothing;
  ActorMap<TestPart> parts;
};

}  // namespace server

}  // namespace dorv::json_api::testkind
