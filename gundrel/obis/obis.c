/* The meter's value set and OBIS helpers. */
#define _DEFAULT_SOURCE
#include "gundrel/obis/obis.h"

#include <endian.h>
#include <stdio.h>
#include <string.h>

/* Builds the meter's value set from the chip's readings and converts OBIS codes between struct,
   text and 64-bit key. Collecting walks the totals and the three phases in a fixed order and
   stores each number in network byte order, which meter_value_get turns back. The number 255 in a
   code group acts as a wildcard when codes are matched, and parsing leaves it in groups the text
   omits, so a short text can serve as a pattern. */
uint8_t obis_unit(int quantity, int processing)
{
    switch (quantity) {
    case 1:
    case 2:
        /* Processing 4 goes with the power readings and 8 with the energy counters, so the same
           quantity yields W or Wh. */
        return processing == 4 ? OBIS_UNIT_W : processing == 8 ? OBIS_UNIT_WH : OBIS_UNIT_OTHER;
    case 3:
    case 4:
        return processing == 4 ? OBIS_UNIT_VAR : processing == 8 ? OBIS_UNIT_VARH : OBIS_UNIT_OTHER;
    case 9:
    case 10:
        return processing == 4 ? OBIS_UNIT_VA : processing == 8 ? OBIS_UNIT_VAH : OBIS_UNIT_OTHER;
    case 11:
        return OBIS_UNIT_A;
    case 12:
        return OBIS_UNIT_V;
    case 13:
        return OBIS_UNIT_COUNT;
    case 14:
        return OBIS_UNIT_HZ;
    default:
        return OBIS_UNIT_OTHER;
    }
}

int64_t meter_value_get(const struct meter_value *value)
{
    return (int64_t)be64toh((uint64_t)value->value);
}

/* Writes the entry at index n and moves n on; the caller must keep the total within
   METER_VALUE_COUNT. */
static void append(struct meter_values *values, int *n, int group, int c, int d, int8_t scaler, int64_t v)
{
    struct meter_value *mv = &values->v[(*n)++];
    mv->code.a = 1;
    mv->code.b = 0;
    /* Each phase shifts C by 20: the power factor is 13 for the total and 53 for phase 2. The
       largest result here is 73, well within a byte. */
    mv->code.c = (uint8_t)(20 * group + c);
    mv->code.d = (uint8_t)d;
    mv->code.e = 0;
    mv->code.f = 255;
    mv->scaler = scaler;
    /* The unit is looked up with the unshifted quantity, since obis_unit does not know the phase
       offsets. */
    mv->unit = obis_unit(c, d);
    mv->value = (int64_t)htobe64((uint64_t)v);
}

/* The calls must add up to METER_VALUE_COUNT: 12 powers and energies plus 2 for the totals make
   14, and 12 plus 3 for each of three phases make 45, together 59. A change here needs the
   constant changed too, because the encoders read every slot. */
void meter_values_collect(const struct chip_ctx *ctx, struct meter_values *values)
{
    static const int quantities[] = {1, 2, 3, 4, 9, 10};
    int n = 0;

    values->time = ctx->sample_time;
    for (int g = 0; g < 4; g++) {
        for (size_t i = 0; i < sizeof(quantities) / sizeof(quantities[0]); i++) {
            int q = quantities[i];
            append(values, &n, g, q, 4, -1, chip_power(ctx, g, q));
            /* Energies are unsigned 64-bit; their bits travel unchanged. */
            append(values, &n, g, q, 8, -1, (int64_t)chip_energy(ctx, g, q));
        }
        /* The totals have no current or voltage of their own, and frequency is reported just once,
           with them. */
        if (g == 0) {
            append(values, &n, g, 13, 4, -3, chip_power_factor(ctx, 0));
            append(values, &n, g, 14, 4, -3, chip_frequency(ctx, 0));
        } else {
            append(values, &n, g, 11, 4, -3, chip_current(ctx, g));
            append(values, &n, g, 12, 4, -3, chip_voltage(ctx, g));
            append(values, &n, g, 13, 4, -3, chip_power_factor(ctx, g));
        }
    }
}

int obis_format(const struct obis_code *code, char *text, size_t size)
{
    /* As with snprintf, a result of size or more means the text was cut. */
    return snprintf(text, size, "%u-%u:%u.%u.%u*%u", code->a, code->b, code->c, code->d, code->e, code->f);
}

