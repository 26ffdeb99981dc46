/* The meter's three messages, encoded with protobuf-c: the configuration
 * record (GCRs "smart-meter"), the data record (GDRs "smart-meter") and the
 * chip values (TeridianValues). */
#ifndef GUNDREL_MQTT_RECORDS_H
#define GUNDREL_MQTT_RECORDS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "gundrel/obis/obis.h"

#ifdef __cplusplus
extern "C" {
#endif

#define METER_RECORD_ID "smart-meter"
#define METER_LABEL "Internal metering"

/* An encoded message; free data with free(). */
struct meter_buffer {
    uint8_t *data;
    size_t size;
};

/* The entry's value as published: power factors without their sign. */
uint64_t meter_published_value(const struct meter_value *value);
/* The published value in thousandths of its unit, saturated at 2^64 - 1. */
uint64_t meter_thousandths(uint64_t value, int scaler);

int meter_pack_config(const uint64_t *codes, size_t n_codes, int sample_interval_ms, int ct_primary,
                      int ct_secondary, const struct timespec *now, struct meter_buffer *out);
int meter_pack_values(const struct meter_values *values, int time_invalid, struct meter_buffer *out);
int meter_pack_teridian(const struct meter_values *values, struct meter_buffer *out);

#ifdef __cplusplus
}
#endif

#endif
