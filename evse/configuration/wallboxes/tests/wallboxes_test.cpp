// The wallbox list against a real broker and the monitoring stand-in on a
// private bus: what is published, what is written, and when nothing is.
#include "evse/configuration/wallboxes/wallboxes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "foundation/config/config.h"
#include "foundation/gdr/gdr.h"
#include "foundation/mqtt/mqtt.h"
#include "foundation/notification/notification.h"
#include "tests/support/dbus.h"
#include "tests/support/mosquitto.h"
#include "tests/support/mqttinbox.h"
#include "tests/support/process.h"
#include "tests/support/tempdir.h"

namespace hesk::evse::configuration {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr const char* kTopic = "gdr/local/config/waltherwerke/evse";
constexpr const char* kNullDigest = "74234e98afe7498fb5daf1f36ac2d78acc339464f950703b8c019892f982b90b";

EVSEConfig Entry(const std::string& uuid, const std::string& label, const std::string& slave = "1") {
  EVSEConfig e;
  e.UUID = e.ParentUUID = uuid;
  e.Label = label;
  e.SlaveAddr = slave;
  e.ModbusInterface = "APP1";
  e.NumberOfOutlets = 1;
  e.LastChange.unixSeconds = 1700000000;
  return e;
}

class WallboxConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto m = mqtt::NewClient(broker.host(), broker.port(), "hesk-app-brisko");
    ASSERT_TRUE(m) << m.error().message;
    mqttClient = std::move(*m);
    bus.StartStandin("vitomar", {"--record", (dir.path() / "notes.jsonl").string()}, "org.hesk.vitomar1");
    auto n = notification::NewClient("brisko");
    ASSERT_TRUE(n) << n.error().message;
    notes = std::move(*n);
    inbox = std::make_unique<testing::MqttInbox>(broker.host(), broker.port(), kTopic);
  }

  std::unique_ptr<Handler> Make() { return NewHandler(file.string(), notes.get(), mqttClient.get(), "waltherwerke"); }

  // The n-th GCRs heard (1-based), decoded.
  GCRs Heard(size_t n) {
    EXPECT_TRUE(inbox->WaitFor(n, 5s)) << "no GCRs number " << n;
    auto msgs = inbox->Messages();
    if (msgs.size() < n) return {};
    auto r = gdr::Decode<GCRs>(msgs[n - 1].payload);
    EXPECT_TRUE(r) << r.error().message;
    return r ? *r : GCRs{};
  }

  testing::Mosquitto broker;
  testing::PrivateBus bus;
  testing::TempDir dir;
  fs::path file = dir.path() / "config.json";
  std::unique_ptr<mqtt::Client> mqttClient;
  std::unique_ptr<notification::Client> notes;
  std::unique_ptr<testing::MqttInbox> inbox;
};

TEST_F(WallboxConfigTest, StartWithoutFilePublishesEmptySetAndWritesNothing) {
  auto h = Make();
  GCRs first = Heard(1);
  EXPECT_EQ(first.gcrs_size(), 0);
  EXPECT_EQ(first.config_uuid(), kNullDigest);
  EXPECT_FALSE(h->GetConfig().EVSE.has_value());
  EXPECT_FALSE(fs::exists(file));

  // An empty list is no list: nothing changed.
  h->SetConfig({}, "");
  EXPECT_FALSE(fs::exists(file));

  // A retained record: a late subscriber gets it too.
  testing::MqttInbox late(broker.host(), broker.port(), kTopic);
  EXPECT_TRUE(late.WaitFor(1, 5s));
}

// Temporary files of writes of the list cut off by a crash are gone after the
// start, unless their writer still runs or they belong to another file.
TEST_F(WallboxConfigTest, StartRemovesTemporariesOfInterruptedWrites) {
  auto temp = [](const fs::path& f, pid_t writer) {
    return fs::path(f.string() + ".tmp." + std::to_string(writer) + ".3.0badf00d");
  };
  const pid_t gone = testing::GonePid();
  const fs::path stale = temp(file, gone);
  const std::vector<fs::path> kept = {temp(file, ::getppid()), temp(dir.path() / "serial_config.json", gone)};
  for (const auto& p : kept) std::ofstream(p) << "{}";
  std::ofstream(stale) << "{}";
  auto h = Make();
  EXPECT_FALSE(fs::exists(stale));
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  EXPECT_EQ(Heard(1).gcrs_size(), 0);
}

