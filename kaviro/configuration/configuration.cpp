/*
 * Keeps the list of wallboxes with its checksum and publishes it over MQTT as configuration
 * records. SetConfig compares the checksum of the new list with the stored one, and only a
 * difference replaces the list and sends records. The checksums are taken over the JSON text of
 * the entries, so a change to that text changes them as well. Two locks are in use: publishMutex_
 * is taken first and held until the publication is done, while mutex_ covers just the access to
 * the list, so readers need not wait for the broker.
 */
#include "kaviro/configuration/configuration.h"

#include <ctime>
#include <functional>

#include <fmt/format.h>

#include "evse/configuration/wallboxes/wallboxes.h"
#include "foundation/config/config.h"
#include "foundation/dbus/dbus.h"
#include "foundation/json/nlohmann.h"
#include "foundation/log/log.h"
#include "foundation/mqtt/mqtt.h"

namespace hesk::kaviro::configuration {
namespace {

namespace wallboxes = evse::configuration;

// A missing time becomes the zero time of year 1. Fractions lose their trailing zeros: 250,000,000
// ns give ".25", and a whole second gives no fraction at all.
std::string Rfc3339(const std::optional<clock::TimePoint>& t) {
  if (!t) return "0001-01-01T00:00:00Z";
  const auto since = t->time_since_epoch();
  // floor, not truncation, keeps the remaining nanoseconds non-negative for times before 1970 too.
  auto secs = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::string out = buf;
  if (nanos > 0) {
    std::string frac = fmt::format("{:09d}", nanos);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    out += "." + frac;
  }
  return out + "Z";
}

// The names and the order of the members are part of the hashed text: renaming or moving one
// changes the checksum of the list and each cfg_hash.
nlohmann::ordered_json EntryObject(const EVSEConfig& e) {
  nlohmann::ordered_json j;
  j["actorID"] = e.ActorID;
  j["uuid"] = e.UUID;
  j["label"] = e.Label;
  j["ip"] = e.IP;
  j["last_change"] = Rfc3339(e.LastChange);
  return j;
}

nlohmann::ordered_json MapObject(const std::map<std::string, EVSEConfig>& evses) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (const auto& [id, e] : evses) j[id] = EntryObject(e);  // std::map: ascending ids
  return j;
}

// The checksum of a JSON value; an encoding failure gives an empty one.
std::string ChecksumOf(const std::function<nlohmann::ordered_json()>& build) {
  // build() runs inside the try, so an exception while the object is put together is caught as
  // well as one from encoding it.
  try {
    return wallboxes::HexSha256(config::Marshal(build()));
  } catch (const std::exception& e) {
    log::Errorf("Error while marshalling configuration: {}", e.what());
    return "";
  }
}

// power is a decimal exponent: with -3 and ampere, a value of 16000 means 16 A.
FlexDefinition Def(const std::string& label, FlexValueType type, Unit unit, std::int32_t power) {
  FlexDefinition d;
  d.set_label(label);
  d.set_type(type);
  d.set_unit(unit);
  d.set_decimalpower(power);
  return d;
}

class Impl final : public Handler {
 public:
  Impl(std::string fileName, std::shared_ptr<mqtt::Client> mqtt, std::string manufacturer, bool publishAtStart)
      : fileName_(std::move(fileName)),
        mqtt_(std::move(mqtt)),
        manufacturer_(std::move(manufacturer)),
        topic_(wallboxes::ConfigTopic(manufacturer_)) {
    // The empty list gets its checksum at once, so a SetConfig with an empty list counts as no
    // change and publishes nothing. For that case there is PublishUnlessPublished.
    config_.Checksum = GenerateSha256(config_.EVSEs);
    if (!publishAtStart) return;
    std::lock_guard p(publishMutex_);
    Publish(CreateGCRs(config_, manufacturer_));
  }

  // Sends the list as it stands, empty or not, unless a publication has been made or tried before;
  // a second call does nothing.
  void PublishUnlessPublished() override {
    std::lock_guard p(publishMutex_);
    if (published_) return;
    GCRs records;
    {
      std::lock_guard g(mutex_);
      records = CreateGCRs(config_, manufacturer_);
    }
    Publish(records);
  }

  void Destructor() override {}

  // Searches the list by the UUID field. An unknown uuid gives an empty string, which callers have
  // to treat as "no such wallbox".
  std::string GetActorIDfromUUID(const std::string& uuid) override {
    std::lock_guard g(mutex_);
    for (const auto& [id, e] : config_.EVSEs) {
      if (e.UUID == uuid) return e.ActorID;
    }
    return "";
  }

  Config GetConfig() override {
    std::lock_guard g(mutex_);
    // Returned by value, so the caller works on a copy and needs no lock.
    return config_;
  }

  void SetConfig(const std::map<std::string, EVSEConfig>& evses) override {
    // Publications keep the order of the changes; the list's own lock is
    // free while the broker acknowledges.
    std::lock_guard p(publishMutex_);
    GCRs records;
    {
      std::lock_guard g(mutex_);
      std::string sum = GenerateSha256(evses);
      // The checksum covers last_change too, so an entry in which only the time is new counts as
      // changed.
      if (sum == config_.Checksum) return;
      config_.EVSEs = evses;
      config_.Checksum = std::move(sum);
      // Built while mutex_ is still held, so the records match the list and checksum just stored.
      records = CreateGCRs(config_, manufacturer_);
    }
    Publish(records);
  }

