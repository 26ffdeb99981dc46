/* SPI transport of the metering chip: the spidev node, the register frame
 * format and the firmware's command protocol (command register 0x0808,
 * result register 0x0812). */
#ifndef GUNDREL_CHIP_SPI_H
#define GUNDREL_CHIP_SPI_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHIP_SPI_DEFAULT_DEVICE "/dev/spidev0.0"
#define CHIP_SPI_MAX_SPEED_HZ 2000000
/* Longest register transfer in one frame (the meter register block is 128). */
#define CHIP_SPI_MAX_TRANSFER 256

/* Status byte that the chip sends after every header. */
#define CHIP_STATUS_FLASH_READY 0x01u
#define CHIP_STATUS_FLASH_ACTIVE 0x02u
#define CHIP_STATUS_CMD_SHIFT 2
#define CHIP_STATUS_CMD_MASK 0x1Cu
#define CHIP_STATUS_NOT_READY 0x80u

#define CHIP_REG_COMMAND 0x0808u
#define CHIP_REG_RESULT 0x0812u

enum chip_spi_command {
    SPI_CMD_GET_IDATA_ADDR = 2,
    SPI_CMD_GET_RDATA_ADDR = 3,
    SPI_CMD_UPDATE_IDATA = 4,
    SPI_CMD_UPDATE_RDATA = 5,
    SPI_CMD_STORE_REGISTERS = 7,
    SPI_CMD_LOAD_REGISTERS = 8,
};

/* Outcomes of chip_command besides 0 and a negative transfer result. */
#define CHIP_COMMAND_FAILED 2
#define CHIP_COMMAND_TIMEOUT 3
/* Command status reported after a time-out. */
#define CHIP_COMMAND_STATUS_TIMEOUT 254
#define CHIP_COMMAND_STATUS_FAILED 255

/* All spidev ioctls of this layer go through one function.  On the device it
 * is the system's ioctl; tests put a simulated chip behind it.  Passing NULL
 * restores the system's ioctl. */
typedef int (*chip_spi_ioctl_fn)(void *user, int fd, unsigned long request, void *arg);
void chip_spi_set_transport(chip_spi_ioctl_fn fn, void *user);

int chip_spi_open(const char *path, int max_speed_hz, int wait);
void chip_spi_close(int fd);

int chip_read_byte(int fd, uint16_t address, uint8_t *value, uint8_t *status);
int chip_read(int fd, uint16_t address, uint8_t *buffer, size_t length, uint8_t *status);
int chip_write_byte(int fd, uint16_t address, uint8_t value, uint8_t *status);
int chip_write(int fd, uint16_t address, const uint8_t *data, size_t length, uint8_t *status);
int chip_update_bits(int fd, uint16_t address, uint8_t mask, uint8_t value);

int chip_read_flash(int fd, uint16_t address, uint8_t *buffer, size_t length);
int chip_write_flash(int fd, uint16_t address, const uint8_t *data, size_t length);

int chip_command(int fd, uint8_t command, int *command_status, uint32_t *result, int *exchanges);

/* Appends the texts of the set status bits; returns the text's new length. */
size_t chip_status_text(uint8_t status, char *text, size_t size);

#ifdef __cplusplus
}
#endif

#endif