TEST_F(WallboxConfigTest, ChangeIsWrittenPublishedAndReadBackAfterRestart) {
  auto h = Make();
  Heard(1);
  EVSEConfig a = Entry("11111111-1111-4111-8111-111111111111", "Garage");
  a.NumberOfOutlets = 2;
  a.Outlet = 1;
  h->SetConfig({a}, "ignored");
  GCRs set = Heard(2);
  ASSERT_EQ(set.gcrs_size(), 1);
  const GCR& r = set.gcrs().at(a.UUID);
  EXPECT_EQ(r.label(), "Garage");
  EXPECT_EQ(r.class_(), CLASS_CONSUMER);
  EXPECT_EQ(r.devicetype(), DEVICE_TYPE_ELECTRIC_VEHICLE);
  EXPECT_EQ(r.codes_size(), 5);
  EXPECT_EQ(r.codes(0), gdr::PackObis(1, 0, 1, 4, 0));
  EXPECT_EQ(r.codes(1), gdr::PackObis(1, 0, 1, 8, 0));
  EXPECT_EQ(r.meta().at("dbus_interface_name"), "org.hesk.brisko1");
  EXPECT_EQ(r.meta().at("dbus_path_name"), "/org/hesk/brisko1");
  EXPECT_EQ(r.meta().at("manufacturer"), "waltherwerke");
  EXPECT_EQ(r.meta().at("number_of_outlets"), "2");
  EXPECT_EQ(r.meta().at("outlet"), "1");
  EXPECT_EQ(r.meta().size(), 10u);
  EXPECT_EQ(r.flexdefinitions_size(), 16);
  EXPECT_EQ(r.flexdefinitions().at("evse_hw_imax").decimalpower(), -3);
  EXPECT_EQ(r.flexdefinitions().at("evse_serial").type(), FLEX_VALUE_TYPE_STRING);
  EXPECT_EQ(r.timestamp().seconds(), 1700000000);
  EXPECT_EQ(set.config_uuid(), GenerateSha256(std::vector<EVSEConfig>{a}));
  EXPECT_EQ(set.config_uuid().size(), 64u);

  // The file: the list and the checksum as Base64 (88 characters).
  auto text = config::ReadFile(file);
  ASSERT_TRUE(text);
  auto j = nlohmann::ordered_json::parse(*text);
  EXPECT_EQ(j.begin().key(), "evse");
  EXPECT_EQ(j["checksum"].get<std::string>().size(), 88u);
  EXPECT_EQ(text->back(), '\n');

  // The same list again: no write, no publication.
  auto before = fs::last_write_time(file);
  h->SetConfig({a}, "");
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(inbox->Size(), 2u);
  EXPECT_EQ(fs::last_write_time(file), before);

  // A restart reads the same list back and publishes the same checksum.
  h.reset();
  auto again = Make();
  EXPECT_EQ(again->GetConfig().EVSE, std::optional<std::vector<EVSEConfig>>(std::vector<EVSEConfig>{a}));
  EXPECT_EQ(Heard(3).config_uuid(), set.config_uuid());
}

TEST_F(WallboxConfigTest, EntryHashFollowsOnlyTheWallboxsOwnSettings) {
  const EVSEConfig base = Entry("11111111-1111-4111-8111-111111111111", "Garage");
  struct Case {
    const char* what;
    std::function<void(EVSEConfig&)> change;
    bool entryHashChanges;
  };
  const Case cases[] = {
      {"label", [](EVSEConfig& e) { e.Label = "Carport"; }, true},
      {"slave address", [](EVSEConfig& e) { e.SlaveAddr = "2"; }, true},
      {"phase usage", [](EVSEConfig& e) { e.PhaseUsage = 1; }, true},
      {"uuid", [](EVSEConfig& e) { e.UUID = "22222222-2222-4222-8222-222222222222"; }, false},
      {"parent uuid", [](EVSEConfig& e) { e.ParentUUID = "x"; }, false},
      {"last change", [](EVSEConfig& e) { e.LastChange.unixSeconds += 1; }, false},
  };
  for (const auto& c : cases) {
    EVSEConfig changed = base;
    c.change(changed);
    EXPECT_NE(GenerateSha256(std::vector<EVSEConfig>{changed}), GenerateSha256(std::vector<EVSEConfig>{base}))
        << c.what << " is a change of the list";
    EXPECT_EQ(EntryHash(changed) != EntryHash(base), c.entryHashChanges) << c.what;
  }
  // Key order is the declared one, so the digest is over exactly this text.
  EXPECT_EQ(GenerateSha256(std::nullopt), kNullDigest);
  EXPECT_NE(GenerateSha256(std::vector<EVSEConfig>{}), kNullDigest) << "[] is not null";
}

