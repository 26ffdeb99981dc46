// Hand-written operations of the generated core records (addresses, datagram
// accessors, command-control constants).
#include <cmath>
#include <ostream>
#include <sstream>

#include "platform/dorv/spine/core.h"

namespace dorv_datagram {

// The value is the number times ten to the power of the scale: 42 with scale -1 gives 4.2. The set
// flags are not consulted, so a default number, stored as 0 and 0, gives 0.
double ScaledNumber::toDouble() const { return static_cast<double>(number_) * std::pow(10.0, scale_); }

namespace {
// Commas go before each index but the first, so device "d:_i:1" with {1,2,3} gives
// "d:_i:1:[1,2,3]"; an empty entity still prints its brackets.
std::string EntityText(const std::string& device, const std::vector<std::uint32_t>& entity) {
  std::ostringstream os;
  os << device << ":[";
  for (std::size_t i = 0; i < entity.size(); ++i) os << (i ? "," : "") << entity[i];
  os << "]";
  return os.str();
}
}  // namespace

std::string EntityAddress::toString() const { return EntityText(device_, entity_); }

// Entities compare element by element, so {1,5} sorts before {2}. The set flag of the device plays
// no part in the order.
bool EntityAddress::operator<(const EntityAddress& o) const {
  if (device_ != o.device_) return device_ < o.device_;
  return entity_ < o.entity_;
}

std::ostream& operator<<(std::ostream& os, const EntityAddress& a) { return os << a.toString(); }

FeatureAddress::FeatureAddress(const EntityAddress& e, std::uint32_t feature)
    : deviceIsSet_(e.getDeviceIsSet()), device_(e.getDevice()), entity_(e.getEntity()), featureIsSet_(true),
      feature_(feature) {}

// The device is passed on only when it is set, so an address without one gives an entity address
// whose device is absent too, not set to an empty text.
EntityAddress FeatureAddress::getEntityAddress() const {
  EntityAddress e;
  if (deviceIsSet_) e.setDevice(device_);
  e.setEntity(entity_);
  return e;
}

std::string FeatureAddress::toString() const {
  return EntityText(device_, entity_) + ":" + std::to_string(feature_);
}

bool FeatureAddress::operator<(const FeatureAddress& o) const {
  if (device_ != o.device_) return device_ < o.device_;
  if (entity_ != o.entity_) return entity_ < o.entity_;
  return feature_ < o.feature_;
}

namespace {
CmdControl MakeControl(bool del) {
  CmdControl c;
  if (del) {
    c.setDelete();
  } else {
    c.setPartial();
  }
  return c;
}
}  // namespace

const CmdControl CmdControl::DELETE = MakeControl(true);
const CmdControl CmdControl::PARTIAL = MakeControl(false);

Datagram::Datagram(const Header& h, const Cmd& c) : headerIsSet_(true), header_(h), payloadIsSet_(true) {
  payload_.setCmd({c});
}

// The fallback is static so that the returned reference outlives the call when the payload holds
// no command.
const Cmd& Datagram::getCmd() const {
  static const Cmd kNone;
  return payload_.getCmd().empty() ? kNone : payload_.getCmd().front();
}

// The set flag is tested first, so a header without a classifier counts neither as a notify nor as
// a result.
bool Datagram::isNotify() const {
  return header_.getCmdClassifierIsSet() && header_.getCmdClassifier() == CmdClassifier::notify;
}

bool Datagram::isResult() const {
  return header_.getCmdClassifierIsSet() && header_.getCmdClassifier() == CmdClassifier::result;
}

}  // namespace dorv_datagram
