/* LD_PRELOAD shim: serves the metering chip's spidev node from the simulated
 * chip inside the process.  The node is an ordinary (empty) file at the
 * device path; opening and locking it are the real system calls, so the
 * advisory lock works between processes as on the device.  Only the SPI
 * ioctls on a descriptor of a regular file go to the model; everything else
 * goes to the system's ioctl.  The descriptor last found to be the node is
 * remembered until it is closed, so that a sample's dozen exchanges cost no
 * fstat each: the daemon's idle load is measured with the shim in place. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <linux/spi/spidev.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

int hesk_meterchip_serve(unsigned long request, void *arg);

typedef int (*ioctl_fn)(int, unsigned long, ...);
typedef int (*close_fn)(int);

static atomic_int node_fd = -1;

int ioctl(int fd, unsigned long request, ...)
{
    static ioctl_fn real;
    va_list ap;
    void *arg;
    struct stat st;

    va_start(ap, request);
    arg = va_arg(ap, void *);
    va_end(ap);

    if (_IOC_TYPE(request) == SPI_IOC_MAGIC) {
        if (fd >= 0 && fd == atomic_load(&node_fd))
            return hesk_meterchip_serve(request, arg);
        if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            atomic_store(&node_fd, fd);
            return hesk_meterchip_serve(request, arg);
        }
    }
    if (!real)
        real = (ioctl_fn)dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}

int close(int fd)
{
    static close_fn real;
    int expected = fd;

    atomic_compare_exchange_strong(&node_fd, &expected, -1);
    if (!real)
        real = (close_fn)dlsym(RTLD_NEXT, "close");
    return real(fd);
}
