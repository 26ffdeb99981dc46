/* gundrel: reads the metering chip over SPI at the chip's sample interval
 * and publishes every sample over MQTT.  Starts as a background daemon with
 * a PID file and reports its start result to the starting process. */
#define _GNU_SOURCE
#include <errno.h>
#include <libdaemon/daemon.h>
#include <limits.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "gundrel/chip/chip.h"
#include "gundrel/daemon/log.h"
#include "gundrel/daemon/options.h"
#include "gundrel/daemon/schedule.h"
#include "gundrel/mqtt/mqtt.h"

/* Runs as two processes joined by a result pipe. The starter reads the options, looks for a
   running daemon, forks and waits for one number that becomes its exit status. The child sets up
   priority, PID file, signals, chip and MQTT client in that order, reports, and then stays in one
   poll loop that serves signals, the broker's socket and the chip's deadline in a single thread.
   What has been set up is kept in struct gundrel, so that every way out of the child passes
   through one shutdown routine that undoes just that much. */
#define GUNDREL_RT_PRIORITY 10
#define GUNDREL_START_WAIT_S 20
#define GUNDREL_KILL_WAIT_S 5
#define GUNDREL_FIRST_READ_DELAY_S 2
#define GUNDREL_MIN_INTERVAL_MS 50
#define GUNDREL_MAX_INTERVAL_MS 1000
#define GUNDREL_TIME_INVALID_MARKER "/run/hesk/system/time-invalid"

/* Start results reported to the starting process. */
enum {
    /* The starter returns the number it receives as its exit status, so changing a value changes
       what scripts see. */
    RESULT_STARTED = 0,
    RESULT_PIDFILE = 1,
    RESULT_SIGNALS = 2,
    RESULT_CHIP = 6,
    RESULT_INTERVAL = 7,
    RESULT_MQTT = 8,
    RESULT_PRIORITY = 10,
};

/* The flags below start at 0 and are set as start-up proceeds; shutdown_daemon_reporting reads
   them to decide what to undo. */
struct gundrel {
    struct gundrel_options options;
    struct chip_ctx chip;
    int chip_opened;
    int mqtt_started;
    int reported;
    int pid_file_created;
    int signals_registered;
};

/* Static because pid_file_proc hands its address to the daemon library, which uses the path after
   the function has returned. */
static char pid_file_path[PATH_MAX];

/* The library's default location for the identity, below the root. */
static const char *pid_file_proc(void)
{
    char absolute[PATH_MAX];
    snprintf(absolute, sizeof(absolute), "/run/%s.pid", daemon_pid_file_ident ? daemon_pid_file_ident : GUNDREL_NAME);
    gundrel_under(absolute, pid_file_path, sizeof(pid_file_path));
    return pid_file_path;
}

/* Chip messages go out at debug level, so under the default level of 6 they are dropped. */
static void chip_log(const char *format, va_list args)
{
    gundrel_logv(LOG_DEBUG, format, args);
}

/* Only the first result counts. Once RESULT_STARTED has gone out, the -1 of a later normal
   shutdown is not sent. */
static void report(struct gundrel *g, int value)
{
    if (g->reported)
        return;
    g->reported = 1;
    daemon_retval_send(value);
}

static int64_t timespec_ns(const struct timespec *ts)
{
    return (int64_t)ts->tv_sec * 1000000000LL + ts->tv_nsec;
}

/* Adds in whole nanoseconds so that tv_nsec stays below one second: 1.995 s plus 10 ms becomes 2 s
   and 5000000 ns. */
static void add_ms(struct timespec *ts, long ms)
{
    int64_t ns = timespec_ns(ts) + (int64_t)ms * 1000000LL;
    ts->tv_sec = (time_t)(ns / 1000000000LL);
    ts->tv_nsec = (long)(ns % 1000000000LL);
}

/* Seconds and nanoseconds are subtracted apart and may differ in sign: a deadline of 5.100 s seen
   at 4.900 s gives 1000 - 800 = 200. A deadline already passed gives 0, since poll() would take a
   negative timeout as no timeout at all. */
static int timeout_ms(const struct timespec *deadline)
{
    struct timespec now;
    int64_t ms;
    clock_gettime(CLOCK_MONOTONIC, &now);
    ms = (int64_t)(deadline->tv_sec - now.tv_sec) * 1000 + (deadline->tv_nsec - now.tv_nsec) / 1000000;
    if (ms < 0)
        return 0;
    return ms > INT_MAX ? INT_MAX : (int)ms;
}

