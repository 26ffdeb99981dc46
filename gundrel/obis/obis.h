/* The meter's value set: 59 OBIS-coded values with scaler and DLMS/COSEM
 * unit, filled from the chip after each sample. */
#ifndef GUNDREL_OBIS_OBIS_H
#define GUNDREL_OBIS_OBIS_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "gundrel/chip/chip.h"

#ifdef __cplusplus
extern "C" {
#endif

#define METER_VALUE_COUNT 59
/* Room for "255-255:255.255.255*255" and its terminator. */
#define OBIS_TEXT_SIZE 23

/* DLMS/COSEM unit codes. */
enum obis_unit_code {
    OBIS_UNIT_W = 27,
    OBIS_UNIT_VA = 28,
    OBIS_UNIT_VAR = 29,
    OBIS_UNIT_WH = 30,
    OBIS_UNIT_VAH = 31,
    OBIS_UNIT_VARH = 32,
    OBIS_UNIT_A = 33,
    OBIS_UNIT_V = 35,
    OBIS_UNIT_HZ = 44,
    OBIS_UNIT_OTHER = 254,
    OBIS_UNIT_COUNT = 255,
};

struct obis_code {
    uint8_t a, b, c, d, e, f;
};

struct meter_value {
    struct obis_code code;
    int8_t scaler;
    uint8_t unit;
    int64_t value; /* network byte order; read it with meter_value_get */
};

struct meter_values {
    struct timespec time;
    struct meter_value v[METER_VALUE_COUNT];
};

void meter_values_collect(const struct chip_ctx *ctx, struct meter_values *values);
int64_t meter_value_get(const struct meter_value *value);

uint8_t obis_unit(int quantity, int processing);
int obis_format(const struct obis_code *code, char *text, size_t size);
int obis_is_power_factor(const struct obis_code *code);
/* The code packed into 64 bits as the records key their values. */
uint64_t obis_key(const struct obis_code *code);

int obis_parse(const char *text, struct obis_code *code);
int obis_match(const struct obis_code *code, const struct obis_code *pattern);
int obis_phase(const struct obis_code *code);
const char *obis_unit_name(uint8_t unit);

#ifdef __cplusplus
}
#endif

#endif
