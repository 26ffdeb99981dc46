/* Command line of the metering daemon. */
#define _GNU_SOURCE
#include "gundrel/daemon/options.h"

#include <errno.h>
#include <getopt.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "gundrel/chip/spi.h"

/* Builds the daemon's settings in two passes: gundrel_options_init() fills in defaults, then
   read_options() overwrites them from the command line. The string settings are heap copies owned
   by the options record until gundrel_options_free(). The path helper that places fixed paths
   below HESK_ROOT is here too, and already shapes the default device. Bad input ends in a usage
   text and status 1, so main() goes no further with it. */
static const struct option long_options[] = {
    {"device", required_argument, NULL, 'd'},
    {"maxspeed", required_argument, NULL, 's'},
    {"loglevel", required_argument, NULL, 'v'},
    {"ct-ratio", required_argument, NULL, 'R'},
    {"prescaler", required_argument, NULL, 'Z'},
    {"mqtt-server", required_argument, NULL, 'i'},
    {"mqtt-port", required_argument, NULL, 'r'},
    {"quit", no_argument, NULL, 'k'},
    {"version", no_argument, NULL, 'V'},
    {"help", no_argument, NULL, 'h'},
    {NULL, 0, NULL, 0},
};

/* Paired with long_options by position, without a terminator of its own: a new option needs its
   text at the same index, and its letter in the getopt string of read_options(). */
static const char *const help_texts[] = {
    "use specified SPI device (default: /dev/spidev0.0)",
    "use specified SPI maximum speed (in Hz; the default is platform dependent)",
    "syslog verbosity (debug, info, notice...)",
    "ratio of the connected CTs (e.g. 200:5)",
    "use prescalers for each phase (e.g. 10:100:10)",
    "mqtt: MQTT Broker adress",
    "mqtt: MQTT Broker port",
    "kill a running daemon",
    "print version and exit",
    "print this usage and exit",
};

/* Trailing slashes of the root are dropped, so "/srv/test/" and "/dev/log" give
   "/srv/test/dev/log", and a root of "/" acts like none. The returned length, 17 here, leaves out
   the terminator, so a result equal to or above `size` means the path was cut. */
size_t gundrel_under(const char *absolute, char *out, size_t size)
{
    const char *root = getenv("HESK_ROOT");
    size_t root_len = root ? strlen(root) : 0;
    while (root_len > 0 && root[root_len - 1] == '/')
        root_len--;
    return (size_t)snprintf(out, size, "%.*s%s%s", (int)root_len, root ? root : "", absolute[0] == '/' ? "" : "/",
                            absolute);
}

void gundrel_options_init(struct gundrel_options *options)
{
    char device[PATH_MAX];
    /* Zero stands for "not given" in the speed, the ratio and the prescaler; run_daemon() tests
       the last two before using them. */
    memset(options, 0, sizeof(*options));
    gundrel_under(CHIP_SPI_DEFAULT_DEVICE, device, sizeof(device));
    /* Copied even though it is a default, because read_options() and gundrel_options_free() pass
       these pointers to free(). */
    options->device = strdup(device);
    options->log_level = GUNDREL_DEFAULT_LOGLEVEL;
    options->host = strdup(GUNDREL_DEFAULT_HOST);
    options->port = GUNDREL_DEFAULT_PORT;
}

void gundrel_options_free(struct gundrel_options *options)
{
    free(options->device);
    free(options->prescaler);
    free(options->host);
    /* Cleared so that a second call has nothing left to free. */
    options->device = options->prescaler = options->host = NULL;
}

void gundrel_usage(const char *program)
{
    fprintf(stderr, "%s (%s) -- Daemon for reading metering data from teridian chip\n\nUsage: %s [<options>]\n\nOptions:\n",
            program, GUNDREL_NAME, program);
    for (size_t i = 0; long_options[i].name; i++)
        fprintf(stderr, "\t-%c, --%-12s\t%s\n", long_options[i].val, long_options[i].name, help_texts[i]);
    fprintf(stderr, "\n");
}

/* Names match exactly, in lower case. 0 means unknown and is also syslog's emergency level, which
   is why the table has no entry for that one. */
