// Hand-written operations of the generated node-management records.
#include <stdexcept>

#include "platform/dorv/spine/nodemanagement.h"

namespace dorv_datagram {

// Gives the indices in the order of the list, empty when nothing fits. The entity must match as a
// whole, so {1} does not find the features of {1,2}; the device of the address is not compared.
std::vector<std::uint32_t> NodeManagementDetailedDiscoveryData::getFeaturesByFeatureType(
    const std::vector<std::uint32_t>& entity, const FeatureType& type) const {
  std::vector<std::uint32_t> indices;
  for (const auto& feature : featureInformation_) {
    const auto& address = feature.getFeatureAddress();
    if (address.getEntity() == entity && address.getFeatureIsSet() && feature.getFeatureTypeIsSet() &&
        feature.getFeatureType() == type)
      indices.push_back(address.getFeature());
  }
  return indices;
}

// The first match wins. The reference points into this record's own list, so it must not be kept
// beyond a change of that list or the life of the record.
const NetworkManagementFeatureDescriptionData& NodeManagementDetailedDiscoveryData::getDetailedDiscoveryFeatureInformation(
    const std::vector<std::uint32_t>& entity, std::uint32_t index) const {
  for (const auto& feature : featureInformation_) {
    const auto& address = feature.getFeatureAddress();
    if (address.getEntity() == entity && address.getFeatureIsSet() && address.getFeature() == index) return feature;
  }
  throw std::out_of_range("No feature " + std::to_string(index) + " in the detailed discovery");
}

}  // namespace dorv_datagram
