/* The meter's MQTT client.  The main thread publishes the samples; the
 * library's network thread publishes the configuration record on every
 * connect.  What both read (code list, interval, CT ratio) is fixed before
 * the network thread starts. */
#define _GNU_SOURCE
#include "gundrel/mqtt/mqtt.h"

#include <libdaemon/dlog.h>
#include <mosquitto.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#include "gundrel/mqtt/records.h"
#include "gundrel/obis/obis.h"

static struct mosquitto *client;
static uint64_t *codes;
static int interval_ms;
static int ratio_primary;
static int ratio_secondary;
/* Touched by the main thread only. */
static struct meter_values record;

void publish_config(void)
{
    struct timespec now;
    struct meter_buffer buffer;

    clock_gettime(CLOCK_REALTIME, &now);
    if (meter_pack_config(codes, METER_VALUE_COUNT, interval_ms, ratio_primary, ratio_secondary, &now, &buffer) < 0)
        return;
    mosquitto_publish(client, NULL, METER_TOPIC_CONFIG, (int)buffer.size, buffer.data, 2, true);
    free(buffer.data);
}

static void on_connect(struct mosquitto *mosq, void *user, int result)
{
    (void)mosq;
    (void)user;
    (void)result;
    publish_config();
}

int mqtt_start(const struct chip_ctx *ctx, const char *host, int port, int sample_interval_ms, int ct_primary,
               int ct_secondary)
{
    interval_ms = sample_interval_ms;
    ratio_primary = ct_primary;
    ratio_secondary = ct_secondary;

    mosquitto_lib_init();
    client = mosquitto_new(METER_CLIENT_ID, true, NULL);
    if (!client) {
        daemon_log(LOG_ERR, "Failed to initialize mosquitto client\n");
        mosquitto_lib_cleanup();
        return 1;
    }
    if (mosquitto_connect(client, host, port, METER_KEEPALIVE_S) != MOSQ_ERR_SUCCESS) {
        daemon_log(LOG_ERR, "Failed to connect to MQTT broker\n");
        mosquitto_destroy(client);
        client = NULL;
        mosquitto_lib_cleanup();
        return 1;
    }

    meter_values_collect(ctx, &record);
    codes = calloc(METER_VALUE_COUNT, sizeof(*codes));
    if (!codes) {
        mqtt_stop();
        return 1;
    }
    for (int i = 0; i < METER_VALUE_COUNT; i++)
        codes[i] = obis_key(&record.v[i].code);

    mosquitto_connect_callback_set(client, on_connect);
    if (mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
        mqtt_stop();
        return 1;
    }
    return 0;
}

int mqtt_handler_2(const struct chip_ctx *ctx, int time_invalid)
{
    struct meter_buffer buffer;

    meter_values_collect(ctx, &record);
    if (meter_pack_teridian(&record, &buffer) == 0) {
        mosquitto_publish(client, NULL, METER_TOPIC_TERIDIAN, (int)buffer.size, buffer.data, 0, false);
        free(buffer.data);
    }
    if (meter_pack_values(&record, time_invalid, &buffer) == 0) {
        mosquitto_publish(client, NULL, METER_TOPIC_VALUES, (int)buffer.size, buffer.data, 0, false);
        free(buffer.data);
    }
    return 0;
}

void mqtt_stop(void)
{
    if (client) {
        mosquitto_loop_stop(client, true);
        mosquitto_destroy(client);
        client = NULL;
        mosquitto_lib_cleanup();
    }
    free(codes);
    codes = NULL;
}