/* Ends the daemon.  A start that failed is reported to the starting process
 * with `result` only once the PID file is gone, so that the starter never
 * sees the file of a daemon that did not start. */
static void shutdown_daemon_reporting(struct gundrel *g, int result)
{
    if (g->chip_opened)
        chip_close(&g->chip);
    if (g->mqtt_started)
        mqtt_stop();
    gundrel_log(LOG_INFO, "Exiting...");
    if (g->signals_registered)
        daemon_signal_done();
    /* The flag keeps a daemon that failed to create the file from removing one that belongs to
       another instance. */
    if (g->pid_file_created)
        daemon_pid_file_remove();
    report(g, result);
    gundrel_options_free(&g->options);
    /* The status is 0 even after a failed start; the starter learns of the failure through
       report() instead. */
    exit(0);
}

static void shutdown_daemon(struct gundrel *g)
{
    shutdown_daemon_reporting(g, -1);
}

/* Returns 1 when the daemon is to shut down. */
static int handle_signal(void)
{
    int sig = daemon_signal_next();
    if (sig <= 0) {
        gundrel_log(LOG_ERR, "daemon_signal_next() failed.");
        return 1;
    }
    switch (sig) {
    case SIGINT:
    case SIGQUIT:
    case SIGTERM:
        gundrel_log(LOG_WARNING, "Got SIGINT, SIGQUIT or SIGTERM");
        return 1;
    case SIGHUP:
        gundrel_log(LOG_INFO, "Got a HUP");
        break;
    case SIGCHLD:
        /* Several children ending close together can raise a single SIGCHLD, so all that have
           ended are collected here. */
        while (waitpid(-1, NULL, WNOHANG) > 0) {
        }
        break;
    default:
        break;
    }
    return 0;
}

static void sample_loop(struct gundrel *g, struct timespec deadline, int interval_ms, int time_invalid)
{
    /* The signals, and the MQTT client's socket while it has one. */
    struct pollfd pfd[2] = {{.fd = daemon_signal_fd(), .events = POLLIN}, {.fd = -1}};
    struct sample_schedule schedule;
    /* Zero makes the first poll() return at once, so mqtt_service() runs before any waiting. */
    int mqtt_wait_ms = 0;

    schedule_init(&schedule, interval_ms);
    for (;;) {
        int wait_ms = timeout_ms(&deadline);
        if (mqtt_wait_ms < wait_ms)
            wait_ms = mqtt_wait_ms;
        /* Asked for again on each pass because a reconnect changes the descriptor; poll() skips
           the entry while it is -1. */
        pfd[1].fd = mqtt_socket();
        pfd[1].events = (short)(POLLIN | (mqtt_want_write() ? POLLOUT : 0));
        pfd[1].revents = 0;
        int r = poll(pfd, 2, wait_ms);
        if (r < 0) {
            if (errno != EINTR)
                gundrel_log(LOG_ERR, "poll(): %s", strerror(errno));
            /* Nothing is lost by starting over: the deadline is an absolute time and the wait is
               computed afresh. */
            continue;
        }
        /* Signals go first, so a stop request is acted on before any further MQTT or chip work. */
        if (pfd[0].revents) {
            if (handle_signal())
                return;
            continue;
        }
        /* Errors and hang-ups are passed on as readable, so that the client's read meets the
           failure and a reconnect gets scheduled. */
        mqtt_wait_ms = mqtt_service(pfd[1].revents & (POLLIN | POLLERR | POLLHUP), pfd[1].revents & POLLOUT);
        /* Without a client the service returns -1, which would win the comparison above and let
           poll() block past the sample deadline. */
        if (mqtt_wait_ms < 0)
            mqtt_wait_ms = 1000;
        /* The wake-up may have been for the broker alone; the chip is read only once its own
           deadline has come. */
        if (timeout_ms(&deadline) > 0)
            continue;

        r = chip_refresh(&g->chip);
        if (r < 0)
            gundrel_log(LOG_ERR, "Refreshing data failed: %s", strerror(errno));
        /* Moved on after failures too, otherwise the deadline would stay in the past and the loop
           would spin. With a 200 ms interval the step is 10 after an error or an early read, 190
           after a plain success, and 199 once tracking. */
        add_ms(&deadline, schedule_advance(&schedule, r));
        if (r <= 0)
            continue;
        mqtt_handler_2(&g->chip, time_invalid);
        chip_dump(&g->chip, 1);
    }
}

