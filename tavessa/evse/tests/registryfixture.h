/*
 * Runs a real wallbox handler against a broker and a bus that live for one test, so that a test
 * can play the drivers and watch what the handler makes of their records. SetUp starts the stub
 * and the MQTT clients, and StartHandler must follow before a helper that waits for or asks the
 * handler. Records go out through Deliver, which ties a publish to the handler's two hooks; these
 * raise counters under one mutex and wake the waiting test. Commands come back over the bus to
 * FakeBrisko, which keeps them in order of arrival.
 */
#pragma once
// The wallbox handler on a private broker and a private bus, with the EEBUS
// driver's stand-in (kaviro1, "eebus" topics) and a fake Walther-Werke driver
// (brisko1, whose records the test publishes on the "waltherwerke" topics).
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/dbus/dbus.h"
#include "foundation/gdr/gdr.h"
#include "platform/kavirostub/kavirostub.h"
#include "tavessa/evse/handler.h"
#include "tests/support/dbus.h"
#include "tests/support/eventually.h"
#include "tests/support/mosquitto.h"

namespace hesk::tavessa::evse::testing {

using namespace std::chrono_literals;

inline const std::string kBriskoConfig = "gdr/local/config/waltherwerke/evse";
inline const std::string kBriskoValues = "gdr/local/values/waltherwerke/evse";

// A Walther-Werke driver on the bus: records every MaxChargingCurrent call
// and can be told to fail them.
class FakeBrisko {
 public:
  // One shape serves three methods: fields a method lacks stay zero or false, so an expected call
  // needs only its leading values. A phase usage of 3 for b2 equals {"SetPhaseUsageDBUS", "b2",
  // 3}.
  struct Call {
    std::string method, id;
    std::uint64_t a = 0, b = 0, c = 0;
    bool u1 = false, u2 = false, u3 = false;
    bool operator==(const Call&) const = default;
  };

  FakeBrisko() {
    auto conn = dbus::Connection::Open();
    if (!conn) throw std::runtime_error(conn.error().message);
    dbus::Interface iface(dbus::InterfaceName("brisko1", "MaxChargingCurrent"));
    // SetStateOverride takes its flag before the state, but the record holds the state in a and
    // the flag in u1. An override to 14 is thus compared as {id, 14, 0, 0, true}.
    iface
        .Method("SetMaxChargingCurrent", "stttbbb", "",
                [this](const std::string& id, std::uint64_t l1, std::uint64_t l2, std::uint64_t l3, bool u1, bool u2,
                       bool u3) { return Note({"SetMaxChargingCurrent", id, l1, l2, l3, u1, u2, u3}); })
        .Method("SetStateOverride", "sbt", "",
                [this](const std::string& id, bool o, std::uint64_t s) { return Note({"SetStateOverride", id, s, 0, 0, o}); })
        .Method("SetPhaseUsageDBUS", "sy", "",
                [this](const std::string& id, std::uint8_t p) { return Note({"SetPhaseUsageDBUS", id, p}); });
    auto svc = dbus::NewService(dbus::BusName("brisko1"), *conn);
    if (!svc) throw std::runtime_error(svc.error().message);
    if (auto r = (*svc)->Export(dbus::ObjectPath("brisko1"), std::move(iface)); !r) throw std::runtime_error(r.error().message);
    if (auto r = (*svc)->Serve(); !r) throw std::runtime_error(r.error().message);
    service_ = std::move(*svc);
  }

  std::vector<Call> Calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::vector<Call> CallsOf(const std::string& method) {
    std::vector<Call> out;
    for (auto& c : Calls())
      if (c.method == method) out.push_back(c);
    return out;
  }
  // The text stays in force for later calls until it is replaced; an empty text makes the calls
  // succeed again.
  void Fail(std::string text) {
    std::lock_guard lock(mutex_);
    failure_ = std::move(text);
  }

