/*
 * Answers the reads and writes of remote clients for a served feature, describes such features on
 * an entity and notifies their subscribers. SmartDevice::deliver hands a datagram to
 * OpenServerFeature::onDatagram, which sorts it by classifier, asks the subclass through
 * answerRead or answerWrite and sends the reply or result itself. Notifications run the other way:
 * both notifySubscribers overloads share one loop over the subscriptions recorded in the feature.
 * A feature has to pass through addServerFeature first, because its entity finds it by the index
 * set there.
 */
#include "platform/dorv/framework/server_features.h"

#include <exception>

#include "platform/dorv/logging/logger.h"

namespace dorv::usecase::core::server {
namespace {

using dorv_datagram::CmdClassifier;
using dorv_datagram::SpineResultErrors;

constexpr std::uint32_t kServerRole = 1;

// A header without a classifier matches nothing, so such a datagram ends up as not handled in
// onDatagram.
bool isClassifier(const dorv_datagram::Datagram& d, CmdClassifier::Value c) {
  const auto& header = d.getHeader();
  return header.getCmdClassifierIsSet() && header.getCmdClassifier() == CmdClassifier(c);
}

void notify(const std::shared_ptr<dorv_spine::ServerFeature>& feature,
            const std::shared_ptr<dorv_datagram::CmdData>& data, const dorv_datagram::CmdControl* control) {
  if (!feature) return;
  dorv_datagram::Cmd cmd(data);
  if (control != nullptr) cmd.getFilter().push_back(dorv_datagram::Filter(*control, {}));
  dorv_datagram::Header header;
  header.setAddressSource(feature->getFullFeatureAddress());
  header.setCmdClassifier(CmdClassifier::notify);
  // The loop walks a copy of the subscriptions, so no subscription lock is held while sending. The
  // header is reused with a new destination each time; its message counter stays unset, which
  // makes Outbox::transmit give every notify its own.
  for (const auto& subscription : feature->getSubscriptions()) {
    const auto& client = subscription.getClientAddress();
    if (!feature->isConnected(client.getDevice())) continue;
    header.setAddressDestination(client);
    if (!feature->sendDatagram(dorv_datagram::Datagram(header, cmd)))
      dorv_logging::log("dorv_spine", dorv_logging::Level::Warning, "Could not notify ", client.toString());
  }
}

}  // namespace

bool OpenServerFeature::allowRead(const dorv_datagram::FeatureAddress&) { return true; }

bool OpenServerFeature::allowSubscription(const dorv_datagram::FeatureAddress& client) {
  // A listener takes over the decision through the base class. Without one the base would fall
  // back to the feature's own rule, so the open default has to be given here.
  if (getClientRequestListener() != nullptr) return ProviderServerFeature::allowSubscription(client);
  return true;
}

bool OpenServerFeature::allowWrite(const dorv_datagram::FeatureAddress&) { return writable_; }

bool OpenServerFeature::onDatagram(const dorv_spine::DatagramRecord& record) {
  const auto& datagram = record.getDatagram();
  if (isClassifier(datagram, CmdClassifier::read)) {
    const auto answer = answerRead(datagram);
    if (!answer) return false;
    sendDatagram(record.createReply(dorv_datagram::Cmd(answer)));
    // True says that the read was handled; whether the reply could leave is not looked at.
    return true;
  }
  // A write to a feature that is not writable skips this branch and is reported as not handled,
  // without a result to the writer.
  if (writable_ && isClassifier(datagram, CmdClassifier::write)) {
    SpineResultErrors result = SpineResultErrors::COMMAND_REJECTED;
    try {
      result = answerWrite(datagram);
    } catch (const std::exception& e) {
      // The writer still gets its answer.
      dorv_logging::log("dorv_spine", dorv_logging::Level::Error, "Write to ", getFullFeatureAddress().toString(),
                        " failed: ", e.what());
      result = SpineResultErrors::COMMAND_REJECTED;
    }
    sendDatagram(record.createResult(result.getValue()));
    return true;
  }
  return false;
}

SpineResultErrors OpenServerFeature::answerWrite(const dorv_datagram::Datagram&) {
  return SpineResultErrors::COMMAND_REJECTED;
}

dorv_datagram::FunctionProperty serverFunction(dorv_datagram::Function::Value function, bool writable) {
  dorv_datagram::FunctionProperty property;
  property.setFunction(dorv_datagram::Function(function));
  property.setPossibleOperations(writable ? dorv_spine::ServerFeature::READ_WRITE
                                          : dorv_spine::ServerFeature::READ_ONLY);
  return property;
}

void addServerFeature(dorv_spine::Entity& entity, const std::shared_ptr<dorv_spine::ServerFeature>& feature,
                      dorv_datagram::FeatureType::Value type, std::uint32_t index, const std::string& text,
                      std::vector<dorv_datagram::FunctionProperty> functions) {
  dorv_datagram::NetworkManagementFeatureDescriptionData description;
  dorv_datagram::FeatureAddress address;
  // The device part stays unset; getFullFeatureAddress fills it in from the outbox once the entity
  // belongs to a device.
  address.setEntity(entity.getEntity());
  address.setFeature(index);
  description.setFeatureAddress(address);
  description.setFeatureType(dorv_datagram::FeatureType(type));
  description.setRole(dorv_datagram::Role(kServerRole));
  description.setDescription(text);
  description.setSupportedFunction(std::move(functions));
  // Set before the feature joins the entity, so that getFeature can find it by its index from the
  // moment it is listed.
  feature->setFeatureDescription(description);
  entity.addFeature(feature);
}

void notifySubscribers(const std::shared_ptr<dorv_spine::ServerFeature>& feature,
                       const std::shared_ptr<dorv_datagram::CmdData>& data) {
  notify(feature, data, nullptr);
}

void notifySubscribers(const std::shared_ptr<dorv_spine::ServerFeature>& feature,
                       const std::shared_ptr<dorv_datagram::CmdData>& data, const dorv_datagram::CmdControl& control) {
  notify(feature, data, &control);
}

}  // namespace dorv::usecase::core::server
