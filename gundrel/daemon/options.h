/* Command line of the metering daemon. */
#ifndef GUNDREL_DAEMON_OPTIONS_H
#define GUNDREL_DAEMON_OPTIONS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GUNDREL_NAME "gundrel"
#define GUNDREL_DEFAULT_HOST "127.0.0.1"
#define GUNDREL_DEFAULT_PORT 1883
#define GUNDREL_DEFAULT_LOGLEVEL 6
/* read_options: go on with the start (any other value is an exit status). */
#define GUNDREL_OPTIONS_RUN (-1)

struct gundrel_options {
    char *device;
    int max_speed;
    int log_level;
    int ct_primary;
    int ct_secondary;
    char *prescaler;
    char *host;
    int port;
    unsigned kill : 1;
};

void gundrel_options_init(struct gundrel_options *options);
void gundrel_options_free(struct gundrel_options *options);
/* Parses the command line; prints the usage or the version where the
 * command line asks for it and returns the exit status, otherwise
 * GUNDREL_OPTIONS_RUN. */
int read_options(struct gundrel_options *options, int argc, char **argv);
void gundrel_usage(const char *program);

int gundrel_log_level(const char *name);
/* "P:S", "P" or "P:": 0 with both numbers above 0, -1 otherwise. */
int gundrel_parse_ct_ratio(const char *text, int *primary, int *secondary);

/* A fixed absolute path moved below the folder named by HESK_ROOT (the root
 * is "/" when unset); returns the length that the path needs. */
size_t gundrel_under(const char *absolute, char *out, size_t size);

#ifdef __cplusplus
}
#endif

#endif
