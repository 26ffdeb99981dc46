/*
 * Converts between raw bytes, plain text and hexadecimal text, leaving the hexadecimal work to the
 * shared helpers and turning null or malformed input into an empty buffer or no change.
 */
#include "pavlon/application/securitystore/byte_buffer.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "platform/dorv/json_api/hex.h"

namespace dorv_default_file_security_store {

// The cast matters because std::isxdigit is undefined for negative values other than EOF, which a
// signed char above 0x7f would give.
bool isHexDigit(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

ByteBuffer::ByteBuffer(const std::string& text) : bytes_(text.begin(), text.end()) {}

ByteBuffer::ByteBuffer(const Bytes& bytes) : bytes_(bytes) {}

ByteBuffer::ByteBuffer(const char* text) {
  if (text) bytes_.assign(text, text + std::strlen(text));
}

ByteBuffer::ByteBuffer(const unsigned char* data, std::size_t length) {
  if (data) bytes_.assign(data, data + length);
}

ByteBuffer::ByteBuffer(std::size_t count, unsigned char fill) : bytes_(count, fill) {}

ByteBuffer ByteBuffer::fromHexString(const char* text) {
  if (!text) return {};
  return fromHexString(std::string(text));
}

// "0aFF" gives the two bytes 0x0a and 0xff. Malformed text and empty text both give an empty
// buffer, so a caller that must tell them apart has to check the text itself.
ByteBuffer ByteBuffer::fromHexString(const std::string& text) {
  try {
    return ByteBuffer(dorv_json_api::transformers::detail::hexToBytes(text));
  } catch (const std::invalid_argument&) {
    return {};
  }
}

std::string ByteBuffer::toHexString() const { return dorv_json_api::transformers::detail::bytesToHex(bytes_); }

// Built from the byte range, so zero bytes inside the buffer are kept.
std::string ByteBuffer::toString() const { return std::string(bytes_.begin(), bytes_.end()); }

void ByteBuffer::set(std::size_t index, unsigned char value) {
  if (index < bytes_.size()) bytes_[index] = value;
}

void ByteBuffer::assign(const unsigned char* data, std::size_t length) {
  if (data) bytes_.assign(data, data + length);
}

void ByteBuffer::assign(std::size_t count, unsigned char fill) { bytes_.assign(count, fill); }

}  // namespace dorv_default_file_security_store