static void run_daemon(struct gundrel *g)
{
    struct sched_param param = {.sched_priority = GUNDREL_RT_PRIORITY};
    struct timespec deadline;
    char marker[PATH_MAX];
    int interval, r, time_invalid;

    if (sched_setscheduler(0, SCHED_RR, &param) < 0) {
        gundrel_log(LOG_ERR, "Failed to set realtime priority: %s", strerror(errno));
        /* The -1 sent from here looks to the starter like a failed wait, so it exits with 255. */
        shutdown_daemon(g);
    }
    /* The log's socket, when a line has opened it already, stays. */
    if (daemon_close_all(gundrel_log_fd(), -1) < 0) {
        gundrel_log(LOG_ERR, "Failed to close all file descriptors: %s", strerror(errno));
        shutdown_daemon(g);
    }
    if (daemon_pid_file_create() < 0) {
        gundrel_log(LOG_ERR, "Could not create PID file: %s", strerror(errno));
        shutdown_daemon_reporting(g, RESULT_PIDFILE);
    }
    g->pid_file_created = 1;
    /* Must follow the closing of descriptors above, which would also close the one that
       sample_loop() polls for signals. The same holds for the chip and the MQTT client further
       down. */
    if (daemon_signal_init(SIGINT, SIGTERM, SIGQUIT, SIGHUP, SIGCHLD, 0) < 0) {
        gundrel_log(LOG_ERR, "Could not register signal handlers: %s", strerror(errno));
        shutdown_daemon_reporting(g, RESULT_SIGNALS);
    }
    g->signals_registered = 1;
    /* A broker that goes away must not end the daemon while the network
     * thread writes to its socket. */
    signal(SIGPIPE, SIG_IGN);
    daemon_set_verbosity(g->options.log_level);
    /* The level is the highest one written to the system log as well (the
     * log passes what this mask lets through): the per-sample debug dump
     * would otherwise be formatted and sent (or, with no syslog socket, a
     * connection tried) for every sample. */
    setlogmask(LOG_UPTO(g->options.log_level));

    chip_init(&g->chip, g->options.device, g->options.max_speed);
    chip_set_log_callback(&g->chip, chip_log);
    /* The options start with both numbers at 0 and the parser writes both or neither, so this is
       skipped unless -R was given. */
    if (g->options.ct_primary > 0 && g->options.ct_secondary > 0)
        chip_set_ct_ratio(&g->chip, g->options.ct_primary, g->options.ct_secondary);
    if (g->options.prescaler)
        chip_set_prescalers(&g->chip, g->options.prescaler);

    /* Cleared so that the EAGAIN test below cannot pick up a value left by an earlier call. */
    errno = 0;
    r = chip_open(&g->chip);
    /* Set before the result is looked at, so chip_close() also runs after an open that failed
       partway. */
    g->chip_opened = 1;
    if (r != 0) {
        if (r < 0 && errno == EAGAIN)
            gundrel_log(LOG_ERR, "SPI interface is in use by another process.");
        else if (r < 0)
            gundrel_log(LOG_ERR, "Could not open spi device: %s", strerror(errno));
        else if (r == CHIP_COMMAND_FAILED)
            gundrel_log(LOG_ERR, "Firmware is incompatible");
        else if (r == CHIP_COMMAND_TIMEOUT)
            gundrel_log(LOG_ERR, "SPI command timed out");
        else
            gundrel_log(LOG_ERR, "Cannot connect meter: SFM is active");
        shutdown_daemon_reporting(g, RESULT_CHIP);
    }

    interval = chip_sample_interval(&g->chip);
    if (interval < 0) {
        gundrel_log(LOG_ERR, "Failed to query sample interval from firmware");
        shutdown_daemon_reporting(g, RESULT_INTERVAL);
    }
    /* Both limits are allowed: 50 and 1000 pass, 49 and 1001 end the start. */
    if (interval < GUNDREL_MIN_INTERVAL_MS || interval > GUNDREL_MAX_INTERVAL_MS) {
        gundrel_log(LOG_ERR, "Sample interval %dms outside of supported range", interval);
        shutdown_daemon_reporting(g, RESULT_INTERVAL);
    }
    gundrel_log(LOG_INFO, "Found a Teridian firmware with sample interval %dms", interval);

    errno = 0;
    /* Without -R the ratio is handed over as 1:1 rather than 0:0. */
    if (mqtt_start(&g->chip, g->options.host, g->options.port, interval,
                   g->options.ct_primary > 0 ? g->options.ct_primary : 1,
                   g->options.ct_secondary > 0 ? g->options.ct_secondary : 1) != 0) {
        gundrel_log(LOG_ERR, "Could not open mqtt client connection: %s", strerror(errno));
        shutdown_daemon_reporting(g, RESULT_MQTT);
    }
    g->mqtt_started = 1;

    /* The first read is due two seconds from now; until then the loop already serves the MQTT
       socket, which lets the connection complete and the configuration go out. */
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += GUNDREL_FIRST_READ_DELAY_S;

    /* A return of -1 from nice() can also be a valid new nice value, so only errno tells a
       failure. */
    errno = 0;
    if (nice(-10) == -1 && errno != 0) {
        gundrel_log(LOG_ERR, "Cannot increase process priority");
        shutdown_daemon_reporting(g, RESULT_PRIORITY);
    }

    /* Releases the waiting starter. Anything that can still refuse the start has to come before
       this line. */
    report(g, RESULT_STARTED);
    gundrel_log(LOG_INFO, "Sucessfully started");

    gundrel_under(GUNDREL_TIME_INVALID_MARKER, marker, sizeof(marker));
    /* Looked up once: a marker that appears or vanishes later does not change the flag handed to
       the publisher. */
    time_invalid = access(marker, F_OK) == 0;
    sample_loop(g, deadline, interval, time_invalid);
    shutdown_daemon(g);
}

