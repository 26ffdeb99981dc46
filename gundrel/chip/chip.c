/* Chip registers, measurements and scaling of the metering chip. */
#define _GNU_SOURCE
#include "gundrel/chip/chip.h"

#include <errno.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

/* Keeps the latest sample of the metering chip in a chip_ctx and hands out values from it.
   chip_init comes first, then chip_open, which stores the descriptor and the two block addresses
   that chip_refresh reads from. chip_refresh replaces phases, totals, energies and runtime
   together, and chip_power, chip_energy and the like work on that copy without touching the chip.
   Prescalers are applied when a sample is stored, the CT ratio when a value is read out. Chip data
   is big-endian, which the helpers at the top decode and encode. */
static int32_t be32s(const uint8_t *p)
{
    /* Each byte is widened to unsigned before the shift, because shifting a byte of 0x80 or more
       into the sign bit of an int would overflow. The bytes FF FF FF FE give -2. */
    return (int32_t)(((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3]);
}

static uint32_t be32u(const uint8_t *p)
{
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

static int16_t be16s(const uint8_t *p)
{
    return (int16_t)(((uint16_t)p[0] << 8) | p[1]);
}

static uint16_t be16u(const uint8_t *p)
{
    return (uint16_t)(((uint16_t)p[0] << 8) | p[1]);
}

static void put_be32(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

static int32_t saturate32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < INT32_MIN)
        return INT32_MIN;
    return (int32_t)v;
}

/* Stores the device pointer without copying the string, so it must stay valid until chip_open has
   used it. */
void chip_init(struct chip_ctx *ctx, const char *device, int max_speed_hz)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->device = device;
    ctx->max_speed_hz = max_speed_hz;
    /* Zero is a valid descriptor, so -1 marks the chip as closed and keeps chip_close from closing
       a foreign one. */
    ctx->fd = -1;
    /* -1 means that no gap in the sample counter has been seen yet; chip_refresh passes over the
       first one without a message. */
    ctx->lost_state = -1;
}

void chip_set_log_callback(struct chip_ctx *ctx, chip_debug_fn debug)
{
    ctx->debug = debug;
}

int chip_debug(struct chip_ctx *ctx, const char *format, ...)
{
    va_list args;
    if (!ctx->debug)
        return -1;
    va_start(args, format);
    ctx->debug(format, args);
    va_end(args);
    return 0;
}

int chip_set_ct_ratio(struct chip_ctx *ctx, int primary, int secondary)
{
    ctx->ct_primary = primary;
    ctx->ct_secondary = secondary;
    chip_debug(ctx, "enable CT support with ratio %d:%d\n", primary, secondary);
    return 0;
}

/* Reads up to three divisors parted by any single character. "10,1,5" gives 10, 0, 5, as values
   outside 2 to 10000 become 0, which means no division. An empty field ends the list: "10,,5"
   gives 10, 0, 0. A number too large for long returns -1 and leaves ctx as it was. */
int chip_set_prescalers(struct chip_ctx *ctx, const char *text)
{
    int32_t divisor[3] = {0, 0, 0};
    const char *p = text;

    for (int i = 0; p && *p && i < 3; i++) {
        char *end;
        long v;
        errno = 0;
        v = strtol(p, &end, 10);
        if (errno)
            return -1;
        if (end == p)
            break;
        divisor[i] = (v >= 2 && v <= 10000) ? (int32_t)v : 0;
        if (*end == '\0')
            break;
        p = end + 1;
    }
    /* Set even if the divisors are all 0; chip_refresh then still replaces the total power by the
       sum of the phases. */
    ctx->prescale_enabled = 1;
    memcpy(ctx->prescale, divisor, sizeof(divisor));
    chip_debug(ctx, "enabled prescalers: L1 %d, L2 %d, L3 %d\n", divisor[0], divisor[1], divisor[2]);
    return 0;
}

