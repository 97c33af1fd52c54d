// SpillRecord: one event as the spill keeps it beyond the memory limit, the
// two orders it is sorted in, and the count of heap bytes the spill holds.
// An event's place is its kind and its sequence number: sequence numbers grow
// with the log, so sorting by place gives every kind's list in log order,
// and sorting by kind, session number and place gives each number's history.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "EventLists.h"
#include "SessionKinds.h"

// 20 bytes, all 32-bit words, so that an array of them packs without gaps.
struct SpilledEvent {
  uint32_t sessnum;
  uint32_t time;
  uint32_t duration;  // of a start: NotEnded until its session has ended; of
                      // an end spilled by the pass: the index of its end text
  uint32_t placeLow;  // the place, split in two words (see below)
  uint32_t placeHigh;
};
static_assert(sizeof(SpilledEvent) == 20, "a spilled event costs 20 bytes");

// The place as one number: the kind in the top 3 bits, then the sequence
// number, then 2 bits of work marks (0 whenever a record is written out), then
// the event type in bit 0. Two events never share a sequence number, so the
// marks and the type never decide an order.
inline constexpr unsigned kSeqShift = 3;
inline constexpr uint64_t kMaxSpillSeq = (uint64_t{1} << 58) - 1;

inline uint64_t PlaceOf(const SpilledEvent& e) {
  return uint64_t{e.placeHigh} << 32 | e.placeLow;
}
inline void SetPlace(SpilledEvent& e, uint64_t place) {
  e.placeLow = static_cast<uint32_t>(place);
  e.placeHigh = static_cast<uint32_t>(place >> 32);
}
inline SpilledEvent MakeSpilledEvent(SessionType st, uint64_t seq, EventType type, uint32_t time,
                                     uint32_t sessnum, uint32_t duration) {
  SpilledEvent e{sessnum, time, duration, 0, 0};
  SetPlace(e, uint64_t{Index(st)} << 61 | seq << kSeqShift | static_cast<uint64_t>(type));
  return e;
}
inline SessionType KindOf(const SpilledEvent& e) {
  return static_cast<SessionType>(e.placeHigh >> 29);
}
inline EventType TypeOf(const SpilledEvent& e) { return static_cast<EventType>(e.placeLow & 1); }
inline bool IsStart(const SpilledEvent& e) { return TypeOf(e) == EventType::start; }
// A start whose session has not ended: the only event a later end can pair with.
inline bool IsOpenStart(const SpilledEvent& e) { return IsStart(e) && e.duration == NotEnded; }

// Work marks, used while a sorted buffer is replayed in place.
enum class Mark : uint32_t { none = 0, keep = 1, final = 2, drop = 3 };
inline Mark MarkOf(const SpilledEvent& e) { return static_cast<Mark>((e.placeLow >> 1) & 3); }
inline void SetMark(SpilledEvent& e, Mark mark) {
  e.placeLow = (e.placeLow & ~uint32_t{6}) | static_cast<uint32_t>(mark) << 1;
}

// The export order: kind, then log order.
inline bool ListOrder(const SpilledEvent& a, const SpilledEvent& b) {
  return PlaceOf(a) < PlaceOf(b);
}
// The pairing order: kind, session number, then log order.
inline bool NumberOrder(const SpilledEvent& a, const SpilledEvent& b) {
  if (a.placeHigh >> 29 != b.placeHigh >> 29) return a.placeHigh < b.placeHigh;
  if (a.sessnum != b.sessnum) return a.sessnum < b.sessnum;
  return PlaceOf(a) < PlaceOf(b);
}
// Which of the two a merge of sorted runs follows.
enum class SpillOrder : uint8_t { list, number };
inline bool SameNumber(const SpilledEvent& a, const SpilledEvent& b) {
  return a.sessnum == b.sessnum && a.placeHigh >> 29 == b.placeHigh >> 29;
}

// Heap bytes the spill holds now and at most since the last reset: every
// buffer, table and list of the spill is charged here, so that a test can
// hold it to the limit of the event store.
void ChargeSpillBytes(size_t bytes);
void ReleaseSpillBytes(size_t bytes);
size_t SpillBytesNow();
size_t SpillBytesPeak();
void ResetSpillBytesPeak();

// An array of the spill's heap, charged while it is held. Allocation failure
// is a result, never an exception.
template <typename T>
class SpillArray {
 public:
  SpillArray() = default;
  SpillArray(const SpillArray&) = delete;
  SpillArray& operator=(const SpillArray&) = delete;
  ~SpillArray() { Free(); }
  bool Allocate(size_t count);
  // Takes over memory from malloc or calloc that holds `count` elements.
  void Adopt(T* data, size_t count, size_t bytes);
  void Free();
  T* data() const { return data_; }
  size_t size() const { return size_; }
  T& operator[](size_t i) const { return data_[i]; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t bytes_ = 0;
};

// Appends to a vector of the spill and charges what its growth costs.
template <typename T>
void PushCharged(std::vector<T>& v, T value) {
  const size_t before = v.capacity();
  v.push_back(std::move(value));
  if (v.capacity() != before) {
    ChargeSpillBytes((v.capacity() - before) * sizeof(T));
  }
}
template <typename T>
void FreeCharged(std::vector<T>& v) {
  ReleaseSpillBytes(v.capacity() * sizeof(T));
  std::vector<T>().swap(v);
}

template <typename T>
bool SpillArray<T>::Allocate(size_t count) {
  Free();
  data_ = static_cast<T*>(malloc(count * sizeof(T)));
  if (data_ == nullptr) return false;
  size_ = count;
  bytes_ = count * sizeof(T);
  ChargeSpillBytes(bytes_);
  return true;
}

template <typename T>
void SpillArray<T>::Adopt(T* data, size_t count, size_t bytes) {
  Free();
  data_ = data;
  size_ = count;
  bytes_ = bytes;
  ChargeSpillBytes(bytes_);
}

template <typename T>
void SpillArray<T>::Free() {
  if (data_ == nullptr) return;
  free(data_);
  ReleaseSpillBytes(bytes_);
  data_ = nullptr;
  size_ = 0;
  bytes_ = 0;
}
