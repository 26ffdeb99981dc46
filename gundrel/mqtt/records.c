/* Encoding of the meter's messages with protobuf-c. */
#include "gundrel/mqtt/records.h"

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include "gdr.pb-c.h"
#include "teridian.pb-c.h"

/* Turns the meter's settings and collected values into packed protobuf messages, each in a heap
   buffer that passes to the caller. The message structs, their texts and pointer arrays live on
   the stack of the packing function and point at each other, so packing has to happen before it
   returns. Both value messages drop the sign of power factors first. The data record then brings
   values to thousandths, while the chip values keep the raw number beside its scaler and unit. */
uint64_t meter_published_value(const struct meter_value *value)
{
    int64_t v = meter_value_get(value);
    /* The negation runs in unsigned arithmetic, so even the lowest 64-bit number has a defined
       result; -990 gives 990. Other codes keep their bits, which carries an unsigned energy above
       2^63 - 1 through whole. */
    if (obis_is_power_factor(&value->code) && v < 0)
        return (uint64_t)0 - (uint64_t)v;
    return (uint64_t)v;
}

uint64_t meter_thousandths(uint64_t value, int scaler)
{
    /* A scaler of -1 means tenths and needs two multiplications: 69003 becomes 6900300. A scaler
       of -3 is already in thousandths and runs no loop. */
    if (scaler >= -3) {
        for (int i = 0; i < scaler + 3; i++) {
            /* The test comes before the multiplication because a wrapped product could no longer
               be recognised. */
            if (value > UINT64_MAX / 10u)
                return UINT64_MAX;
            value *= 10u;
        }
    } else {
        /* Each division truncates, so 1234 with scaler -5 ends as 12. */
        for (int i = 0; i < -3 - scaler; i++)
            value /= 10u;
    }
    return value;
}

static int pack(const ProtobufCMessage *message, struct meter_buffer *out)
{
    /* The message must be complete by now, as the buffer gets exactly the size measured here. */
    size_t size = protobuf_c_message_get_packed_size(message);
    /* An empty message packs to zero bytes; keep a valid pointer all the same. */
    out->data = malloc(size ? size : 1);
    /* On this path out->size is not set, so callers must check the result before using the buffer. */
    if (!out->data)
        return -1;
    out->size = protobuf_c_message_pack(message, out->data);
    return 0;
}

int meter_pack_config(const uint64_t *codes, size_t n_codes, int sample_interval_ms, int ct_primary,
                      int ct_secondary, const struct timespec *now, struct meter_buffer *out)
{
    /* Room for any two 32-bit numbers, so that no ratio is ever cut. */
    char interval_text[12];
    /* The longest int, -2147483648, takes 11 characters; two of them, the colon and the terminator
       fill all 24. */
    char ratio_text[24];
    GCR__MetaEntry interval = GCR__META_ENTRY__INIT;
    GCR__MetaEntry ratio = GCR__META_ENTRY__INIT;
    GCR__MetaEntry *meta[2] = {&interval, &ratio};
    Google__Protobuf__Timestamp timestamp = GOOGLE__PROTOBUF__TIMESTAMP__INIT;
    GCR gcr = GCR__INIT;
    GCRs__GCRsEntry entry = GCRS__GCRS_ENTRY__INIT;
    GCRs__GCRsEntry *entries[1] = {&entry};
    GCRs gcrs = GCRS__INIT;

    snprintf(interval_text, sizeof(interval_text), "%d", sample_interval_ms);
    snprintf(ratio_text, sizeof(ratio_text), "%d:%d", ct_primary, ct_secondary);
    interval.key = "sample_interval";
    interval.value = interval_text;
    ratio.key = "ct_ratio";
    ratio.value = ratio_text;

    timestamp.seconds = now->tv_sec;
    timestamp.nanos = (int32_t)now->tv_nsec;

    gcr.id = METER_RECORD_ID;
    gcr.label = METER_LABEL;
    gcr.class_ = CLASS__CLASS_HYBRID;
    gcr.n_codes = n_codes;
    /* The cast only fits the generated field's type; packing reads the codes and does not change
       them. */
    gcr.codes = (uint64_t *)codes;
    gcr.devicetype = DEVICE_TYPE__DEVICE_TYPE_GRID_CONNECTION_POINT;
    gcr.n_meta = 2;
    gcr.meta = meta;
    gcr.timestamp = &timestamp;

    entry.key = METER_RECORD_ID;
    entry.value = &gcr;
    gcrs.n_gcrs = 1;
    gcrs.gcrs = entries;
    return pack(&gcrs.base, out);
}