/* Returns 0 when ready, 1 when the chip is in flash mode, otherwise the failing call's result.
   Once the SPI device is open the descriptor stays in ctx on every path, so chip_close is needed
   after a failure too. */
int chip_open(struct chip_ctx *ctx)
{
    uint8_t status = 0;
    uint8_t version[2];
    uint32_t result = 0;
    int cmd_status = 0;
    int r;

    r = chip_spi_open(ctx->device, ctx->max_speed_hz, 0);
    if (r < 0)
        return -1;
    ctx->fd = r;

    /* Only the status byte that comes with each read matters here; the register value is dropped. */
    if (chip_read_byte(ctx->fd, 0x0000, NULL, &status) < 0)
        return -1;
    /* The commands below are not sent in flash mode, so the block addresses and the version stay
       unset. */
    if (status & CHIP_STATUS_FLASH_ACTIVE)
        return 1;

    r = chip_command(ctx->fd, SPI_CMD_GET_IDATA_ADDR, &cmd_status, &result, NULL);
    if (r != 0)
        return r;
    ctx->idata_address = (uint16_t)(result & 0xFFFFu);

    r = chip_command(ctx->fd, SPI_CMD_GET_RDATA_ADDR, &cmd_status, &result, NULL);
    if (r != 0)
        return r;
    ctx->rdata_address = (uint16_t)(result & 0xFFFFu);

    r = chip_read(ctx->fd, CHIP_REG_FIRMWARE_VERSION, version, sizeof(version), NULL);
    if (r < 0)
        return r;
    /* The zero-padded second byte lets chip_refresh compare versions as text: bytes 00 and 05 give
       "0.05", which sorts before "0.12". */
    snprintf(ctx->version, sizeof(ctx->version), "%x.%02x", version[0], version[1]);
    return 0;
}

void chip_close(struct chip_ctx *ctx)
{
    if (ctx->fd >= 0)
        chip_spi_close(ctx->fd);
    ctx->fd = -1;
}

int chip_sample_interval(struct chip_ctx *ctx)
{
    uint8_t ce[2];
    uint8_t mux5 = 0;
    int32_t n, d;
    int r;

    r = chip_read(ctx->fd, CHIP_REG_CE, ce, sizeof(ce), NULL);
    if (r < 0) {
        chip_debug(ctx, "Reading CE5/CE4 failed with rv=%d", r);
        return r;
    }
    r = chip_read_byte(ctx->fd, CHIP_REG_MUX5, &mux5, NULL);
    if (r < 0) {
        chip_debug(ctx, "Reading MUX5 failed with rv=%d", r);
        return r;
    }
    /* n is a 13-bit number and d the upper four bits of MUX5, so the product below stays within 32
       bits. With n = 2520 and d = 6, 2520 x 13 x 1000 + 16384 = 32776384, and the shift by 15
       gives 1000 ms. */
    n = (ce[0] & 0x1F) * 256 + ce[1];
    d = mux5 >> 4;
    /* n x (2d + 1) periods of 1/32768 s, rounded half up. */
    return (n * (2 * d + 1) * 1000 + 16384) >> 15;
}

/* One phase takes 22 bytes, five 32-bit values and a 16-bit one, so three phases end at offset 66,
   where the totals begin. */
static void parse_phase(const uint8_t *p, struct chip_phase *ph)
{
    ph->current = be32s(p + 0);
    ph->voltage = be32s(p + 4);
    ph->p = be32s(p + 8);
    ph->q = be32s(p + 12);
    ph->s = be32s(p + 16);
    ph->power_factor = be16s(p + 20);
}

/* A group holds six 32-bit low parts, followed in the newer layout by six high bytes. That makes
   30 bytes, or 24 without the high parts, which then count as 0. */
static void parse_group(const uint8_t *p, int with_high, struct chip_energy_group *g)
{
    for (int i = 0; i < 6; i++) {
        g->counter[i].low = be32u(p + 4 * i);
        g->counter[i].high = with_high ? p[24 + i] : 0;
    }
}

