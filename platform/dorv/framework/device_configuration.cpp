/*
 * Turns the stored text sections into the typed settings that the device, its SPINE address and
 * the SHIP connector need. Each getter reads through getValue, so a missing key arrives as an
 * empty text and never as an error.
 */
#include "platform/dorv/framework/device_configuration.h"

#include <charconv>

#include "platform/dorv/spine/nodemanagement.h"

namespace dorv::eebus {

dorv_datagram::DeviceClassificationManufacturerData DeviceConfiguration::getManufacturerData() const {
  dorv_datagram::DeviceClassificationManufacturerData data;
  // The setter is a member function pointer, so one lambda serves all the keys below.
  auto take = [&](const char* key, auto setter) {
    auto value = getValue("General", key);
    if (!value.empty()) (data.*setter)(value);
  };
  using D = dorv_datagram::DeviceClassificationManufacturerData;
  take("DeviceName", &D::setDeviceName);
  take("Brand", &D::setBrandName);
  take("Vendor", &D::setVendorName);
  take("SerialNumber", &D::setSerialNumber);
  take("Model", &D::setDeviceCode);
  take("Type", &D::setManufacturerLabel);
  return data;
}

std::string DeviceConfiguration::getSpineAddress() const { return getValue("General", "SpineDeviceAddress"); }

dorv_uc_com_connector::Configuration DeviceConfiguration::getUcComConfiguration() const {
  dorv_uc_com_connector::Configuration configuration;
  configuration.setShipId(getValue("SHIP", "ShipId"));
  configuration.setInstanceName(getValue("SHIP", "InstanceName"));
  configuration.setShipHostAddress(getValue("SHIP", "HostAddress"));
  const auto port = getValue("SHIP", "Port");
  int value = 0;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
  // The port is set only when the whole text is a number that fits an int: "4711" is taken, while
  // "", "47x" and " 4711" leave the configuration's own default.
  if (error == std::errc() && end == port.data() + port.size()) configuration.setShipHostPort(value);
  return configuration;
}

}  // namespace dorv::eebus