int meter_pack_values(const struct meter_values *values, int time_invalid, struct meter_buffer *out)
{
    GDR__ValuesEntry value_entries[METER_VALUE_COUNT];
    GDR__ValuesEntry *value_ptrs[METER_VALUE_COUNT];
    Google__Protobuf__Timestamp timestamp = GOOGLE__PROTOBUF__TIMESTAMP__INIT;
    GDR gdr = GDR__INIT;
    GDRs__GDRsEntry entry = GDRS__GDRS_ENTRY__INIT;
    GDRs__GDRsEntry *entries[1] = {&entry};
    GDRs gdrs = GDRS__INIT;

    for (int i = 0; i < METER_VALUE_COUNT; i++) {
        const struct meter_value *mv = &values->v[i];
        /* The array starts as uninitialised stack memory, so each entry needs its init before its
           fields are set. */
        gdr__values_entry__init(&value_entries[i]);
        value_entries[i].key = obis_key(&mv->code);
        value_entries[i].value = meter_thousandths(meter_published_value(mv), mv->scaler);
        value_ptrs[i] = &value_entries[i];
    }
    timestamp.seconds = values->time.tv_sec;
    timestamp.nanos = (int32_t)values->time.tv_nsec;

    gdr.id = METER_RECORD_ID;
    /* An invalid time only lowers the status; the timestamp and all values are still sent. */
    gdr.status = time_invalid ? STATUS__STATUS_WARNING : STATUS__STATUS_OK;
    gdr.timestamp = &timestamp;
    gdr.n_values = METER_VALUE_COUNT;
    gdr.values = value_ptrs;

    entry.key = METER_RECORD_ID;
    entry.value = &gdr;
    gdrs.n_gdrs = 1;
    gdrs.gdrs = entries;
    return pack(&gdrs.base, out);
}

int meter_pack_teridian(const struct meter_values *values, struct meter_buffer *out)
{
    /* The messages hold pointers to these texts, so each value needs its own row until pack has
       run. */
    char codes[METER_VALUE_COUNT][OBIS_TEXT_SIZE];
    ObisValue obis[METER_VALUE_COUNT];
    ObisValue *obis_ptrs[METER_VALUE_COUNT];
    Header header = HEADER__INIT;
    TeridianValues message = TERIDIAN_VALUES__INIT;

    header.unixtimestamp = (uint32_t)values->time.tv_sec;
    header.nanoseconds = (uint32_t)values->time.tv_nsec;
    for (int i = 0; i < METER_VALUE_COUNT; i++) {
        const struct meter_value *mv = &values->v[i];
        obis_value__init(&obis[i]);
        obis_format(&mv->code, codes[i], sizeof(codes[i]));
        obis[i].obiscode = codes[i];
        /* No scaling here: 690.3 W would travel as 6903 with factor -1 and unit 27. */
        obis[i].value = meter_published_value(mv);
        obis[i].unitfactor = mv->scaler;
        obis[i].unit = mv->unit;
        obis_ptrs[i] = &obis[i];
    }
    message.header = &header;
    message.n_values = METER_VALUE_COUNT;
    message.values = obis_ptrs;
    return pack(&message.base, out);
}