/* Returns 0 when the chip has no new sample, 1 for a new one, 2 for a new one whose first command
   needed repeated exchanges, and a negative value on failure. Measurements in ctx change only
   after both blocks have been read, so a failure leaves the previous sample whole. */
int chip_refresh(struct chip_ctx *ctx)
{
    uint8_t idata[CHIP_IDATA_SIZE];
    uint8_t rdata[CHIP_RDATA_SIZE];
    struct chip_phase phase[3];
    struct chip_totals total;
    struct chip_energy_group energy[4];
    struct timespec now;
    int cmd_status = 0;
    int exchanges = 0;
    uint32_t counter;
    int old_layout;
    int r;

    /* Taken before the first exchange, so that waiting for the commands does not shift the
       sample's time. */
    clock_gettime(CLOCK_REALTIME, &now);

    r = chip_command(ctx->fd, SPI_CMD_UPDATE_IDATA, &cmd_status, NULL, &exchanges);
    if (r != 0) {
        chip_debug(ctx, "SPI_CMD_UPDATE_IDATA failed with %d (rv=%d)", cmd_status, r);
        /* Positive results come from chip_command itself and bring no errno. It is set after the
           log call, which could otherwise overwrite it. */
        if (r > 0)
            errno = r == CHIP_COMMAND_TIMEOUT ? ETIMEDOUT : EIO;
        return -1;
    }

    r = chip_read(ctx->fd, ctx->idata_address, idata, sizeof(idata), NULL);
    if (r < 0) {
        chip_debug(ctx, "Transfering instantaneous_data failed with rv=%d", r);
        return r;
    }

    /* The sample counter fills the last four bytes of the block. Checking it first avoids the
       register transfer when nothing is new. */
    counter = be32u(idata + 82);
    if (counter == ctx->total.counter)
        return 0;
    /* Unsigned arithmetic lets the counter wrap from 0xFFFFFFFF to 0 without a false gap. Going
       from 41 to 44 reports 44 - 41 - 1 = 2 lost samples. */
    if (counter != ctx->total.counter + 1u) {
        /* On the first refresh the stored counter is just the zero from chip_init, so a jump from
           there says nothing about lost samples. */
        if (ctx->lost_state < 0) {
            ctx->lost_state = 0;
        } else {
            ctx->lost_state++;
            chip_debug(ctx, "Warning: lost %d sample(s)", (int32_t)(counter - ctx->total.counter - 1u));
        }
    }

    r = chip_command(ctx->fd, SPI_CMD_UPDATE_RDATA, &cmd_status, NULL, NULL);
    if (r != 0) {
        chip_debug(ctx, "SPI_CMD_UPDATE_RDATA failed with %d (rv=%d)", cmd_status, r);
        if (r > 0)
            errno = r == CHIP_COMMAND_TIMEOUT ? ETIMEDOUT : EIO;
        return -1;
    }

    /* Firmware before 0.12 sends no high parts, which moves the runtime from offset 4 x 30 = 120
       to 4 x 24 = 96 and makes the block shorter. */
    old_layout = strcmp(ctx->version, "0.12") < 0;
    r = chip_read(ctx->fd, ctx->rdata_address, rdata, old_layout ? CHIP_RDATA_SIZE_OLD : CHIP_RDATA_SIZE, NULL);
    if (r < 0) {
        chip_debug(ctx, "Transfering meter registers failed with rv=%d", r);
        return r;
    }

    for (int i = 0; i < 3; i++)
        parse_phase(idata + 22 * i, &phase[i]);
    total.p = be32s(idata + 66);
    total.q = be32s(idata + 70);
    total.s = be32s(idata + 74);
    total.power_factor = be16s(idata + 78);
    total.frequency = be16u(idata + 80);
    total.counter = counter;
    for (int g = 0; g < 4; g++)
        parse_group(rdata + (old_layout ? 24 : 30) * g, !old_layout, &energy[g]);

    memcpy(ctx->phase, phase, sizeof(phase));
    ctx->total = total;
    memcpy(ctx->energy, energy, sizeof(energy));
    ctx->runtime = be32u(rdata + (old_layout ? 96 : 120));
    ctx->sample_time = now;

    /* Divides current and power of each phase with a divisor, then rebuilds the totals from the
       phases, since the chip's own totals hold undivided values. Voltages, power factors and
       energies stay as read. */
    if (ctx->prescale_enabled) {
        /* Three 32-bit values can exceed 32 bits, so the sums are kept in 64 and saturated only at
           the end. */
        int64_t sum_p = 0, sum_q = 0;
        float fp, fq, fs;
        for (int i = 0; i < 3; i++) {
            int32_t div = ctx->prescale[i];
            struct chip_phase *ph = &ctx->phase[i];
            if (div != 0) {
                ph->current /= div;
                ph->p /= div;
                ph->q /= div;
                ph->s /= div;
            }
            sum_p += ph->p;
            sum_q += ph->q;
        }
        ctx->total.p = saturate32(sum_p);
        ctx->total.q = saturate32(sum_q);
        fp = (float)ctx->total.p;
        fq = (float)ctx->total.q;
        /* Apparent power is the length of the vector (P, Q): 300 and 400 give 500. */
        fs = roundf(sqrtf(fp * fp + fq * fq));
        /* As a float the limit rounds up to 2^31, so each value that passes to the cast lies below
           it and fits. */
        ctx->total.s = fs >= 2147483647.0f ? INT32_MAX : (int32_t)fs;
    }

    return exchanges == 0 ? 1 : 2;
}