 private:
  // Under publishMutex_.
  void Publish(const GCRs& records) {
    // Set before the attempt: a failed publication, or one without a client, counts as made and is
    // not repeated by PublishUnlessPublished.
    published_ = true;
    if (!mqtt_) return;
    if (auto r = mqtt_->Publish(topic_, 2, true, records); !r)
      log::Errorf("cannot publish GCRs {}: {}", topic_, r.error().message);
  }

  const std::string fileName_;
  const std::shared_ptr<mqtt::Client> mqtt_;
  const std::string manufacturer_;
  const std::string topic_;
  std::mutex publishMutex_;
  bool published_ = false;  // under publishMutex_
  // Guards config_. Where both locks are needed, publishMutex_ comes first; the opposite order
  // could deadlock.
  std::mutex mutex_;
  Config config_;
};

}  // namespace

std::string EntryJson(const EVSEConfig& e) { return config::Marshal(EntryObject(e)); }

std::string MapJson(const std::map<std::string, EVSEConfig>& evses) { return config::Marshal(MapObject(evses)); }

std::string GenerateSha256(const std::map<std::string, EVSEConfig>& evses) {
  return ChecksumOf([&] { return MapObject(evses); });
}

std::string Config::GenerateSha256() const { return configuration::GenerateSha256(EVSEs); }

// Hashes the entry without its uuid and its time, so the value changes with the actor id, the
// label or the ip, but not when only last_change moves on.
std::string CfgHash(const EVSEConfig& e) {
  EVSEConfig bare = e;
  bare.UUID.clear();
  bare.LastChange.reset();
  return ChecksumOf([&] { return EntryObject(bare); });
}

// The same actor id and device name give the same uuid on every run, and a renamed device gets a
// new one. For "evse-1" and "Driveway" the hashed text begins "{evse-1  Driveway  0001-01-01"; the
// double spaces enclose the empty fields, so even the spacing must stay as it is.
std::string MakeUUID(const std::string& actorId, const std::string& deviceName) {
  // The entry {actor id, no uuid, device name, no ip, zero time} in its text form.
  return wallboxes::HexSha256("{" + actorId + "  " + deviceName + "  0001-01-01 00:00:00 +0000 UTC}");
}

// Turns the list into one record per uuid and takes the checksum from cfg as it is, so the caller
// has to keep it in step with the entries.
GCRs CreateGCRs(const Config& cfg, const std::string& manufacturer) {
  GCRs out;
  out.set_config_uuid(cfg.Checksum);
  const std::string word = wallboxes::ServiceWord(manufacturer);
  for (const auto& [id, e] : cfg.EVSEs) {
    GCR r;
    r.set_id(e.UUID);
    r.set_label(e.Label);
    r.set_class_(CLASS_CONSUMER);
    // Each pair supplies the third and fourth number of a code: {21, 4} becomes PackObis(1, 0, 21,
    // 4, 0).
    for (auto [c, d] : {std::pair{1, 4}, {1, 8}, {21, 4}, {41, 4}, {61, 4}, {31, 4}, {51, 4}, {71, 4}})
      r.add_codes(gdr::PackObis(1, 0, static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(d), 0));
    r.set_devicetype(DEVICE_TYPE_ELECTRIC_VEHICLE);
    auto& meta = *r.mutable_meta();
    meta["manufacturer"] = manufacturer;
    // The bus name and the object path are both made from the same service word, so a reader of
    // the record knows where to call this driver.
    meta["dbus_interface_name"] = dbus::BusName(word);
    meta["dbus_path_name"] = dbus::ObjectPath(word);
    meta["cfg_hash"] = CfgHash(e);
    if (e.LastChange) {
      const auto since = e.LastChange->time_since_epoch();
      // A protobuf timestamp needs non-negative nanos: half a second before 1970 becomes seconds
      // -1 and nanos 500,000,000.
      const auto secs = std::chrono::floor<std::chrono::seconds>(since);
      r.mutable_timestamp()->set_seconds(secs.count());
      r.mutable_timestamp()->set_nanos(
          static_cast<std::int32_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count()));
    } else {
      r.mutable_timestamp()->set_seconds(-62135596800);  // 0001-01-01T00:00:00Z
    }
    const auto I = FLEX_VALUE_TYPE_INTEGER;
    auto& defs = *r.mutable_flexdefinitions();
    // These keys are the names under which the value records carry their numbers, evse_status for
    // example, so both sides have to use the same spelling.
    defs["evse_status"] = Def("EVSE status", I, UNIT_UNKNOWN, 0);
    defs["evse_session_duration"] = Def("EVSE session duration", I, UNIT_SECOND, 0);
    defs["evse_hw_imax"] = Def("EVSE hardware imax", I, UNIT_AMPERE, -3);
    defs["ev_imax"] = Def("Ev max current", I, UNIT_AMPERE, -3);
    defs["ev_imin"] = Def("Ev min current", I, UNIT_AMPERE, -3);
    defs["evse_ev_phases_used"] = Def("EV used phases", I, UNIT_UNKNOWN, 0);
    (*out.mutable_gcrs())[e.UUID] = std::move(r);
  }
  return out;
}

std::shared_ptr<Handler> NewHandler(const std::string& fileName, std::shared_ptr<mqtt::Client> mqtt,
                                    const std::string& manufacturer, bool publishAtStart) {
  return std::make_shared<Impl>(fileName, std::move(mqtt), manufacturer, publishAtStart);
}

}  // namespace hesk::kaviro::configuration
