#pragma once
// Data-record batches (GDRs) for the readers that take one every sample: the
// charging control reads the meter's record ten times a second, and
// protobuf's own map of the meter's 59 values costs more than everything
// else a record needs.  DataRecordsReader decodes a batch in one pass into
// containers it keeps from one record to the next, so a steady stream of
// records allocates nothing.
//
// It refuses what DecodeInto refuses: the wire check's rules and the protobuf
// runtime's (strings must be UTF-8), and a refused batch is refused whole.
// Repeated fields are read as the runtime reads them: the last scalar wins,
// embedded messages merge, and a map key sent twice keeps its last entry.
// Unknown fields are checked and skipped.
//
// DataRecordsWriter writes batches from the same form, for the programs that
// publish a record every sample: no protobuf message in between (walking
// protobuf's map of 59 values costs more than encoding them) and a buffer
// kept from one batch to the next.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/error/error.h"
#include "foundation/gdr/gdr.h"

namespace hesk::gdr {

// A record's values: one entry per OBIS key.
class ValueTable {
 public:
  using Entry = std::pair<ObisKey, std::uint64_t>;

  // The value filed under `key`, or null.
  const std::uint64_t* Find(ObisKey key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = Home(key);; i = (i + 1) & mask) {
      const std::uint32_t s = slots_[i];
      if (s == 0) return nullptr;
      if (entries_[s - 1].first == key) return &entries_[s - 1].second;
    }
  }
  bool Contains(ObisKey key) const { return Find(key) != nullptr; }
  std::size_t Size() const { return size_; }
  // In the order in which their keys first came.
  std::span<const Entry> Entries() const { return {entries_.data(), size_}; }

  // A key set again keeps its place and takes the new value.
  [[gnu::always_inline]] void Set(ObisKey key, std::uint64_t value) {
    if (2 * (size_ + 1) > slots_.size()) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = Home(key);
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      if (entries_[slots_[i] - 1].first == key) {
        entries_[slots_[i] - 1].second = value;
        return;
      }
    }
    entries_[size_] = {key, value};
    slots_[i] = static_cast<std::uint32_t>(++size_);
  }
  // Empties the table and keeps its room.
  void Clear();

 private:
  // Fibonacci hashing: the top bits of the product spread keys that differ
  // only in their middle bytes, as OBIS keys do.
  std::size_t Home(ObisKey key) const { return static_cast<std::size_t>((key * 0x9e3779b97f4a7c15ull) >> shift_); }
  void Grow();

  // Room for half as many entries as there are slots; the first size_ are
  // in use.
  std::vector<Entry> entries_;
  std::size_t size_ = 0;
  // Open addressing over entries_: index + 1, or 0 for a free slot.  A power
  // of two, at least twice as many slots as entries.
  std::vector<std::uint32_t> slots_;
  int shift_ = 64;
};

struct FlexValueEntry {
  std::string key;
  std::int64_t intValue = 0;
  std::string stringValue;
};

// One device's data record.
struct DataRecord {
  std::string key;  // what the batch filed it under
  std::string id;
  ::Status status = ::STATUS_UNKNOWN;  // may be a number without a name
  bool hasTimestamp = false;
  std::int64_t seconds = 0;
  std::int32_t nanos = 0;
  ValueTable values;
  std::vector<FlexValueEntry> flexValues;  // one entry per key

  // Empties the record and keeps the room of its containers.
  void Clear();
};

class DataRecordsReader {
 public:
  // Replaces what the reader holds by the batch in `bytes`.  On failure the
  // reader holds an empty batch; the error says where the bytes went wrong.
  Result<> Decode(std::string_view bytes);

  // The record filed under `key`, or null.  Valid until the next Decode.
  const DataRecord* Find(std::string_view key) const;
  std::span<const DataRecord> Records() const { return {records_.data(), used_}; }
  const std::string& ConfigUuid() const { return configUuid_; }

  // The batch as protobuf's message, for a reader that needs one.
  void CopyTo(::GDRs& batch) const;

 private:
  class Parser;

  // Records past used_ are kept for their room.
  std::vector<DataRecord> records_;
  std::size_t used_ = 0;
  std::string configUuid_;
};

class DataRecordsWriter {
 public:
  // The bytes of a batch holding `records`, each filed under its `key`, and
  // `configUuid`: what protobuf's serializer writes for that batch, with the
  // records, values and flexible values in the order given (protobuf writes
  // map entries in an order of its own, which no reader depends on).  Valid
  // until the next Encode.
  std::string_view Encode(std::span<const DataRecord> records, std::string_view configUuid = {});

 private:
  std::string buffer_;  // kept at its largest size
};

}  // namespace hesk::gdr
