/* Stand-in of the device-information library: answers from a key=value file
 * ($HESK_ROOT/etc/quillon.conf), read once; the strings live as long as the
 * process.  A missing key gives NULL. */
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* These constants index both kKeys and values, so a new entry must go at the same position here
   and in kKeys, before kCount, which sizes both arrays. */
enum { kSerial, kProductName, kDeviceType, kFirmware, kHardware, kManufacturer, kProductCode, kCreationYear, kCount };

static const char* const kKeys[kCount] = {
    "serial", "product_name", "device_type", "firmware_version",
    "hardware_revision", "manufacturer_name", "product_code", "creation_year",
};

static char* values[kCount];
static pthread_once_t loaded = PTHREAD_ONCE_INIT;

static void trim(char* s) {
  size_t n = strlen(s);
  while (n > 0 && (s[n - 1] == '\n' || s[n - 1] == '\r' || s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
}

/* Runs once, through get(). If the file cannot be opened, every value stays NULL for the rest of
   the process, since there is no second attempt. */
static void load(void) {
  const char* root = getenv("HESK_ROOT");
  char path[4096];
  snprintf(path, sizeof path, "%s/etc/quillon.conf", root ? root : "");
  FILE* f = fopen(path, "r");
  if (!f) return;
  char line[1024];
  while (fgets(line, sizeof line, f)) {
    trim(line);
    if (line[0] == '#' || line[0] == '\0') continue;
    /* The first '=' splits the line, so a value may itself contain '='. Spaces around it are kept:
       "serial = A" yields the key "serial " and matches nothing. */
    char* eq = strchr(line, '=');
    if (!eq) continue;
    *eq = '\0';
    for (int i = 0; i < kCount; ++i) {
      if (strcmp(line, kKeys[i]) == 0) {
        /* When a key is repeated the last line wins; on the first occurrence this frees NULL,
           which does nothing. */
        free(values[i]);
        values[i] = strdup(eq + 1);
      }
    }
  }
  fclose(f);
}

/* pthread_once makes concurrent first callers wait until load() has finished. Nothing changes the
   table afterwards, so the returned pointers stay valid and callers must not free them. */
static const char* get(int which) {
  pthread_once(&loaded, load);
  return values[which];
}

const char* quillon_get_serial_str(void) { return get(kSerial); }
const char* quillon_get_product_name(void) { return get(kProductName); }
const char* quillon_get_device_type_str(void) { return get(kDeviceType); }
const char* quillon_get_firmware_version_str(void) { return get(kFirmware); }
const char* quillon_get_hardware_revision_str(void) { return get(kHardware); }
const char* quillon_get_manufacturer_name(void) { return get(kManufacturer); }
const char* quillon_get_product_code(void) { return get(kProductCode); }
const char* quillon_get_creation_year(void) { return get(kCreationYear); }