/* A ratio with a zero on either side means no CT. Multiplying before dividing keeps the precision:
   1234 at 200:5 becomes 246800 / 5 = 49360. */
int32_t chip_ct_scale32(const struct chip_ctx *ctx, int32_t value)
{
    if (ctx->ct_primary == 0 || ctx->ct_secondary == 0)
        return value;
    return saturate32((int64_t)value * ctx->ct_primary / ctx->ct_secondary);
}

uint64_t chip_ct_scale64(const struct chip_ctx *ctx, uint64_t value)
{
    __int128 scaled;
    if (ctx->ct_primary == 0 || ctx->ct_secondary == 0)
        return value;
    /* The product of a 64-bit counter and a 32-bit ratio needs up to 96 bits. A negative result,
       from a ratio with one negative side, becomes 0. */
    scaled = (__int128)value * ctx->ct_primary / ctx->ct_secondary;
    if (scaled < 0)
        return 0;
    if (scaled > (__int128)UINT64_MAX)
        return UINT64_MAX;
    return (uint64_t)scaled;
}

/* Instantaneous value split by sign, before CT scaling (64 bits, so that
 * the magnitude of the most negative reading is representable). */
static int64_t power_raw(int32_t p, int32_t q, int32_t s, int quantity)
{
    int64_t mag_s = s < 0 ? -(int64_t)s : (int64_t)s;
    switch (quantity) {
    case 1:
        return p >= 0 ? p : 0;
    case 2:
        return p < 0 ? -(int64_t)p : 0;
    case 3:
        return q >= 0 ? q : 0;
    case 4:
        return q < 0 ? -(int64_t)q : 0;
    /* Apparent power has no direction of its own, so its magnitude is credited to the side given
       by the sign of P; with P = 0 both 9 and 10 yield 0. */
    case 9:
        return p > 0 ? mag_s : 0;
    case 10:
        return p < 0 ? mag_s : 0;
    default:
        return 0;
    }
}

