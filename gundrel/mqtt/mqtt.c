/* The meter's MQTT client.  It runs in the sample loop's thread: the loop
 * polls the client's socket beside its own descriptors and hands it to
 * mqtt_service(), and a sample's publications are written to the socket at
 * once.  A network thread of the library would be woken for every
 * publication, which costs more than the sample itself.  The configuration
 * record is published on every connect (from mqtt_service()); a lost
 * connection is tried again every second without holding up the samples. */
#define _GNU_SOURCE
#include "gundrel/mqtt/mqtt.h"

#include <mosquitto.h>
#include <stdlib.h>
#include <string.h>
#include <syslog.h>
#include <time.h>

#define MQTT_RECONNECT_DELAY_MS 1000

#include "gundrel/daemon/log.h"
#include "gundrel/mqtt/records.h"
#include "gundrel/obis/obis.h"

static struct mosquitto *client;
static uint64_t *codes;
static int interval_ms;
static int ratio_primary;
static int ratio_secondary;
/* Touched by the main thread only. */
static struct meter_values record;
/* Set while the connection is down: when to try again (CLOCK_MONOTONIC). */
static int reconnect_pending;
/* Set once the loss is logged, cleared by the next connect: a broker that
 * stays away is logged once, not at every try. */
static int loss_logged;
static struct timespec reconnect_at;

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
    if (result == 0)
        loss_logged = 0;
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
        gundrel_log(LOG_ERR, "Failed to initialize mosquitto client\n");
        mosquitto_lib_cleanup();
        return 1;
    }
    /* Every sample's records leave at once, not after the broker's delayed
     * acknowledgement of the previous ones (Nagle's algorithm); the option
     * holds for the reconnections too. */
    if (mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1) != MOSQ_ERR_SUCCESS)
        gundrel_log(LOG_WARNING, "Cannot set TCP_NODELAY on the MQTT connection");
    if (mosquitto_connect(client, host, port, METER_KEEPALIVE_S) != MOSQ_ERR_SUCCESS) {
        gundrel_log(LOG_ERR, "Failed to connect to MQTT broker\n");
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
    reconnect_pending = 0;
    loss_logged = 0;
    return 0;
}

static int64_t monotonic_ms(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

static void connection_lost(void)
{
    int64_t at = monotonic_ms() + MQTT_RECONNECT_DELAY_MS;
    if (!loss_logged)
        gundrel_log(LOG_WARNING, "Connection to the MQTT broker lost, trying again every second");
    loss_logged = 1;
    reconnect_pending = 1;
    reconnect_at.tv_sec = (time_t)(at / 1000);
    reconnect_at.tv_nsec = (long)(at % 1000) * 1000000L;
}

int mqtt_socket(void)
{
    return client ? mosquitto_socket(client) : -1;
}

int mqtt_want_write(void)
{
    return client && mosquitto_socket(client) >= 0 && mosquitto_want_write(client);
}

int mqtt_service(int readable, int writable)
{
    int rc = MOSQ_ERR_SUCCESS;

    if (!client)
        return -1;
    if (reconnect_pending) {
        int64_t left = (int64_t)reconnect_at.tv_sec * 1000 + reconnect_at.tv_nsec / 1000000 - monotonic_ms();
        if (left > 0)
            return (int)left;
        /* The connect itself does not wait: the socket connects in the
         * background and the loop writes the CONNECT once it can. */
        if (mosquitto_reconnect_async(client) != MOSQ_ERR_SUCCESS) {
            connection_lost();
            return MQTT_RECONNECT_DELAY_MS;
        }
        reconnect_pending = 0;
        return 0;
    }
    if (readable)
        rc = mosquitto_loop_read(client, 1);
    if (rc == MOSQ_ERR_SUCCESS && (writable || mosquitto_want_write(client)))
        rc = mosquitto_loop_write(client, 1);
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_loop_misc(client);
    if (rc != MOSQ_ERR_SUCCESS || mosquitto_socket(client) < 0) {
        connection_lost();
        return MQTT_RECONNECT_DELAY_MS;
    }
    /* Keep-alive pings are sent from mqtt_service(); the samples call it far
     * more often than the keep-alive needs. */
    return 1000;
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
        mosquitto_destroy(client);
        client = NULL;
        mosquitto_lib_cleanup();
    }
    free(codes);
    codes = NULL;
}
