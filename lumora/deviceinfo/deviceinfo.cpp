/*
 * Fetches the four identity texts through the C functions of the quillon shim, anew at each call,
 * and returns each as a string of its own.
 */
#include "lumora/deviceinfo/deviceinfo.h"

#include "foundation/device/quillon_shim.h"

namespace hesk::lumora::deviceinfo {
namespace {

// Building a std::string from a null pointer is undefined behaviour, so null is caught first.
std::string Copy(const char* text) { return text ? std::string(text) : std::string(); }

class Quillon final : public Reader {
 public:
  std::string GetProductName() const override { return Copy(hesk_quillon_product_name()); }
  std::string GetManufacturerName() const override { return Copy(hesk_quillon_manufacturer_name()); }
  std::string GetProductCode() const override { return Copy(hesk_quillon_product_code()); }
  std::string GetDeviceType() const override { return Copy(hesk_quillon_device_type()); }
};

}  // namespace

std::unique_ptr<Reader> NewReader() { return std::make_unique<Quillon>(); }

}  // namespace hesk::lumora::deviceinfo
