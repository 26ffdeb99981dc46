// SPI transport and command protocol against the simulated chip.
#include <cerrno>
#include <chrono>
#include <cstring>

#include "gundrel/tests/chip_fixture.h"

namespace gundrel_test {
namespace {

using hesk::meterchip::Faults;
using Clock = std::chrono::steady_clock;

// Keeps one chip descriptor per test and closes it whatever way the test ends. The simulated chip
// model_ supplies the faults and counts what reached it.
class SpiTest : public ChipFixture {
 protected:
  // Overwrites fd_, so a test that opens again has to close the old descriptor first or it is
  // lost, together with its lock.
  int Open(int speed = 0) {
    fd_ = chip_spi_open(node_.c_str(), speed, 0);
    return fd_;
  }
  // Closes before the base fixture is taken down. fd_ is still -1 here when a test opened nothing.
  void TearDown() override {
    chip_spi_close(fd_);
    ChipFixture::TearDown();
  }
  int fd_ = -1;
};

TEST_F(SpiTest, OpenSetsModeBitsAndClampedSpeed) {
  struct Case {
    int requested;
    uint32_t used;
  };
  // Zero and negative requests mean the 2 MHz ceiling, higher ones are cut to it, and lower ones
  // are used as they are, down to 1 Hz.
  for (const Case& c : {Case{0, 2000000}, Case{-1, 2000000}, Case{3000000, 2000000}, Case{2000000, 2000000},
                        Case{1, 1}, Case{500000, 500000}}) {
    SCOPED_TRACE(c.requested);
    ASSERT_GE(Open(c.requested), 0);
    EXPECT_EQ(model_.speed_hz(), c.used);
    EXPECT_EQ(model_.mode(), 0);
    EXPECT_EQ(model_.bits_per_word(), 8);
    // The lock would make the next round's open fail if this descriptor stayed open.
    chip_spi_close(fd_);
    fd_ = -1;
  }
}

TEST_F(SpiTest, SecondOpenFailsAtOnceWhileTheFirstHoldsTheLock) {
  ASSERT_GE(Open(), 0);
  const auto start = Clock::now();
  errno = 0;
  // Both opens come from one process, so the lock must belong to the open descriptor; a
  // per-process fcntl record lock would let the second one through.
  EXPECT_LT(chip_spi_open(node_.c_str(), 0, 0), 0);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
  // The first holder keeps its lock: a further try fails as well.
  EXPECT_LT(chip_spi_open(node_.c_str(), 0, 0), 0);
  chip_spi_close(fd_);
  // Keeps TearDown from closing the same number twice, should the open below fail.
  fd_ = -1;
  // Once released, the node can be opened again.
  EXPECT_GE(Open(), 0);
}

TEST_F(SpiTest, OpenOfAMissingNodeFails) {
  errno = 0;
  EXPECT_LT(chip_spi_open((dir_.str() + "/nothing").c_str(), 0, 0), 0);
  EXPECT_EQ(errno, ENOENT);
}

TEST_F(SpiTest, ReadsAndWritesConsecutiveAddresses) {
  ASSERT_GE(Open(), 0);
  const uint8_t data[] = {0xDE, 0xAD, 0xBE, 0xEF};
  // Starts at a value other than 0, so that the 0 checked below must have been written by the
  // call.
  uint8_t status = 0xAA;
  ASSERT_EQ(chip_write(fd_, 0x3000, data, sizeof(data), &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(model_.Byte(0x3000), 0xDE);
  EXPECT_EQ(model_.Byte(0x3003), 0xEF);

  uint8_t back[4] = {};
  ASSERT_EQ(chip_read(fd_, 0x3001, back, 3, nullptr), 0);
  EXPECT_EQ(back[0], 0xAD);
  EXPECT_EQ(back[2], 0xEF);

  uint8_t one = 0;
  ASSERT_EQ(chip_write_byte(fd_, 0x3010, 0x5A, nullptr), 0);
  ASSERT_EQ(chip_read_byte(fd_, 0x3010, &one, nullptr), 0);
  EXPECT_EQ(one, 0x5A);
}

TEST_F(SpiTest, UpdateBitsSetsValueBitsOutsideTheMaskToo) {
  ASSERT_GE(Open(), 0);
  model_.SetByte(0x3020, 0xFF);
  // The result is (old & ~mask) | value: (0xFF & 0x07) | 0x01 = 0x07. The value is not masked, so
  // a caller has to keep its bits inside the mask itself; the second case sets 0xF0 with mask
  // 0x0F.
  ASSERT_EQ(chip_update_bits(fd_, 0x3020, 0xF8, 0x01), 0);
  EXPECT_EQ(model_.Byte(0x3020), 0x07);
  model_.SetByte(0x3021, 0x00);
  ASSERT_EQ(chip_update_bits(fd_, 0x3021, 0x0F, 0xF0), 0);
  EXPECT_EQ(model_.Byte(0x3021), 0xF0);
}

TEST_F(SpiTest, FailedTransfersHandTheSystemErrorUp) {
  ASSERT_GE(Open(), 0);
  model_.SetFaults(Faults{.transfer_error = true});
  uint8_t v = 0;
  errno = 0;
  EXPECT_LT(chip_read_byte(fd_, 0x0000, &v, nullptr), 0);
  EXPECT_EQ(errno, EIO);
  int status = 0;
  // A broken transfer gives a negative result, apart from the codes for a command that the chip
  // failed or that timed out.
  EXPECT_LT(chip_command(fd_, SPI_CMD_UPDATE_IDATA, &status, nullptr, nullptr), 0);
  EXPECT_EQ(chip_update_bits(fd_, 0x3000, 0xFF, 0), -1);
}

TEST_F(SpiTest, CommandTakenAndCompletedAtOnceNeedsNoExtraExchange) {
  ASSERT_GE(Open(), 0);
  int status = -1, exchanges = -1;
  uint32_t result = 0;
  EXPECT_EQ(chip_command(fd_, SPI_CMD_GET_IDATA_ADDR, &status, &result, &exchanges), 0);
  EXPECT_EQ(status, 0);
  // The count covers repeats alone: the first write and the first look at the chip are not in it.
  EXPECT_EQ(exchanges, 0);
  EXPECT_EQ(result, hesk::meterchip::kIdataAddress);
  EXPECT_EQ(model_.command_writes(), 1);
}

TEST_F(SpiTest, CommandCountsExtraExchanges) {
  struct Case {
    const char* name;
    Faults faults;
    int exchanges;
    int writes;
  };
  // Exchanges are take_after + busy_reads, and writes are take_after + 1: with 1 and 2 that makes
  // 3 exchanges and 2 writes. Once taken, a command is polled and not written again.
  const Case cases[] = {
      {"taken at the third write", Faults{.take_after = 2}, 2, 3},
      {"completes after three reads", Faults{.busy_reads = 3}, 3, 1},
      {"both", Faults{.take_after = 1, .busy_reads = 2}, 3, 2},
  };
  ASSERT_GE(Open(), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model_.SetFaults(c.faults);
    // The model's counter runs on across the cases, so each one is measured as a difference.
    const int before = model_.command_writes();
    int status = -1, exchanges = -1;
    EXPECT_EQ(chip_command(fd_, SPI_CMD_UPDATE_IDATA, &status, nullptr, &exchanges), 0);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(exchanges, c.exchanges);
    EXPECT_EQ(model_.command_writes() - before, c.writes);
  }
}

TEST_F(SpiTest, CommandReportedFailedReturnsTwoWithStatus255) {
  ASSERT_GE(Open(), 0);
  model_.SetFaults(Faults{.command_fails = true});
  int status = 0;
  uint32_t result = 0xCAFE;
  EXPECT_EQ(chip_command(fd_, SPI_CMD_GET_RDATA_ADDR, &status, &result, nullptr), CHIP_COMMAND_FAILED);
  EXPECT_EQ(status, 255);
  // A failed command leaves the caller's result untouched; status 255 sets it apart from the 254
  // of a timeout.
  EXPECT_EQ(result, 0xCAFEu);
}

TEST_F(SpiTest, CommandNeverTakenTimesOutAfterAbout100msAndIsWrittenAgainEachTime) {
  ASSERT_GE(Open(), 0);
  model_.SetFaults(Faults{.never_take = true});
  int status = 0;
  const auto start = Clock::now();
  EXPECT_EQ(chip_command(fd_, SPI_CMD_UPDATE_IDATA, &status, nullptr, nullptr), CHIP_COMMAND_TIMEOUT);
  const auto took = Clock::now() - start;
  EXPECT_EQ(status, 254);
  EXPECT_GE(took, std::chrono::milliseconds(100));
  EXPECT_LT(took, std::chrono::milliseconds(400));
  // Written again with every attempt, about once a millisecond.
  EXPECT_GT(model_.command_writes(), 20);
  EXPECT_EQ(model_.commands_taken(SPI_CMD_UPDATE_IDATA), 0);
}

TEST_F(SpiTest, CommandTakenButNeverCompletedTimesOutAfterAboutOneSecond) {
  ASSERT_GE(Open(), 0);
  model_.SetFaults(Faults{.never_complete = true});
  int status = 0;
  const auto start = Clock::now();
  EXPECT_EQ(chip_command(fd_, SPI_CMD_UPDATE_IDATA, &status, nullptr, nullptr), CHIP_COMMAND_TIMEOUT);
  const auto took = Clock::now() - start;
  EXPECT_EQ(status, 254);
  EXPECT_GE(took, std::chrono::milliseconds(1000));
  EXPECT_LT(took, std::chrono::milliseconds(1500));
  // Waiting for completion has its own limit of about a second, ten times that for being taken,
  // and a single write shows that the command is not started twice.
  EXPECT_EQ(model_.command_writes(), 1);
}

TEST_F(SpiTest, FlashTransfersFollowTheStatusByte) {
  ASSERT_GE(Open(), 0);
  uint8_t buffer[2] = {};
  errno = 0;
  // The transfer itself works, but the status byte does not report flash mode, so the call fails
  // and sets EIO itself.
  EXPECT_EQ(chip_read_flash(fd_, 0x0000, buffer, sizeof(buffer)), -1);
  EXPECT_EQ(errno, EIO);
  model_.SetFaults(Faults{.flash_mode = true});
  EXPECT_EQ(chip_read_flash(fd_, 0x0000, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(chip_write_flash(fd_, 0x3000, buffer, sizeof(buffer)), 0);
  EXPECT_EQ(chip_sfm_ready(fd_), 1);
}

TEST(SpiStatusText, ListsTheSetBitsInOrderAsFarAsTheyFit) {
  char text[64] = "";
  chip_status_text(0x83, text, sizeof(text));
  EXPECT_STREQ(text, "FLASH MODE READY, FLASH MODE ACTIVE, NOT READY");
  char small[20] = "";
  chip_status_text(0x83, small, sizeof(small));
  // The first name takes 17 bytes with its terminator; adding the second would need 36, so it is
  // left out whole instead of being cut in the middle.
  EXPECT_STREQ(small, "FLASH MODE READY");
  char none[8] = "";
  chip_status_text(0x1C, none, sizeof(none));
  EXPECT_STREQ(none, "");
}

}  // namespace
}  // namespace gundrel_test
