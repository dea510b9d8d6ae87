// formats/zip_member.h: the data of one zip member, produced from its stored
// bytes to exactly the size its headers declare.
//
// The stored bytes come from a caller-supplied reader (minizip's raw read
// of the open member, which stops at the member's compressed size). A
// stored member is copied; a deflated one is inflated here with zlib. No
// more than the declared size is ever produced, and the data must end
// there: a member whose data ends before its declared size, or that holds
// more than it declares (a stored member with bytes left over, a deflate
// stream that inflates on past it), fails the read that reaches the point
// where the mismatch shows. A deflate stream whose stored bytes end right
// after the declared data, without its end marker, is taken as it is, as
// minizip takes it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

class ZipMemberData {
 public:
  // Reads up to `length` stored bytes into `buffer`: the count, 0 at the end
  // of the stored data, below 0 on an error.
  using StoredRead = std::function<int(uint8_t* buffer, uint32_t length)>;

  static constexpr int kStored = 0;
  static constexpr int kDeflated = 8;

  ZipMemberData();
  ~ZipMemberData();
  ZipMemberData(const ZipMemberData&) = delete;
  ZipMemberData& operator=(const ZipMemberData&) = delete;

  // Starts a member stored with `method` (kStored or kDeflated) whose
  // headers declare `declared_size` bytes. False for another method, when
  // zlib cannot start, and for a member that declares no data but holds
  // some (nothing would be read to find out later).
  bool Start(int method, uint64_t declared_size, StoredRead read);
  // Up to `length` bytes of data: the count (fewer than asked only at the
  // declared end), 0 once the declared size has been produced, -1 when the
  // data does not match its declared size or cannot be read.
  int64_t Read(uint8_t* out, uint32_t length);
  // Ends the member; also done by Start and at destruction.
  void Finish();

  uint64_t DeclaredSize() const { return declared_size_; }

 private:
  struct Inflater;

  // Stored bytes for the inflater: false when there are no more.
  bool Refill();
  // Before a call of the inflater: stored bytes fetched when its input is
  // empty and more are stored. False only when the stored read failed.
  bool HaveInput();
  // Whether an inflate result says the stored bytes are used up and the
  // inflater holds nothing more.
  bool OutOfInput(int result) const;
  // After the declared size: true when the data ends there.
  bool EndsHere();

  int method_ = kStored;
  uint64_t declared_size_ = 0;
  uint64_t produced_ = 0;
  bool failed_ = false;
  bool checked_end_ = false;
  StoredRead read_;
  std::unique_ptr<Inflater> inflater_;
};
