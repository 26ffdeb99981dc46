/* The daemon's log.  Until it goes into the background (and in the process
 * that started it) a line goes to standard error through the daemon library,
 * filtered by its verbosity.  In the background each line is one datagram to
 * the local syslog socket below HESK_ROOT ("/dev/log" on the device), in the
 * form the C library's syslog() writes it: "<PRI>Mmm dd hh:mm:ss ident[pid]:
 * text", daemon facility; the levels that pass are those of setlogmask().
 * The socket is non-blocking: a missing socket or a reader that lags behind
 * costs the line, never the sample loop; the next line connects again.
 * Callable from any thread. */
#ifndef GUNDREL_DAEMON_LOG_H
#define GUNDREL_DAEMON_LOG_H

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The local syslog socket; below HESK_ROOT like every fixed path. */
#define GUNDREL_SYSLOG_SOCKET "/dev/log"

void gundrel_log(int priority, const char *format, ...) __attribute__((format(printf, 2, 3)));
void gundrel_logv(int priority, const char *format, va_list args) __attribute__((format(printf, 2, 0)));

/* From now on lines go to the syslog socket, under `ident` (the program's
 * base name).  Called in the background process, after the fork. */
void gundrel_log_to_syslog(const char *ident);

/* The socket's descriptor while one is open, else -1: the descriptor that
 * closing every other one must keep. */
int gundrel_log_fd(void);

#ifdef __cplusplus
}
#endif

#endif
