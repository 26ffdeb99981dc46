/*
 * Turns SPINE operation-mode types into the checked OperationMode value and gives each mode its
 * text.
 */
#include "platform/dorv/framework/operation_modes.h"

#include <stdexcept>

namespace dorv::usecase::hvac {

namespace {

OperationMode::Value valueOf(const dorv_datagram::HvacOperationModeType& type) {
  // isKnown is tested first, so a textual type is reported by its text. The number 3 becomes eco,
  // while 4 throws.
  if (!type.isKnown() || type.getValue() > static_cast<std::uint32_t>(OperationMode::Value::eco))
    throw std::invalid_argument("no operation mode for the type \"" +
                                (type.isKnown() ? std::to_string(type.getValue()) : type.getText()) + "\"");
  return static_cast<OperationMode::Value>(type.getValue());
}

}  // namespace

OperationMode::OperationMode(const dorv_datagram::HvacOperationModeType& type) : value_(valueOf(type)) {}

std::string OperationMode::toString() const {
  switch (value_) {
    case Value::auto_:
      return "auto";
    case Value::on:
      return "on";
    case Value::off:
      return "off";
    case Value::eco:
      return "eco";
  }
  // Reached only by a value cast from a number outside the enum, so 7 gives "7".
  return std::to_string(static_cast<std::uint32_t>(value_));
}

}  // namespace dorv::usecase::hvac