int32_t chip_power(const struct chip_ctx *ctx, int group, int quantity)
{
    int64_t raw;
    if (group == 0)
        raw = power_raw(ctx->total.p, ctx->total.q, ctx->total.s, quantity);
    else if (group >= 1 && group <= 3)
        raw = power_raw(ctx->phase[group - 1].p, ctx->phase[group - 1].q, ctx->phase[group - 1].s, quantity);
    else
        return 0;
    /* The magnitude is at most 2^31, so its product with a 32-bit ratio fits in 64 bits;
       saturation comes last, after the division. */
    if (ctx->ct_primary != 0 && ctx->ct_secondary != 0)
        raw = raw * ctx->ct_primary / ctx->ct_secondary;
    return saturate32(raw);
}

/* Maps a quantity to its slot in chip_energy_group, or -1 for one that has no counter. */
static int energy_index(int quantity)
{
    switch (quantity) {
    case 1:
    case 2:
    case 3:
    case 4:
        return quantity - 1;
    case 9:
        return 4;
    case 10:
        return 5;
    default:
        return -1;
    }
}

/* An unknown quantity or group gives CHIP_ENERGY_INVALID, because 0 is a genuine reading. A high
   part of 2 and a low part of 500 stand for 4000000500 before CT scaling. */
uint64_t chip_energy(const struct chip_ctx *ctx, int group, int quantity)
{
    int i = energy_index(quantity);
    const struct chip_counter *c;
    if (i < 0 || group < 0 || group > 3)
        return CHIP_ENERGY_INVALID;
    c = &ctx->energy[group].counter[i];
    return chip_ct_scale64(ctx, (uint64_t)c->high * CHIP_ENERGY_HIGH_UNIT + c->low);
}

int32_t chip_current(const struct chip_ctx *ctx, int phase)
{
    if (phase < 1 || phase > 3)
        return 0;
    return chip_ct_scale32(ctx, ctx->phase[phase - 1].current);
}

int32_t chip_voltage(const struct chip_ctx *ctx, int phase)
{
    if (phase < 1 || phase > 3)
        return 0;
    /* A current transformer leaves the voltage alone, so no ratio is applied. */
    return ctx->phase[phase - 1].voltage;
}

int32_t chip_power_factor(const struct chip_ctx *ctx, int group)
{
    if (group == 0)
        return ctx->total.power_factor;
    if (group >= 1 && group <= 3)
        return ctx->phase[group - 1].power_factor;
    return 0;
}

int32_t chip_frequency(const struct chip_ctx *ctx, int group)
{
    /* Frequency exists only for the totals; the other groups get -1. */
    return group == 0 ? (int32_t)ctx->total.frequency : -1;
}

uint32_t chip_runtime(const struct chip_ctx *ctx)
{
    return ctx->runtime;
}

void chip_dump(struct chip_ctx *ctx, int totals_only)
{
    static const int phases[] = {1, 3};
    for (size_t i = 0; i < sizeof(phases) / sizeof(phases[0]); i++) {
        int l = phases[i];
        /* The numbered conversions print one argument twice, in decimal and in hex. */
        chip_debug(ctx, "L%1$d: Voltage [mV]: %2$d (0x%2$08x), Current [mA]: %3$d (0x%3$08x)", l,
                   chip_voltage(ctx, l), chip_current(ctx, l));
        chip_debug(ctx, "L%1$d: Active Power [0.1 W]:  (+) %2$d (0x%2$08x), (-) %3$d (0x%3$08x)", l,
                   chip_power(ctx, l, 1), chip_power(ctx, l, 2));
    }
    if (totals_only)
        chip_debug(ctx, "Active power [0.1 W]: %1$d (0x%1$08x)", ctx->total.p);
    else
        chip_debug(ctx, "Active power [0.1 W]: (+) %1$d (0x%1$08x), (-) %2$d (0x%2$08x)", chip_power(ctx, 0, 1),
                   chip_power(ctx, 0, 2));
    for (int g = 0; g < 4; g++)
        chip_debug(ctx, "%1$d: OBIS  1.8.0 [0.1 Wh]: %2$lld (0x%2$016llx)", g, (long long)chip_energy(ctx, g, 1));
    chip_debug(ctx, "Meter runtime [s]: %1$d (0x%1$08x)", (int)ctx->runtime);
}

