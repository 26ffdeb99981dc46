/* SPI transport of the metering chip.  Every access is one spidev message:
 * a three-byte header (address high, address low, direction), then the
 * status byte and the data, all under one chip select. */
#define _GNU_SOURCE
#include "gundrel/chip/spi.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/spi/spidev.h>
#include <string.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

/* Carries register reads, writes and firmware commands to the chip over a locked spidev
   descriptor. chip_spi_open takes the lock and sets up the bus; the byte, bit and flash functions
   all build on chip_read and chip_write, which send a single message each. chip_command adds a
   handshake through the command register, with polling and time limits. Transport failures come
   back as negative values, while a command that fails or times out gives its own codes. */
#define CHIP_DIR_READ 0x80u
#define CHIP_DIR_WRITE 0x00u

/* chip_command allows about 100 ms for a command to be taken and then, counted anew, about 1 s for
   it to finish. */
#define CHIP_TAKE_TIMEOUT_NS (100LL * 1000000LL)
#define CHIP_COMPLETE_TIMEOUT_NS (1000LL * 1000000LL)

/* The transport seam: set once before the chip is opened (tests only). */
static chip_spi_ioctl_fn transport_fn;
static void *transport_user;

/* A null fn brings back the real ioctl. The pointers are plain globals shared by all descriptors,
   without locking. */
void chip_spi_set_transport(chip_spi_ioctl_fn fn, void *user)
{
    transport_fn = fn;
    transport_user = user;
}

static int spi_ioctl(int fd, unsigned long request, void *arg)
{
    if (transport_fn)
        return transport_fn(transport_user, fd, request, arg);
    return ioctl(fd, request, arg);
}

/* The monotonic clock keeps the time limits right when the system time is changed. */
static int64_t monotonic_ns(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (int64_t)ts.tv_sec * 1000000000LL + ts.tv_nsec;
}

static void sleep_1ms(void)
{
    struct timespec ts = {0, 1000000L};
    /* nanosleep writes the remaining time back into ts, so a signal does not shorten the pause. */
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

/* Returns the descriptor, or a negative value with errno from the step that failed. A null path
   selects the default device. */
int chip_spi_open(const char *path, int max_speed_hz, int wait)
{
    int fd, r, saved;
    uint8_t mode = SPI_MODE_0;
    uint8_t bits = 8;
    uint32_t speed;

    if (!path)
        path = CHIP_SPI_DEFAULT_DEVICE;
    fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return fd;

    /* The exclusive lock keeps out other users of the device that also take it. Without wait, a
       lock held elsewhere fails at once instead of blocking. */
    r = flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB));
    if (r < 0) {
        saved = errno;
        close(fd);
        errno = saved;
        return r;
    }

    /* Zero, negative and too high speeds all fall back to the maximum. */
    speed = (max_speed_hz >= 1 && max_speed_hz <= CHIP_SPI_MAX_SPEED_HZ)
                ? (uint32_t)max_speed_hz
                : (uint32_t)CHIP_SPI_MAX_SPEED_HZ;

    r = spi_ioctl(fd, SPI_IOC_WR_MODE, &mode);
    if (r >= 0)
        r = spi_ioctl(fd, SPI_IOC_WR_BITS_PER_WORD, &bits);
    if (r >= 0)
        r = spi_ioctl(fd, SPI_IOC_WR_MAX_SPEED_HZ, &speed);
    if (r < 0) {
        /* Unlocking and closing may change errno, so the cause is kept across them. */
        saved = errno;
        flock(fd, LOCK_UN);
        close(fd);
        errno = saved;
        return r;
    }
    return fd;
}

void chip_spi_close(int fd)
{
    if (fd < 0)
        return;
    flock(fd, LOCK_UN);
    close(fd);
}

/* A read at 0x2107 gives the header 21 07 80. */
static void header(uint8_t hdr[3], uint16_t address, uint8_t direction)
{
    hdr[0] = (uint8_t)(address >> 8);
    hdr[1] = (uint8_t)(address & 0xFFu);
    hdr[2] = direction;
}

/* Receives into a local buffer, so the caller's buffer and status stay untouched on failure.
   Either may be null. */
