/*
 * Forwards calls to the device-information library, so that callers depend on this shim's names
 * rather than the library's. The library's prototypes are written out by hand below, so the
 * compiler cannot check them against the library; a changed signature has to be changed here too.
 */
#include "foundation/device/quillon_shim.h"

#include <stddef.h>

/* The library's functions, as the programs call them. */
const char* quillon_get_serial_str(void);
const char* quillon_get_product_name(void);
const char* quillon_get_device_type_str(void);
const char* quillon_get_firmware_version_str(void);
const char* quillon_get_hardware_revision_str(void);
const char* quillon_get_manufacturer_name(void);
const char* quillon_get_product_code(void);
/* The weak reference lets the program link and start without this symbol; its address is then
   null. */
const char* quillon_get_creation_year(void) __attribute__((weak));

const char* hesk_quillon_serial(void) { return quillon_get_serial_str(); }
const char* hesk_quillon_product_name(void) { return quillon_get_product_name(); }
const char* hesk_quillon_device_type(void) { return quillon_get_device_type_str(); }
const char* hesk_quillon_firmware_version(void) { return quillon_get_firmware_version_str(); }
const char* hesk_quillon_hardware_revision(void) { return quillon_get_hardware_revision_str(); }
const char* hesk_quillon_manufacturer_name(void) { return quillon_get_manufacturer_name(); }
const char* hesk_quillon_product_code(void) { return quillon_get_product_code(); }
const char* hesk_quillon_creation_year(void) {
  /* The address is tested before the call, since calling through a null one would crash. */
  return quillon_get_creation_year ? quillon_get_creation_year() : NULL;
}