/* With HESK_ROOT=test and a working directory of /tmp the variable becomes /tmp/test. Has to run
   before the option defaults, which already build the device path from it. */
static void absolute_root(void)
{
    const char *root = getenv("HESK_ROOT");
    char cwd[PATH_MAX];
    char absolute[2 * PATH_MAX + 2];
    if (!root || !*root || root[0] == '/' || !getcwd(cwd, sizeof(cwd)))
        return;
    snprintf(absolute, sizeof(absolute), "%s/%s", cwd, root);
    setenv("HESK_ROOT", absolute, 1);
}

int main(int argc, char **argv)
{
    /* Static storage starts zeroed, which the flags rely on. */
    static struct gundrel g;
    pid_t pid;
    int r;

    /* The daemon works from "/": a relative root must not change meaning. */
    absolute_root();
    gundrel_options_init(&g.options);
    r = read_options(&g.options, argc, argv);
    if (r != GUNDREL_OPTIONS_RUN) {
        gundrel_options_free(&g.options);
        return r;
    }

    /* Ignored and blocked signals are inherited from the launching process and could keep the
       daemon from seeing its stop signals. */
    if (daemon_reset_sigs(-1) < 0) {
        gundrel_log(LOG_ERR, "Failed to reset all signal handlers: %s", strerror(errno));
        return 1;
    }
    if (daemon_unblock_sigs(-1) < 0) {
        gundrel_log(LOG_ERR, "Failed to unblock all signals: %s", strerror(errno));
        return 1;
    }

    /* Set before the first PID file call, because pid_file_proc() builds the file name from this
       identity. A -k run therefore finds the daemon only under the same program name and root. */
    daemon_pid_file_ident = daemon_log_ident = daemon_ident_from_argv0(argv[0]);
    daemon_pid_file_proc = pid_file_proc;

    if (g.options.kill) {
        /* SIGINT is one of the signals on which handle_signal() ends the loop. */
        if (daemon_pid_file_kill_wait(SIGINT, GUNDREL_KILL_WAIT_S) < 0) {
            gundrel_log(LOG_WARNING, "Failed to kill daemon");
            return 1;
        }
        return 0;
    }

    pid = daemon_pid_file_is_running();
    if (pid >= 0) {
        gundrel_log(LOG_ERR, "Daemon already running on PID file %u", (unsigned)pid);
        return 1;
    }

    /* The pipe has to exist before the fork for both processes to share it. */
    if (daemon_retval_init() < 0)
        return 1;
    pid = daemon_fork();
    if (pid < 0) {
        daemon_retval_done();
        return 1;
    }
    if (pid > 0) {
        /* A daemon that refuses the sample interval sends 7, for example, and the starter logs it
           and exits with 7. */
        r = daemon_retval_wait(GUNDREL_START_WAIT_S);
        if (r < 0) {
            gundrel_log(LOG_ERR, "Could not receive return value from daemon process.");
            return 255;
        }
        if (r != 0)
            gundrel_log(LOG_ERR, "Daemon returned %i as return value.", r);
        return r;
    }

    /* In the background: the log goes to the syslog socket below the root. */
    gundrel_log_to_syslog(daemon_log_ident);
    run_daemon(&g);
    return 0;
}
