/* The meter's messages over MQTT: the retained configuration record on every
 * connect, the chip values and the data record after every sample. */
#ifndef GUNDREL_MQTT_MQTT_H
#define GUNDREL_MQTT_MQTT_H

#include "gundrel/chip/chip.h"

#ifdef __cplusplus
extern "C" {
#endif

#define METER_CLIENT_ID "Teridian-Service"
#define METER_TOPIC_CONFIG "gdr/local/config/smart-meter"
#define METER_TOPIC_VALUES "gdr/local/values/smart-meter"
#define METER_TOPIC_TERIDIAN "teridian-service/teridianvalues"
#define METER_KEEPALIVE_S 20

int mqtt_start(const struct chip_ctx *ctx, const char *host, int port, int sample_interval_ms, int ct_primary,
               int ct_secondary);
void publish_config(void);
int mqtt_handler_2(const struct chip_ctx *ctx, int time_invalid);
/* The client's socket for the caller's poll (-1 while not connected), and
 * whether it has output waiting (poll for POLLOUT as well). */
int mqtt_socket(void);
int mqtt_want_write(void);
/* Reads, writes and keeps the connection alive or reconnects it; returns the
 * longest time in ms before it wants to be called again. */
int mqtt_service(int readable, int writable);
void mqtt_stop(void);

#ifdef __cplusplus
}
#endif

#endif