int chip_read(int fd, uint16_t address, uint8_t *buffer, size_t length, uint8_t *status)
{
    uint8_t hdr[3];
    uint8_t rx[CHIP_SPI_MAX_TRANSFER + 1];
    struct spi_ioc_transfer xfer[2];
    int r;

    if (length > CHIP_SPI_MAX_TRANSFER) {
        errno = EINVAL;
        return -1;
    }
    header(hdr, address, CHIP_DIR_READ);
    memset(rx, 0, sizeof(rx));
    memset(xfer, 0, sizeof(xfer));
    xfer[0].tx_buf = (uintptr_t)hdr;
    xfer[0].len = 3;
    xfer[1].rx_buf = (uintptr_t)rx;
    /* One byte more than asked for, because the status byte arrives ahead of the data. */
    xfer[1].len = (uint32_t)(length + 1);

    r = spi_ioctl(fd, SPI_IOC_MESSAGE(2), xfer);
    if (r < 0)
        return r;
    if (status)
        *status = rx[0];
    if (buffer && length)
        memcpy(buffer, rx + 1, length);
    /* The ioctl returns a byte count on success, which callers must not see, as they test for 0. */
    return 0;
}

int chip_read_byte(int fd, uint16_t address, uint8_t *value, uint8_t *status)
{
    uint8_t v = 0;
    int r = chip_read(fd, address, &v, 1, status);
    if (r == 0 && value)
        *value = v;
    return r;
}

int chip_write(int fd, uint16_t address, const uint8_t *data, size_t length, uint8_t *status)
{
    uint8_t hdr[3];
    uint8_t st = 0;
    struct spi_ioc_transfer xfer[3];
    int r;

    if (length > CHIP_SPI_MAX_TRANSFER) {
        errno = EINVAL;
        return -1;
    }
    header(hdr, address, CHIP_DIR_WRITE);
    memset(xfer, 0, sizeof(xfer));
    xfer[0].tx_buf = (uintptr_t)hdr;
    xfer[0].len = 3;
    /* The chip's status byte is clocked in between header and data, so it needs a segment of its
       own. */
    xfer[1].rx_buf = (uintptr_t)&st;
    xfer[1].len = 1;
    xfer[2].tx_buf = (uintptr_t)data;
    xfer[2].len = (uint32_t)length;

    r = spi_ioctl(fd, SPI_IOC_MESSAGE(3), xfer);
    if (r < 0)
        return r;
    if (status)
        *status = st;
    return 0;
}

int chip_write_byte(int fd, uint16_t address, uint8_t value, uint8_t *status)
{
    return chip_write(fd, address, &value, 1, status);
}

int chip_update_bits(int fd, uint16_t address, uint8_t mask, uint8_t value)
{
    uint8_t v = 0;
    int r = chip_read_byte(fd, address, &v, NULL);
    if (r < 0)
        return r;
    /* value is not masked, so it must have no bits outside mask. With 0xA5 read, mask 0x0F and
       value 0x03 the result is 0xA3. */
    v = (uint8_t)((v & (uint8_t)~mask) | value);
    return chip_write_byte(fd, address, v, NULL);
}

/* In flash mode the status byte tells whether the chip served the frame:
 * "FLASH MODE ACTIVE" must be set, "FLASH MODE READY" ends the attempts. */
static int flash_status(uint8_t status)
{
    if (!(status & CHIP_STATUS_FLASH_ACTIVE)) {
        errno = EIO;
        return -1;
    }
    /* 0 means done, 1 means try again. */
    return (status & CHIP_STATUS_FLASH_READY) ? 0 : 1;
}

/* Repeats the whole read up to three times while the chip is active but not ready, then fails with
   EAGAIN. The buffer is filled by each attempt, so its content counts only when 0 is returned. */
int chip_read_flash(int fd, uint16_t address, uint8_t *buffer, size_t length)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        uint8_t st = 0;
        int r = chip_read(fd, address, buffer, length, &st);
        if (r < 0)
            return r;
        r = flash_status(st);
        if (r <= 0)
            return r;
    }
    errno = EAGAIN;
    return -1;
}

/* Sends the same data again on each attempt, under the same rules as chip_read_flash. */
int chip_write_flash(int fd, uint16_t address, const uint8_t *data, size_t length)
{
    for (int attempt = 0; attempt < 3; attempt++) {
        uint8_t st = 0;
        int r = chip_write(fd, address, data, length, &st);
        if (r < 0)
            return r;
        r = flash_status(st);
        if (r <= 0)
            return r;
    }
    errno = EAGAIN;
    return -1;
}