 private:
  Result<void> Note(Call c) {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is looked at, so a refused call counts too. Tests rely on this
    // to see how far a request got.
    calls_.push_back(std::move(c));
    if (!failure_.empty()) return hesk::Fail(failure_);
    return {};
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
  std::string failure_;
  // Declared last and so destroyed first: its method callbacks use the mutex, the calls and the
  // failure text above.
  std::unique_ptr<dbus::Service> service_;
};

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 5s) {
  return hesk::testing::Eventually(done, timeout, 5ms);
}

struct BriskoBox {
  std::string id;
  std::map<std::string, std::string> meta;  // added to (or replacing) the driver's target keys
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::kaviro::Options o;
    o.mqttHost = broker_.host();
    o.mqttPort = broker_.port();
    o.interval = 0ms;
    auto stub = platform::kaviro::Start(o);
    ASSERT_TRUE(stub) << stub.error().message;
    kaviro_ = std::move(*stub);
    auto driver = mqtt::NewClient(broker_.host(), broker_.port(), "hesk-app-brisko");
    ASSERT_TRUE(driver);
    driver_ = std::move(*driver);
    auto client = mqtt::NewClient(broker_.host(), broker_.port(), "tavessa");
    ASSERT_TRUE(client);
    client_ = std::move(*client);
  }

  // Starts the handler and waits until it has taken the EEBUS driver's
  // retained batch (empty, but versioned by its config_uuid), so that later
  // deliveries count only their own records.
  void StartHandler() {
    HandlerOptions options;
    // Both hooks are set before the handler is made, so that its very first record is counted.
    options.hooks.onRecordDone = [this] {
      std::lock_guard lock(mutex_);
      ++records_;
      cv_.notify_all();
    };
    options.hooks.onGdrDropped = [this] {
      std::lock_guard lock(mutex_);
      ++drops_;
      cv_.notify_all();
    };
    handler_ = std::shared_ptr<Handler>(NewHandler(*client_, queue_, std::move(options)));
    ASSERT_TRUE(WaitRecords(1));
  }

  void TearDown() override {
    // The counters, cv_ and mutex_ are declared after handler_ and die before it, so the handler
    // is ended here, while its hooks still have them. The null checks cover a SetUp that stopped
    // early and a test that never started the handler.
    if (handler_) handler_->Destructor();
    if (kaviro_) kaviro_->Stop();
  }

