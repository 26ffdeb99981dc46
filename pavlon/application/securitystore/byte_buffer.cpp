#include "pavlon/application/securitystore/byte_buffer.h"

#include <cstring>

namespace dorv_default_file_security_store {
namespace {

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

bool isHexDigit(char c) { return nibble(c) >= 0; }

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

ByteBuffer ByteBuffer::fromHexString(const std::string& text) {
  if (text.size() < 2 || text.size() % 2 != 0) return {};
  ByteBuffer result(text.size() / 2, 0);
  for (std::size_t i = 0; i < result.size(); ++i) {
    int high = nibble(text[2 * i]);
    int low = nibble(text[2 * i + 1]);
    if (high < 0 || low < 0) return {};
    result.bytes_[i] = static_cast<unsigned char>(high << 4 | low);
  }
  return result;
}

std::string ByteBuffer::toHexString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes_.size() * 2);
  for (unsigned char b : bytes_) {
    text.push_back(kDigits[b >> 4]);
    text.push_back(kDigits[b & 0x0f]);
  }
  return text;
}

std::string ByteBuffer::toString() const { return std::string(bytes_.begin(), bytes_.end()); }

void ByteBuffer::set(std::size_t index, unsigned char value) {
  if (index < bytes_.size()) bytes_[index] = value;
}

void ByteBuffer::assign(const unsigned char* data, std::size_t length) {
  if (data) bytes_.assign(data, data + length);
}

void ByteBuffer::assign(std::size_t count, unsigned char fill) { bytes_.assign(count, fill); }

}  // namespace dorv_default_file_security_store
