#pragma once
// The four identity texts that the engine's SHIP identity is made of, from
// the device-information library (copied; the library keeps its memory; a
// missing value is "").
#include <memory>
#include <string>

namespace hesk::lumora::deviceinfo {

class Reader {
 public:
  virtual ~Reader() = default;
  virtual std::string GetProductName() const = 0;
  virtual std::string GetManufacturerName() const = 0;
  virtual std::string GetProductCode() const = 0;
  virtual std::string GetDeviceType() const = 0;
};

std::unique_ptr<Reader> NewReader();

}  // namespace hesk::lumora::deviceinfo