  int Records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  // Here n is the total since the fixture was made, not a number of further records.
  bool WaitRecords(int n) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, 5s, [&] { return records_ >= n; });
  }

  // Publishes and waits until the worker has handled the payload; a GDR that
  // met the worker between two records is dropped and sent again.
  void Deliver(const std::function<void()>& publish) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      int records, drops;
      {
        // The counts are taken before publishing: a worker quick enough to finish first would
        // otherwise go unnoticed and the wait would time out. With 3 records and 0 drops, a drop
        // gives 3 and 1 and leads to another attempt; the next record gives 4 and ends the call.
        std::lock_guard lock(mutex_);
        records = records_;
        drops = drops_;
      }
      publish();
      std::unique_lock lock(mutex_);
      ASSERT_TRUE(cv_.wait_for(lock, 5s, [&] { return records_ > records || drops_ > drops; }));
      if (records_ > records) return;
      // The hooks need this mutex, so it must not be held while sleeping. The pause grows from 10
      // ms to 80 ms over the eight attempts.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
    }
    FAIL() << "record never handled";
  }

  // Publishes until `reached` holds; a GDR dropped on the way is sent again.
  bool PublishUntil(const std::function<void()>& publish, const std::function<bool()>& reached) {
    for (int attempt = 0; attempt < 8; ++attempt) {
      int drops;
      {
        std::lock_guard lock(mutex_);
        drops = drops_;
      }
      publish();
      auto end = std::chrono::steady_clock::now() + 5s;
      while (std::chrono::steady_clock::now() < end) {
        // Called without the mutex held, so `reached` may itself use Records(), which locks it.
        if (reached()) return true;
        {
          std::lock_guard lock(mutex_);
          if (drops_ > drops) break;
        }
        std::this_thread::sleep_for(5ms);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10 * (attempt + 1)));
    }
    return reached();
  }

  void BriskoGcrs(const std::vector<BriskoBox>& boxes, const std::string& topic = kBriskoConfig) {
    GCRs batch;
    for (const auto& b : boxes) {
      GCR& r = (*batch.mutable_gcrs())[b.id];
      r.set_id(b.id);
      r.set_label("Label " + b.id);
      auto& meta = *r.mutable_meta();
      meta["manufacturer"] = "waltherwerke";
      meta["dbus_interface_name"] = "org.hesk.brisko1";
      meta["dbus_path_name"] = "/org/hesk/brisko1";
      // Applied last, so that a test can replace the three defaults above, for instance to point a
      // wallbox at another bus name.
      for (const auto& [k, v] : b.meta) meta[k] = v;
    }
    batch.set_config_uuid("uuid-" + std::to_string(boxes.size()));
    Deliver([&] { ASSERT_TRUE(driver_->Publish(topic, 2, true, batch)); });
  }

  struct Values {
    std::int64_t state = 1;
    std::uint64_t current = 0;
    std::int64_t hwImax = 16000;
    std::map<std::string, std::int64_t> flex;
  };
  void BriskoGdrs(const std::map<std::string, Values>& boxes) {
    GDRs batch;
    for (const auto& [id, v] : boxes) {
      GDR& r = (*batch.mutable_gdrs())[id];
      r.set_id(id);
      (*r.mutable_flexvalues())["evse_status"].set_int_value(v.state);
      (*r.mutable_flexvalues())["evse_hw_imax"].set_int_value(v.hwImax);
      // Comes after the two defaults, so an entry named evse_status or evse_hw_imax replaces them.
      for (const auto& [k, x] : v.flex) (*r.mutable_flexvalues())[k].set_int_value(x);
      // Codes 31, 51 and 71 are the currents of L1, L2 and L3, all given the same value. The power
      // below follows from it at 230 V: 8000 mA on three phases make 8000 * 3 * 230 = 5520000 mW.
      for (std::uint8_t c : {31, 51, 71}) (*r.mutable_values())[gdr::PackObis(1, 0, c, 4, 0)] = v.current;
      (*r.mutable_values())[gdr::PackObis(1, 0, 1, 4, 0)] = v.current * 3 * 230;
    }
    Deliver([&] { ASSERT_TRUE(driver_->Publish(kBriskoValues, 0, false, batch)); });
  }
  void BriskoGdr(const std::string& id, std::int64_t state) { BriskoGdrs({{id, Values{state}}}); }

  void KaviroValues() {
    Deliver([&] { ASSERT_TRUE(kaviro_->PublishValues()); });
  }
  // The change must itself make the stub publish something the handler takes, or Deliver fails
  // after its 5 s wait.
  void KaviroChange(const std::function<void()>& change) { Deliver(change); }

  std::vector<std::string> Known() {
    std::vector<std::string> ids;
    for (const auto& [k, e] : handler_->GetEVSEList()) ids.push_back(k);
    return ids;
  }
  std::vector<std::string> Listed() {
    std::vector<std::string> ids;
    for (const auto& e : handler_->GetEVSEPrioList()) ids.push_back(e->GetEVSEInfo().ID);
    return ids;
  }
  // Empties the queue, so a second call returns only ids added since the first.
  std::vector<std::string> Queued() {
    std::vector<std::string> ids;
    while (auto id = queue_->TryPop()) ids.push_back(*id);
    return ids;
  }
  EVSEPtr Evse(const std::string& id) {
    auto all = handler_->GetEVSEList();
    auto it = all.find(id);
    return it == all.end() ? nullptr : it->second;
  }

  hesk::testing::Mosquitto broker_;
  // Must stand before brisko_, whose constructor already opens a bus connection.
  hesk::testing::PrivateBus bus_;
  FakeBrisko brisko_;
  std::unique_ptr<platform::kaviro::Stub> kaviro_;
  std::unique_ptr<mqtt::Client> driver_, client_;
  std::shared_ptr<types::NewChargingProcessQueue> queue_ = std::make_shared<types::NewChargingProcessQueue>();
  std::shared_ptr<Handler> handler_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int records_ = 0, drops_ = 0;
};

}  // namespace hesk::tavessa::evse::testing
