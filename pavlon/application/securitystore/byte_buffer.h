#pragma once
// A list of bytes, and its hexadecimal text: two lower-case digits a byte,
// high nibble first, no prefix and no separators.  The trust store keeps
// certificates in this form.
#include <cstddef>
#include <string>
#include <vector>

namespace dorv_default_file_security_store {

// 0-9, A-F and a-f; nothing else.
bool isHexDigit(char c);

class ByteBuffer {
 public:
  using Bytes = std::vector<unsigned char>;

  ByteBuffer() = default;
  explicit ByteBuffer(const std::string& text);          // one byte per character
  explicit ByteBuffer(const Bytes& bytes);
  explicit ByteBuffer(const char* text);                 // up to the terminating zero; null: empty
  ByteBuffer(const unsigned char* data, std::size_t length);  // null data: empty
  ByteBuffer(std::size_t count, unsigned char fill);

  // The bytes of whole, well-formed hexadecimal text (either case); anything
  // else (null, odd length, a character that is no digit) gives the empty buffer.
  static ByteBuffer fromHexString(const char* text);
  static ByteBuffer fromHexString(const std::string& text);
  std::string toHexString() const;
  std::string toString() const;
  Bytes toVector() const { return bytes_; }

  std::size_t size() const { return bytes_.size(); }
  // Null when the buffer is empty.
  const unsigned char* data() const { return bytes_.empty() ? nullptr : bytes_.data(); }
  void clear() { bytes_.clear(); }
  // Replaces one byte; an index at or past the end changes nothing.
  void set(std::size_t index, unsigned char value);
  // Null data leaves the buffer unchanged.
  void assign(const unsigned char* data, std::size_t length);
  void assign(std::size_t count, unsigned char fill);

  bool operator==(const ByteBuffer& other) const { return bytes_ == other.bytes_; }

 private:
  Bytes bytes_;
};

}  // namespace dorv_default_file_security_store
