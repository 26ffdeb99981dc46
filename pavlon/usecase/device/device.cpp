/*
 * Holds the device code that does not depend on the domain types: completing use-case records with
 * the device address and filling in the device description. It also instantiates Device for the
 * five domains, matching the extern declaration in the header.
 */
#include "pavlon/usecase/device/device.h"

namespace dorv::eebus {
namespace detail {

dorv_datagram::NodeManagementUseCaseData buildNodeManagementUseCaseData(
    const std::string& spineAddress, std::vector<dorv_datagram::UseCaseInformationData>& useCaseInformation) {
  dorv_datagram::FeatureAddress ownAddress;
  ownAddress.setDevice(spineAddress);
  for (auto& info : useCaseInformation) {
    if (!info.getAddressIsSet()) {
      info.setAddress(ownAddress);
    } else if (!info.getAddress().getDeviceIsSet()) {
      // Works on a copy and sets it back, so whatever else the address holds is kept and only the
      // device is added.
      auto address = info.getAddress();
      address.setDevice(spineAddress);
      info.setAddress(address);
    }
  }
  dorv_datagram::NodeManagementUseCaseData data;
  // Set after the loop, so the published data carries the completed addresses.
  data.setUseCaseInformation(useCaseInformation);
  return data;
}

dorv_datagram::NetworkManagementDeviceDescriptionData buildDeviceDescription(const std::string& spineAddress) {
  dorv_datagram::NetworkManagementDeviceDescriptionData description;
  description.setDeviceAddress(spineAddress);
  description.setDeviceType("Generic");
  description.setNetworkFeatureSet("smart");
  description.setLastStateChange(dorv_datagram::NetworkManagementStateChange(dorv_datagram::NetworkManagementStateChange::added));
  return description;
}

}  // namespace detail

template class Device<dorv::usecase::Emobility, dorv::usecase::Grid, dorv::usecase::Whitegoods,
                      dorv::usecase::InverterDomain, dorv::usecase::Hvac>;

}  // namespace dorv::eebus