// A broken file gives the empty configuration, and is kept under another
// name, so that the next change does not write over the user's list.
TEST_F(WallboxConfigTest, StoredChecksumIsNotTrustedAndBrokenFileGivesEmptyConfigAndIsKept) {
  EVSEConfig a = Entry("11111111-1111-4111-8111-111111111111", "Garage");
  Config stale{std::vector<EVSEConfig>{a}, std::string(64, 'a')};
  ASSERT_TRUE(config::WriteFileAtomic(file, config::Marshal(ConfigToJson(stale)) + "\n"));
  {
    auto h = Make();
    EXPECT_EQ(h->GetConfig().Checksum, GenerateSha256(stale.EVSE));
    EXPECT_EQ(Heard(1).config_uuid(), GenerateSha256(stale.EVSE));
  }

  const std::string broken = "{\"evse\": [{\"uuid\": 5}]";
  ASSERT_TRUE(config::WriteFileAtomic(file, broken));
  auto h = Make();
  EXPECT_FALSE(h->GetConfig().EVSE.has_value());
  EXPECT_EQ(Heard(2).gcrs_size(), 0);
  EXPECT_FALSE(fs::exists(file));
  std::vector<fs::path> kept;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().filename().string().starts_with("config.json.unreadable-")) kept.push_back(e.path());
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(*config::ReadFile(kept[0]), broken);
  ASSERT_TRUE(h->SetConfig({a}, ""));
  EXPECT_EQ(*config::ReadFile(kept[0]), broken) << "a change leaves the kept file alone";
}

TEST(WallboxChecksum, DigestAndFileFormOfTheChecksum) {
  EXPECT_EQ(HexSha256("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(HexSha256(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // The stored checksum as Base64, every padding read back as written.
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="}, {std::string("\xff\xfe\x00", 3), "//4A"}};
  for (const auto& [raw, text] : forms) {
    auto j = ConfigToJson(Config{std::nullopt, raw});
    EXPECT_EQ(j["checksum"], text) << raw;
    auto back = DecodeConfig(j);
    ASSERT_TRUE(back) << text;
    EXPECT_EQ(back->Checksum, raw) << text;
  }
  for (const std::string& bad : std::vector<std::string>{"Zm9", "Zm=v", "=m9v", "Z===", "Zm9v\n", "Zm9*", std::string("Zm\0v", 4)}) {
    auto r = DecodeConfig(nlohmann::ordered_json{{"evse", nullptr}, {"checksum", bad}});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "illegal base64 data in \"checksum\"");
  }
}

// A list that cannot be written is not taken: the caller gets the error,
// memory and the published records keep the stored list, and the failure is
// notified.  Once the file can be written the same change goes through.
TEST_F(WallboxConfigTest, UnwritableFileIsNotifiedAndNothingChanges) {
  file = dir.path() / "missing-folder" / "config.json";
  auto h = Make();
  Heard(1);
  EVSEConfig a = Entry("11111111-1111-4111-8111-111111111111", "Garage");
  auto r = h->SetConfig({a}, "");
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("Writing to configuration file failed: "), std::string::npos) << r.error().message;
  EXPECT_FALSE(h->GetConfig().EVSE.has_value()) << "the change is not kept in memory";
  EXPECT_FALSE(inbox->WaitFor(2, 300ms)) << "nothing new is published";
  std::ifstream in(dir.path() / "notes.jsonl");
  std::string line;
  ASSERT_TRUE(std::getline(in, line)) << "no notification sent";
  EXPECT_NE(line.find("brisko.notification.writeconfigfailed"), std::string::npos) << line;

  fs::create_directory(dir.path() / "missing-folder");
  ASSERT_TRUE(h->SetConfig({a}, ""));
  EXPECT_EQ(h->GetConfig().EVSE->size(), 1u);
  EXPECT_EQ(Heard(2).gcrs_size(), 1);
}

}  // namespace
}  // namespace hesk::evse::configuration
