#pragma once
// Configuration of the engine's EEBUS device: named sections of key/value
// texts ("General" for the manufacturer data and the SPINE address, "SHIP"
// for the SHIP connector).  The device derives its settings from them.
#include <initializer_list>
#include <map>
#include <string>
#include <utility>

#include "platform/dorv/framework/uc_com_configuration.h"

namespace dorv_datagram {
class DeviceClassificationManufacturerData;
}

namespace dorv::eebus {

class DeviceConfiguration {
 public:
  using Section = std::map<std::string, std::string>;

  DeviceConfiguration() = default;
  DeviceConfiguration(std::initializer_list<std::pair<const std::string, Section>> sections)
      : sections_(sections) {}

  const std::map<std::string, Section>& getSections() const { return sections_; }
  // The value of one key, or the empty text when section or key is absent.
  std::string getValue(const std::string& section, const std::string& key) const {
    auto s = sections_.find(section);
    if (s == sections_.end()) return {};
    auto k = s->second.find(key);
    return k == s->second.end() ? std::string() : k->second;
  }

  // What the device takes from the sections (defined in the framework
  // library): the manufacturer data from "General" (a key that is absent or
  // empty leaves its field unset), the SPINE device address
  // ("General"/"SpineDeviceAddress") and the SHIP connector settings from
  // "SHIP" ("ShipId", "InstanceName", "HostAddress", "Port").
  dorv_datagram::DeviceClassificationManufacturerData getManufacturerData() const;
  std::string getSpineAddress() const;
  dorv_uc_com_connector::Configuration getUcComConfiguration() const;

 private:
  std::map<std::string, Section> sections_;
};

}  // namespace dorv::eebus
