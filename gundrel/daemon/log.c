/* The daemon's log: standard error in the foreground, syslog datagrams below
 * HESK_ROOT in the background (log.h).  The C library's syslog() cannot be
 * used for the latter: it only knows the machine's own /dev/log. */
#define _GNU_SOURCE
#include "gundrel/daemon/log.h"

#include <errno.h>
#include <libdaemon/dlog.h>
#include <limits.h>
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <time.h>
#include <unistd.h>

#include "gundrel/daemon/options.h"

/* Longer lines are cut; none of the daemon's own comes near. */
#define LOG_RECORD_MAX 2048

static struct {
    pthread_mutex_t mutex; /* guards everything below */
    int to_syslog;
    int fd;
    char ident[NAME_MAX + 1];
    char path[sizeof(((struct sockaddr_un *)0)->sun_path)];
} log_state = {.mutex = PTHREAD_MUTEX_INITIALIZER, .fd = -1};

static int log_connect(void)
{
    struct sockaddr_un addr = {.sun_family = AF_UNIX};
    int fd;
    if (!log_state.path[0])
        return -1;
    fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    memcpy(addr.sun_path, log_state.path, sizeof(addr.sun_path));
    if (connect(fd, (struct sockaddr *)&addr, sizeof(addr)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends one record as the C library does: on a failure the socket is opened
 * again and the record sent once more; when that fails too the record is
 * lost and the next one tries again.  A reader whose queue is full only
 * loses the record.  Under log_state.mutex. */
static void log_send(const char *record, size_t size)
{
    for (int attempt = 0; attempt < 2; attempt++) {
        if (log_state.fd < 0)
            log_state.fd = log_connect();
        if (log_state.fd < 0)
            return;
        if (send(log_state.fd, record, size, MSG_NOSIGNAL) >= 0)
            return;
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return;
        close(log_state.fd);
        log_state.fd = -1;
    }
}

void gundrel_logv(int priority, const char *format, va_list args)
{
    char record[LOG_RECORD_MAX];
    char stamp[32];
    struct tm tm;
    time_t now;
    int saved_errno = errno;
    int n, m;

    pthread_mutex_lock(&log_state.mutex);
    if (!log_state.to_syslog) {
        pthread_mutex_unlock(&log_state.mutex);
        daemon_logv(priority, format, args);
        errno = saved_errno;
        return;
    }
    /* Filtered before formatting: the per-sample debug dump costs nothing
     * below the debug level. */
    if (!(LOG_MASK(LOG_PRI(priority)) & setlogmask(0)))
        goto done;
    now = time(NULL);
    localtime_r(&now, &tm);
    strftime(stamp, sizeof(stamp), "%b %e %H:%M:%S", &tm);
    n = snprintf(record, sizeof(record), "<%d>%s %s[%d]: ", LOG_DAEMON | LOG_PRI(priority), stamp, log_state.ident,
                 (int)getpid());
    if (n < 0 || (size_t)n >= sizeof(record))
        goto done;
    m = vsnprintf(record + n, sizeof(record) - (size_t)n, format, args);
    if (m < 0)
        goto done;
    if ((size_t)m >= sizeof(record) - (size_t)n)
        m = (int)(sizeof(record) - (size_t)n - 1);
    log_send(record, (size_t)n + (size_t)m);
done:
    pthread_mutex_unlock(&log_state.mutex);
    errno = saved_errno;
}

void gundrel_log(int priority, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    gundrel_logv(priority, format, args);
    va_end(args);
}

void gundrel_log_to_syslog(const char *ident)
{
    pthread_mutex_lock(&log_state.mutex);
    snprintf(log_state.ident, sizeof(log_state.ident), "%s", ident ? ident : "UNKNOWN");
    /* A path that does not fit leaves it empty: no record is sent then. */
    if (gundrel_under(GUNDREL_SYSLOG_SOCKET, log_state.path, sizeof(log_state.path)) >= sizeof(log_state.path))
        log_state.path[0] = '\0';
    /* The daemon library's own few messages go to syslog() and so to the
     * machine's /dev/log: below another root they are left out. */
    if (strcmp(log_state.path, GUNDREL_SYSLOG_SOCKET) != 0)
        daemon_log_use = (enum daemon_log_flags)(daemon_log_use & ~DAEMON_LOG_SYSLOG);
    tzset();
    log_state.to_syslog = 1;
    pthread_mutex_unlock(&log_state.mutex);
}

int gundrel_log_fd(void)
{
    int fd;
    pthread_mutex_lock(&log_state.mutex);
    fd = log_state.fd;
    pthread_mutex_unlock(&log_state.mutex);
    return fd;
}
