#include "formats/zip_member.h"

#include <algorithm>
#include <utility>

#include <zlib.h>

namespace {
constexpr uint32_t kInputSize = 16384;
}  // namespace

struct ZipMemberData::Inflater {
  z_stream stream{};
  bool started = false;
  bool ended = false;     // the stream's end marker was met
  bool no_input = false;  // the stored bytes are used up
  uint8_t input[kInputSize];
  ~Inflater() {
    if (started) inflateEnd(&stream);
  }
};

ZipMemberData::ZipMemberData() = default;
ZipMemberData::~ZipMemberData() { Finish(); }

void ZipMemberData::Finish() {
  inflater_.reset();
  read_ = nullptr;
  declared_size_ = 0;
  produced_ = 0;
  failed_ = false;
  checked_end_ = false;
}

bool ZipMemberData::Start(int method, uint64_t declared_size, StoredRead read) {
  Finish();
  if (method != kStored && method != kDeflated) return false;
  method_ = method;
  declared_size_ = declared_size;
  read_ = std::move(read);
  if (method == kDeflated) {
    inflater_ = std::make_unique<Inflater>();
    if (inflateInit2(&inflater_->stream, -MAX_WBITS) != Z_OK) {
      inflater_.reset();
      return false;
    }
    inflater_->started = true;
  }
  // Nothing will be read of a member that declares no data: whether it
  // holds some is found out now.
  if (declared_size == 0 && !EndsHere()) {
    Finish();
    return false;
  }
  checked_end_ = declared_size == 0;
  return true;
}

bool ZipMemberData::Refill() {
  Inflater& inflater = *inflater_;
  if (inflater.no_input) return false;
  int count = read_(inflater.input, kInputSize);
  if (count < 0) {
    failed_ = true;
    return false;
  }
  if (count == 0) {
    inflater.no_input = true;
    return false;
  }
  inflater.stream.next_in = inflater.input;
  inflater.stream.avail_in = static_cast<uInt>(count);
  return true;
}

bool ZipMemberData::HaveInput() {
  // With its stored bytes used up the inflater may still hold output of
  // them (a block that did not fit the last output buffer): it is called
  // on without input until it says it can make no progress.
  if (inflater_->stream.avail_in == 0) Refill();
  return !failed_;
}

bool ZipMemberData::OutOfInput(int result) const {
  return result == Z_BUF_ERROR && inflater_->stream.avail_in == 0 && inflater_->no_input;
}

bool ZipMemberData::EndsHere() {
  if (method_ == kStored) {
    uint8_t byte;
    return read_(&byte, 1) == 0;
  }
  Inflater& inflater = *inflater_;
  // One more byte is asked for: the stream must end without giving it.
  while (!inflater.ended) {
    uint8_t byte;
    inflater.stream.next_out = &byte;
    inflater.stream.avail_out = 1;
    if (!HaveInput()) return false;
    int result = inflate(&inflater.stream, Z_NO_FLUSH);
    if (inflater.stream.avail_out == 0) return false;  // more data than declared
    if (result == Z_STREAM_END) {
      inflater.ended = true;
    } else if (OutOfInput(result)) {
      return true;  // no end marker, nothing more stored, nothing held back
    } else if (result != Z_OK) {
      return false;
    }
  }
  return true;
}

int64_t ZipMemberData::Read(uint8_t* out, uint32_t length) {
  if (failed_ || !read_) return -1;
  uint64_t left = declared_size_ - produced_;
  uint32_t wanted = static_cast<uint32_t>(std::min<uint64_t>(length, left));
  uint32_t got = 0;
  if (method_ == kStored) {
    while (got < wanted) {
      int count = read_(out + got, wanted - got);
      if (count <= 0) {  // ends before its declared size, or an error
        failed_ = true;
        return -1;
      }
      got += static_cast<uint32_t>(count);
    }
  } else {
    Inflater& inflater = *inflater_;
    inflater.stream.next_out = out;
    inflater.stream.avail_out = wanted;
    while (inflater.stream.avail_out > 0) {
      if (inflater.ended) {  // the stream ended before its declared size
        failed_ = true;
        return -1;
      }
      if (!HaveInput()) return -1;
      int result = inflate(&inflater.stream, Z_NO_FLUSH);
      if (result == Z_STREAM_END) {
        inflater.ended = true;
      } else if (result != Z_OK) {
        // Out of input with nothing held back: the stored bytes end before
        // the declared size. Anything else is a broken stream.
        failed_ = true;
        return -1;
      }
    }
    got = wanted;
  }
  produced_ += got;
  if (produced_ == declared_size_ && !checked_end_) {
    checked_end_ = true;
    if (!EndsHere()) {
      failed_ = true;
      return -1;
    }
  }
  return got;
}
