// A small open-addressing table from fixed-size keys to int values, used by the duplicate
// and topology helpers to find "the kept element equal to this one" in constant time
// while walking arrays in order (so results keep first occurrences and their order).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace hashindex {

inline std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Key: a trivially copyable struct compared bytewise (callers normalise their keys).
template <class Key>
class Table {
 public:
  explicit Table(std::size_t expected) {
    std::size_t cap = 16;
    while (cap < expected * 2 + 1) cap <<= 1;
    keys_.resize(cap);
    values_.assign(cap, -1);
    mask_ = cap - 1;
  }

  // The value stored for the key, or -1.
  int find(const Key& key) const {
    for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
      if (values_[i] < 0) return -1;
      if (std::memcmp(&keys_[i], &key, sizeof(Key)) == 0) return values_[i];
    }
  }

  // Stores value for a new key and returns it; for a known key returns the stored value.
  int findOrInsert(const Key& key, int value) {
    if ((size_ + 1) * 2 > values_.size()) grow();
    for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
      if (values_[i] < 0) {
        keys_[i] = key;
        values_[i] = value;
        ++size_;
        return value;
      }
      if (std::memcmp(&keys_[i], &key, sizeof(Key)) == 0) return values_[i];
    }
  }

  // Overwrites (or inserts) the value of a key.
  void assign(const Key& key, int value) {
    if ((size_ + 1) * 2 > values_.size()) grow();
    for (std::size_t i = slot(key);; i = (i + 1) & mask_) {
      if (values_[i] < 0 || std::memcmp(&keys_[i], &key, sizeof(Key)) == 0) {
        if (values_[i] < 0) ++size_;
        keys_[i] = key;
        values_[i] = value;
        return;
      }
    }
  }

 private:
  std::size_t slot(const Key& key) const {
    std::uint64_t h = 0;
    unsigned char bytes[sizeof(Key)];
    std::memcpy(bytes, &key, sizeof(Key));
    std::size_t off = 0;
    for (; off + 8 <= sizeof(Key); off += 8) {
      std::uint64_t w;
      std::memcpy(&w, bytes + off, 8);
      h = mix(h ^ w);
    }
    if (off < sizeof(Key)) {
      std::uint64_t w = 0;
      std::memcpy(&w, bytes + off, sizeof(Key) - off);
      h = mix(h ^ w);
    }
    return static_cast<std::size_t>(h) & mask_;
  }

  void grow() {
    std::vector<Key> oldKeys;
    std::vector<int> oldValues;
    oldKeys.swap(keys_);
    oldValues.swap(values_);
    keys_.resize(oldKeys.size() * 2);
    values_.assign(oldValues.size() * 2, -1);
    mask_ = keys_.size() - 1;
    size_ = 0;
    for (std::size_t i = 0; i < oldValues.size(); ++i)
      if (oldValues[i] >= 0) findOrInsert(oldKeys[i], oldValues[i]);
  }

  std::vector<Key> keys_;
  std::vector<int> values_;
  std::size_t mask_ = 0;
  std::size_t size_ = 0;
};

}  // namespace hashindex