int gundrel_log_level(const char *name)
{
    static const struct {
        const char *name;
        int level;
    } levels[] = {
        {"debug", 7}, {"info", 6},  {"notice", 5},   {"warning", 4}, {"err", 3},
        {"error", 3}, {"crit", 2}, {"critical", 2}, {"alert", 1},
    };
    for (size_t i = 0; i < sizeof(levels) / sizeof(levels[0]); i++)
        if (strcmp(name, levels[i].name) == 0)
            return levels[i].level;
    return 0;
}

/* Leaves `end` at the first character after the number so the caller can go on from there; on
   failure `end` is not written. Overflow shows in errno, and text without digits in an end pointer
   that has not moved. */
static int parse_positive(const char *text, const char **end)
{
    char *e;
    long v;
    errno = 0;
    v = strtol(text, &e, 10);
    if (errno || e == text || v <= 0 || v > INT_MAX)
        return -1;
    *end = e;
    return (int)v;
}

/* For "200:5" the first parse stops at the colon and the second starts after it, giving 200 and 5.
   "200" and "200:" keep the secondary at 1, while "200:0" is refused. The outputs are written only
   when the whole call succeeds. */
int gundrel_parse_ct_ratio(const char *text, int *primary, int *secondary)
{
    const char *end;
    int p, s = 1;

    p = parse_positive(text, &end);
    if (p < 0)
        return -1;
    /* Any one separator character, then the secondary. */
    if (end[0] != '\0' && end[1] != '\0') {
        s = parse_positive(end + 1, &end);
        if (s < 0)
            return -1;
    }
    *primary = p;
    *secondary = s;
    return 0;
}

/* The decimal numbers of -s and -r are taken as they come; text that is not
 * a number gives 0. */
static int plain_number(const char *text)
{
    long v = strtol(text, NULL, 10);
    /* strtol() stops at the limits of long, which can be wider than int; the plain cast could then
       turn a huge number into an unrelated one. */
    if (v > INT_MAX)
        return INT_MAX;
    if (v < INT_MIN)
        return INT_MIN;
    return (int)v;
}

/* Options apply in the order given, so a repeated one replaces the earlier value. A return partway
   leaves the record partly changed but still fit for gundrel_options_free(). */
int read_options(struct gundrel_options *options, int argc, char **argv)
{
    int c;

    opterr = 1;
    optind = 0; /* a full restart of getopt, also after an earlier early return */
    while ((c = getopt_long(argc, argv, "d:s:v:R:Z:i:r:kVh", long_options, NULL)) != -1) {
        switch (c) {
        case 'd':
            /* Frees the default or the value of an earlier -d; `optarg` points into the argument
               list, so a copy is kept. */
            free(options->device);
            options->device = strdup(optarg);
            break;
        case 's':
            options->max_speed = plain_number(optarg);
            /* A request for 5000000 Hz becomes 2000000; lower values pass unchanged. */
            if (options->max_speed > CHIP_SPI_MAX_SPEED_HZ)
                options->max_speed = CHIP_SPI_MAX_SPEED_HZ;
            break;
        case 'v':
            /* A name the table lacks would silence the daemon: refused. */
            options->log_level = gundrel_log_level(optarg);
            if (options->log_level == 0) {
                fprintf(stderr, "%s: invalid --loglevel '%s'\n", argv[0], optarg);
                gundrel_usage(argv[0]);
                return 1;
            }
            break;
        case 'R':
            if (gundrel_parse_ct_ratio(optarg, &options->ct_primary, &options->ct_secondary) < 0) {
                gundrel_usage(argv[0]);
                return 1;
            }
            break;
        case 'Z':
            free(options->prescaler);
            options->prescaler = strdup(optarg);
            break;
        case 'i':
            free(options->host);
            options->host = strdup(optarg);
            break;
        case 'r':
            options->port = plain_number(optarg);
            break;
        case 'k':
            /* Only noted here; main() acts on it once the entire command line has been accepted. */
            options->kill = 1;
            break;
        case 'V':
            printf("%s (%s)\n", argv[0], GUNDREL_NAME);
            return 0;
        case 'h':
            gundrel_usage(argv[0]);
            return 0;
        default:
            /* An unknown option or a missing argument is a failed start. */
            gundrel_usage(argv[0]);
            return 1;
        }
    }
    /* GNU getopt moves arguments that are not options to the end, so a stray word is caught
       wherever it stood. */
    if (optind < argc) {
        fprintf(stderr, "%s: unexpected argument '%s'\n", argv[0], argv[optind]);
        gundrel_usage(argv[0]);
        return 1;
    }
    return GUNDREL_OPTIONS_RUN;
}
