// What a use-case adapter of the stand-in writes to a remote entity: the
// framework's adapters turn a command of their use case ("pause the
// appliance", "shift its start") into SPINE writes of the entity's records;
// the stand-in sends the command itself as the write's payload, naming the
// use case (its SPINE name), the adapter operation ("shiftPreferred") and
// carrying the operation's argument (none, a point in time, ...).  It goes
// out through the remote engine actor's sendWrite like any write, so it is
// recorded, answered and timed out as one; the scenario run journals it
// with "useCase", "operation" and "value".
#pragma once

#include <any>
#include <memory>
#include <string>

#include "platform/dorv/spine/datagram_base.h"

namespace dorv::usecase::core::client {

class AdapterWrite : public dorv_datagram::CmdData {
 public:
  // Next to AdapterReport::kType: a number that no SPINE function has.
  static constexpr Type kType = static_cast<Type>(0xFFFFFFFDu);

  AdapterWrite(std::string useCase, std::string operation, std::any value = {})
      : useCase_(std::move(useCase)), operation_(std::move(operation)), value_(std::move(value)) {}

  const std::string& getUseCase() const { return useCase_; }
  const std::string& getOperation() const { return operation_; }
  // Empty for an operation without argument.
  const std::any& getValue() const { return value_; }

  Type getDataType() const override { return kType; }
  bool isEmpty() const override { return false; }
  // Same use case and operation (values of std::any do not compare).
  bool equals(const dorv_datagram::CmdData& other) const override {
    auto* o = dynamic_cast<const AdapterWrite*>(&other);
    return o != nullptr && o->useCase_ == useCase_ && o->operation_ == operation_;
  }
  std::shared_ptr<dorv_datagram::CmdData> clone() const override { return std::make_shared<AdapterWrite>(*this); }

 private:
  std::string useCase_;
  std::string operation_;
  std::any value_;
};

}  // namespace dorv::usecase::core::client
