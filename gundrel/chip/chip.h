/* Chip registers, measurements and scaling of the metering chip: firmware
 * identification, sample interval, one sample at a time from the
 * instantaneous data block and the meter register block, lost-sample
 * detection, per-phase prescalers and CT scaling. */
#ifndef GUNDREL_CHIP_CHIP_H
#define GUNDREL_CHIP_CHIP_H

#include <stdarg.h>
#include <stdint.h>
#include <time.h>

#include "gundrel/chip/spi.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_REG_FIRMWARE_VERSION 0x0810u
#define CHIP_REG_CE 0x2107u
#define CHIP_REG_MUX5 0x2100u
#define CHIP_REG_STEMP 0x2881u
#define CHIP_REG_SENSOR_STEMP 0x2602u
#define CHIP_REG_SFR_CONTROL 0x0800u
#define CHIP_REG_SFR_SELECT 0x0801u
#define CHIP_REG_SFR_ADDRESS 0x0802u

#define CHIP_IDATA_SIZE 86
#define CHIP_RDATA_SIZE 128
#define CHIP_RDATA_SIZE_OLD 104
/* Energy counters are a low part and a high part worth this much each. */
#define CHIP_ENERGY_HIGH_UNIT 2000000000ULL
#define CHIP_ENERGY_INVALID UINT64_MAX

typedef void (*chip_debug_fn)(const char *format, va_list args);

struct chip_phase {
    int32_t current;      /* mA */
    int32_t voltage;      /* mV */
    int32_t p;            /* 0.1 W */
    int32_t q;            /* 0.1 var */
    int32_t s;            /* 0.1 VA */
    int16_t power_factor; /* thousandths */
};

struct chip_totals {
    int32_t p;
    int32_t q;
    int32_t s;
    int16_t power_factor;
    uint16_t frequency; /* mHz */
    uint32_t counter;   /* sample counter of the firmware */
};

/* A counter stands for high x 2,000,000,000 + low (0.1 Wh, varh, VAh). */
struct chip_counter {
    uint32_t low;
    uint8_t high;
};

/* A+ (1), A- (2), R+ (3), R- (4), apparent with P > 0 (9), with P < 0 (10). */
struct chip_energy_group {
    struct chip_counter counter[6];
};

struct chip_ctx {
    char version[8];
    const char *device;
    int fd;
    int max_speed_hz;
    int32_t ct_primary;
    int32_t ct_secondary;
    int32_t prescale_enabled;
    int32_t prescale[3];
    uint16_t idata_address;
    uint16_t rdata_address;
    struct timespec sample_time;
    struct chip_phase phase[3];
    struct chip_totals total;
    struct chip_energy_group energy[4];
    uint32_t runtime;
    int32_t lost_state;
    chip_debug_fn debug;
};

void chip_init(struct chip_ctx *ctx, const char *device, int max_speed_hz);
void chip_set_log_callback(struct chip_ctx *ctx, chip_debug_fn debug);
int chip_debug(struct chip_ctx *ctx, const char *format, ...) __attribute__((format(printf, 2, 3)));
int chip_set_ct_ratio(struct chip_ctx *ctx, int primary, int secondary);
int chip_set_prescalers(struct chip_ctx *ctx, const char *text);

int chip_open(struct chip_ctx *ctx);
void chip_close(struct chip_ctx *ctx);
int chip_sample_interval(struct chip_ctx *ctx);
int chip_refresh(struct chip_ctx *ctx);

/* Group 0 is the totals, 1 to 3 the phases L1 to L3; quantities are the
 * OBIS quantities 1, 2, 3, 4, 9 and 10. */
int32_t chip_power(const struct chip_ctx *ctx, int group, int quantity);
uint64_t chip_energy(const struct chip_ctx *ctx, int group, int quantity);
int32_t chip_current(const struct chip_ctx *ctx, int phase);
int32_t chip_voltage(const struct chip_ctx *ctx, int phase);
int32_t chip_power_factor(const struct chip_ctx *ctx, int group);
int32_t chip_frequency(const struct chip_ctx *ctx, int group);
uint32_t chip_runtime(const struct chip_ctx *ctx);

void chip_dump(struct chip_ctx *ctx, int totals_only);

/* Service operations (not used by the daemon's sample loop). */
uint64_t chip_set_energy(struct chip_ctx *ctx, int group, int quantity, uint64_t value);
int chip_write_energies(struct chip_ctx *ctx);
int chip_temperature(struct chip_ctx *ctx, int32_t *result);
int chip_sfm_ready(int fd);

/* CT scaling, computed in 64 bits and saturated to the result's range. */
int32_t chip_ct_scale32(const struct chip_ctx *ctx, int32_t value);
uint64_t chip_ct_scale64(const struct chip_ctx *ctx, uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
