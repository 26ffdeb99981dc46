// What a use-case adapter of the stand-in reports: the framework's adapters
// read a remote entity's SPINE data and call their use case back with
// decoded values; the stand-in takes those values ready-made instead.  A
// report names the use case (its SPINE name, "monitoringOfPowerConsumption"),
// the Callback operation ("onPowerTotal") and carries the operation's
// argument.  It travels as the command data of a datagram to the remote
// actor, whose adapter of that use case makes the call; every other part of
// the actor passes it by (its type is no SPINE function's).
//
// The scenario run makes reports from JSON (platform/dorv/remote/
// adapter_reports.h).
#pragma once

#include <any>
#include <memory>
#include <string>

#include "platform/dorv/spine/datagram_base.h"

namespace dorv::usecase::core::client {

class AdapterReport : public dorv_datagram::CmdData {
 public:
  // Next to Cmd::kNoData: a number that no SPINE function has.
  static constexpr Type kType = static_cast<Type>(0xFFFFFFFEu);

  AdapterReport(std::string useCase, std::string operation, std::any value)
      : useCase_(std::move(useCase)), operation_(std::move(operation)), value_(std::move(value)) {}

  const std::string& getUseCase() const { return useCase_; }
  const std::string& getOperation() const { return operation_; }
  // The operation's argument, of the type the Callback operation takes.
  const std::any& getValue() const { return value_; }

  Type getDataType() const override { return kType; }
  bool isEmpty() const override { return false; }
  // Same use case and operation (values of std::any do not compare).
  bool equals(const dorv_datagram::CmdData& other) const override;
  std::shared_ptr<dorv_datagram::CmdData> clone() const override;

 private:
  std::string useCase_;
  std::string operation_;
  std::any value_;
};

}  // namespace dorv::usecase::core::client
