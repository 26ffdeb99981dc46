#pragma once
// The charging control's view of the house connection (implemented by the
// grid-current module from the smart-meter records).
#include <optional>
#include <string>

#include "tavessa/types/types.h"

namespace hesk::tavessa::types {

class GridConnection {
 public:
  virtual ~GridConnection() = default;
  virtual void Destructor() = 0;
  // Each of the three current getters is one smoothing step of its
  // controlled value.
  virtual MeasurementValues GetActiveCurrentCons() = 0;
  virtual MeasurementValues GetActiveCurrentProd() = 0;
  virtual MeasurementValues GetApparentCurrentCons() = 0;
  virtual MeterReading GetVoltage() = 0;
  virtual void ResetConsControlAlgorithm() = 0;
  virtual void ResetControlAlgorithm() = 0;
  virtual void ResetProdControlAlgorithm() = 0;
  // Why there is no usable grid reading now (no fresh, valid meter record),
  // or nullopt while there is one.
  virtual std::optional<std::string> MissingReading() = 0;
};

}  // namespace hesk::tavessa::types