/* Returns 0 when the command has finished, a negative value on a transport failure, or
   CHIP_COMMAND_FAILED or CHIP_COMMAND_TIMEOUT. command_status follows the last value read, or the
   timeout marker. */
int chip_command(int fd, uint8_t command, int *command_status, uint32_t *result, int *exchanges)
{
    int64_t start = monotonic_ns();
    int64_t last = start;
    int extra = 0;
    uint8_t value = 0;
    uint8_t status = 0;
    int r;

    /* Write the command until the command register has taken it. */
    for (;;) {
        r = chip_write_byte(fd, CHIP_REG_COMMAND, command, NULL);
        if (r < 0)
            return r;
        sleep_1ms();
        r = chip_read_byte(fd, CHIP_REG_COMMAND, &value, &status);
        if (r < 0)
            return r;
        if (command_status)
            *command_status = value;
        if (((status & CHIP_STATUS_CMD_MASK) >> CHIP_STATUS_CMD_SHIFT) == 1)
            break;
        /* last still holds the time from the end of the previous round, so one more attempt is
           made after the limit has passed. */
        if (last - start > CHIP_TAKE_TIMEOUT_NS) {
            if (command_status)
                *command_status = CHIP_COMMAND_STATUS_TIMEOUT;
            return CHIP_COMMAND_TIMEOUT;
        }
        last = monotonic_ns();
        extra++;
    }

    /* Poll the command register until the firmware has finished. */
    start = monotonic_ns();
    last = start;
    /* value comes from the read that saw the command taken; if it is already 0, no polling is
       needed. */
    while (value != 0) {
        if (value == CHIP_COMMAND_STATUS_FAILED)
            return CHIP_COMMAND_FAILED;
        if (last - start > CHIP_COMPLETE_TIMEOUT_NS) {
            if (command_status)
                *command_status = CHIP_COMMAND_STATUS_TIMEOUT;
            return CHIP_COMMAND_TIMEOUT;
        }
        sleep_1ms();
        last = monotonic_ns();
        extra++;
        r = chip_read_byte(fd, CHIP_REG_COMMAND, &value, NULL);
        if (r < 0)
            return r;
        if (command_status)
            *command_status = value;
    }

    /* The result register is read only now, once the command has finished. */
    if (result) {
        uint8_t b[4];
        r = chip_read(fd, CHIP_REG_RESULT, b, sizeof(b), NULL);
        if (r < 0)
            return r;
        *result = ((uint32_t)b[0] << 24) | ((uint32_t)b[1] << 16) | ((uint32_t)b[2] << 8) | b[3];
    }
    /* Counts the repeated rounds of both loops, so 0 means the first exchange was enough. It is
       written only on success. */
    if (exchanges)
        *exchanges = extra;
    return 0;
}

/* Appends to the string already in text, which must therefore be initialized, and returns the new
   length. */
size_t chip_status_text(uint8_t status, char *text, size_t size)
{
    static const struct {
        uint8_t bit;
        const char *name;
    } bits[] = {
        {CHIP_STATUS_FLASH_READY, "FLASH MODE READY"},
        {CHIP_STATUS_FLASH_ACTIVE, "FLASH MODE ACTIVE"},
        {CHIP_STATUS_NOT_READY, "NOT READY"},
    };
    size_t len;

    if (!text || size == 0)
        return 0;
    len = strnlen(text, size - 1);
    text[len] = '\0';
    for (size_t i = 0; i < sizeof(bits) / sizeof(bits[0]); i++) {
        const char *sep = len ? ", " : "";
        size_t need;
        if (!(status & bits[i].bit))
            continue;
        need = strlen(sep) + strlen(bits[i].name);
        /* A name that does not fit whole is left out, but a shorter one after it may still fit.
           With an empty text, size 30 and all three bits set, the first takes 16, the second would
           reach 35 and is skipped, and the third ends at 27. */
        if (len + need >= size)
            continue;
        strcpy(text + len, sep);
        strcpy(text + len + strlen(sep), bits[i].name);
        len += need;
    }
    return len;
}