int obis_is_power_factor(const struct obis_code *code)
{
    /* A 255 also passes, so a wildcard pattern can count as a power factor. B and F play no part. */
    int a_ok = code->a == 1 || code->a == 255;
    int c_ok = code->c == 13 || code->c == 33 || code->c == 53 || code->c == 73 || code->c == 255;
    int d_ok = code->d == 4 || code->d == 255;
    int e_ok = code->e == 0 || code->e == 255;
    return a_ok && c_ok && d_ok && e_ok;
}

uint64_t obis_key(const struct obis_code *code)
{
    /* The casts widen each byte before the shift, as a plain int could not hold a shift by 40.
       1-0:1.8.0*255 gives 0x0100010800FF. */
    return ((uint64_t)code->a << 40) | ((uint64_t)code->b << 32) | ((uint64_t)code->c << 24) |
           ((uint64_t)code->d << 16) | ((uint64_t)code->e << 8) | (uint64_t)code->f;
}

/* Each separator stores the number before it and may skip leading groups. For "1.8.0" the first
   dot stores C = 1, the second D = 8, and the end of the text E = 0; A, B and F stay 255. */
int obis_parse(const char *text, struct obis_code *code)
{
    /* Groups: 0 A, 1 B, 2 C, 3 D, 4 E, 5 F. */
    uint8_t g[6] = {255, 255, 255, 255, 255, 255};
    int group = -1; /* the group the last separator closed; -1 before any */
    unsigned number = 0;
    int have_number = 0;
    const char *p;

    if (!text || !*text) {
        code->a = 0;
        return -1;
    }
    for (p = text; *p; p++) {
        char ch = *p;
        if (ch >= '0' && ch <= '9') {
            /* Taking the remainder at every digit keeps long numbers from overflowing; 300 ends as
               44. */
            number = (number * 10u + (unsigned)(ch - '0')) % 256u;
            have_number = 1;
            continue;
        }
        if (ch == '-' && group == -1) {
            g[0] = (uint8_t)number;
            group = 0;
        } else if (ch == ':' && group < 1) {
            g[1] = (uint8_t)number;
            group = 1;
        } else if (ch == '.' && group < 2) {
            g[2] = (uint8_t)number;
            group = 2;
        } else if (ch == '.' && group == 2) {
            g[3] = (uint8_t)number;
            group = 3;
        } else if ((ch == '*' || ch == '&') && group == 3) {
            g[4] = (uint8_t)number;
            group = 4;
        } else {
            return -1;
        }
        number = 0;
        have_number = 0;
    }
    (void)have_number;
    /* The number after the last separator goes into the next group. */
    if (group + 1 > 5)
        return -1;
    g[group + 1] = (uint8_t)number;
    code->a = g[0];
    code->b = g[1];
    code->c = g[2];
    code->d = g[3];
    code->e = g[4];
    code->f = g[5];
    /* The text must reach at least group D. If it stops earlier the result is -1, although code
       has been filled. */
    return group + 1 >= 3 ? 0 : -1;
}

int obis_match(const struct obis_code *code, const struct obis_code *pattern)
{
    const uint8_t x[6] = {code->a, code->b, code->c, code->d, code->e, code->f};
    const uint8_t y[6] = {pattern->a, pattern->b, pattern->c, pattern->d, pattern->e, pattern->f};
    /* A wildcard on either side accepts the group, so the order of the two codes makes no
       difference. */
    for (int i = 0; i < 6; i++)
        if (x[i] != y[i] && x[i] != 255 && y[i] != 255)
            return 0;
    return 1;
}

int obis_phase(const struct obis_code *code)
{
    /* This undoes the shift made when collecting: C = 53 gives 2, C = 13 gives 0 for the totals. */
    return code->c / 20;
}

const char *obis_unit_name(uint8_t unit)
{
    switch (unit) {
    case OBIS_UNIT_W:
        return "W";
    case OBIS_UNIT_VA:
        return "VA";
    case OBIS_UNIT_VAR:
        return "var";
    case OBIS_UNIT_WH:
        return "Wh";
    case OBIS_UNIT_VAH:
        return "VAh";
    case OBIS_UNIT_VARH:
        return "varh";
    case OBIS_UNIT_A:
        return "A";
    case OBIS_UNIT_V:
        return "V";
    case OBIS_UNIT_HZ:
        return "Hz";
    case OBIS_UNIT_OTHER:
        return "(other)";
    case OBIS_UNIT_COUNT:
        return "(unitless)";
    default:
        return "(unknown)";
    }
}