/* Changes only the copy in ctx, which the next new sample in chip_refresh overwrites;
   chip_write_energies sends it to the chip. An unknown quantity or group changes nothing. */
uint64_t chip_set_energy(struct chip_ctx *ctx, int group, int quantity, uint64_t value)
{
    uint64_t previous = chip_energy(ctx, group, quantity);
    int i = energy_index(quantity);
    uint64_t high;
    if (i < 0 || group < 0 || group > 3)
        return previous;
    /* Splits the value the way chip_energy joins it: 4000000500 becomes high 2 and low 500. A high
       part above 255 is held at 255. */
    high = value / CHIP_ENERGY_HIGH_UNIT;
    ctx->energy[group].counter[i].low = (uint32_t)(value % CHIP_ENERGY_HIGH_UNIT);
    ctx->energy[group].counter[i].high = high > 255 ? 255 : (uint8_t)high;
    return previous;
}

int chip_write_energies(struct chip_ctx *ctx)
{
    uint8_t block[CHIP_RDATA_SIZE];
    struct timespec ms = {0, 1000000L};
    int cmd_status = 0;
    int r;

    /* The groups and the runtime fill 124 bytes; the last four go out as zeros. */
    memset(block, 0, sizeof(block));
    for (int g = 0; g < 4; g++) {
        uint8_t *p = block + 30 * g;
        for (int i = 0; i < 6; i++) {
            put_be32(p + 4 * i, ctx->energy[g].counter[i].low);
            p[24 + i] = ctx->energy[g].counter[i].high;
        }
    }
    put_be32(block + 120, ctx->runtime);

    r = chip_write(ctx->fd, ctx->rdata_address, block, sizeof(block), NULL);
    if (r < 0) {
        chip_debug(ctx, "Transfering meter registers failed with rv=%d", r);
        return r;
    }
    nanosleep(&ms, NULL);
    /* The load command follows the block write, as it acts on what was written, and the stores
       follow only if it succeeded. */
    r = chip_command(ctx->fd, SPI_CMD_LOAD_REGISTERS, &cmd_status, NULL, NULL);
    if (r != 0) {
        chip_debug(ctx, "SPI_CMD_LOAD_REGISTERS failed with %d (rv=%d)", cmd_status, r);
        return r;
    }
    /* All eight stores must succeed; the first failure ends the sequence with its result, which
       can be positive. */
    for (int i = 0; i < 8; i++) {
        r = chip_command(ctx->fd, SPI_CMD_STORE_REGISTERS, &cmd_status, NULL, NULL);
        if (r != 0) {
            chip_debug(ctx, "SPI_CMD_STORE_REGISTERS failed with %d (rv=%d)", cmd_status, r);
            return r;
        }
    }
    return 0;
}

int chip_temperature(struct chip_ctx *ctx, int32_t *result)
{
    uint8_t b[2];
    int r = chip_read(ctx->fd, CHIP_REG_STEMP, b, sizeof(b), NULL);
    if (r < 0) {
        chip_debug(ctx, "Reading STEMP failed with rv=%d", r);
        return r;
    }
    /* The division drops the low five bits, rounding towards zero: a raw 64 gives 2 x 325 + 22000
       = 22650, a raw -64 gives 21350. */
    if (result)
        *result = (be16s(b) / 32) * 325 + 22000;
    return 0;
}

/* Returns 1 only if both flash bits are set, 0 if either is missing and -1 if the read fails. */
int chip_sfm_ready(int fd)
{
    uint8_t status = 0;
    if (chip_read_byte(fd, 0x0000, NULL, &status) < 0)
        return -1;
    return (status & (CHIP_STATUS_FLASH_READY | CHIP_STATUS_FLASH_ACTIVE)) ==
           (CHIP_STATUS_FLASH_READY | CHIP_STATUS_FLASH_ACTIVE);
}
