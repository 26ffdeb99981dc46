#pragma once
/* One C function per function of the device-information library libquillon:
 * each calls it and passes its pointer back (NULL stays NULL).  The library
 * owns the strings; callers copy and never free them.
 * hesk_quillon_creation_year is bound weakly: NULL when the installed library
 * lacks the function. */
#ifdef __cplusplus
extern "C" {
#endif

const char* hesk_quillon_serial(void);
const char* hesk_quillon_product_name(void);
const char* hesk_quillon_device_type(void);
const char* hesk_quillon_firmware_version(void);
const char* hesk_quillon_hardware_revision(void);
const char* hesk_quillon_manufacturer_name(void);
const char* hesk_quillon_product_code(void);
const char* hesk_quillon_creation_year(void);

#ifdef __cplusplus
}
#endif
