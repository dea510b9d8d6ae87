#include "formats/zip_stream.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "platform/file.h"

namespace {

constexpr size_t kStreamBufferSize = 1024;
constexpr uint32_t kSkipLimit = 1024;
// Reads smaller than this are served from bytes fetched ahead in blocks of
// this size (the stream buffer's size).
constexpr uint32_t kFetchBytes = 1024;
// The bytes read since the last OS seek that are kept: the block fetched
// ahead and, behind it, enough for a central-directory header with a long
// name, extra field and comment. A power of two so that offsets index the
// ring directly.
constexpr uint32_t kReplayBytes = 8192;

struct ZipStream {
  std::FILE* file = nullptr;
  // Offset of the next read or write, as minizip sees it.
  uint32_t position = 0;
  // Offset of the standard-library stream; above `position` while bytes
  // fetched ahead, or read before a backward seek, are served from
  // `replay`.
  uint32_t stream_position = 0;
  // First offset read since the last OS seek; bytes before it are not in
  // `replay`. Equal to stream_position when replay is off (after writes).
  uint32_t replay_start = 0;
  uint64_t os_seeks = 0;
  const char* mode = "";
  char buffer[kStreamBufferSize];
  unsigned char replay[kReplayBytes];
};

ZipStream* Cast(voidpf stream) { return static_cast<ZipStream*>(stream); }

uint32_t ReplayFloor(const ZipStream& s) {
  uint32_t kept_from = s.stream_position >= kReplayBytes ? s.stream_position - kReplayBytes : 0;
  return std::max(kept_from, s.replay_start);
}

// Copies ring bytes for offsets [from, from + length) into `out`.
void CopyFromReplay(const ZipStream& s, uint32_t from, size_t length, unsigned char* out) {
  while (length > 0) {
    size_t index = from % kReplayBytes;
    size_t piece = std::min(length, kReplayBytes - index);
    std::memcpy(out, s.replay + index, piece);
    out += piece;
    from += static_cast<uint32_t>(piece);
    length -= piece;
  }
}

// Keeps the bytes just read from the stream at offsets [from, from + length).
void RecordReplay(ZipStream& s, uint32_t from, const unsigned char* data, size_t length) {
  if (length > kReplayBytes) {
    data += length - kReplayBytes;
    from += static_cast<uint32_t>(length - kReplayBytes);
    length = kReplayBytes;
  }
  while (length > 0) {
    size_t index = from % kReplayBytes;
    size_t piece = std::min(length, kReplayBytes - index);
    std::memcpy(s.replay + index, data, piece);
    data += piece;
    from += static_cast<uint32_t>(piece);
    length -= piece;
  }
}

void OsSeek(ZipStream& s, long offset, int whence) {
  std::fseek(s.file, offset, whence);
  ++s.os_seeks;
  s.position = static_cast<uint32_t>(std::ftell(s.file));
  s.stream_position = s.position;
  s.replay_start = s.position;
}

// Reads and discards `length` bytes; true when all were there.
bool Skip(ZipStream& s, uint32_t length) {
  unsigned char scratch[kSkipLimit];
  return ZipStreamRead(nullptr, &s, scratch, length) == length;
}

}  // namespace

voidpf ZipStreamOpen(voidpf, const char* path, int mode) {
  const char* open_mode;
  platform::StreamMode stream_mode;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    open_mode = "rb";
    stream_mode = platform::StreamMode::kRead;
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    open_mode = "r+b";
    stream_mode = platform::StreamMode::kUpdate;
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    open_mode = "wb";
    stream_mode = platform::StreamMode::kCreate;
  } else {
    return nullptr;
  }
  if (path == nullptr) return nullptr;

  ZipStream* s = new (std::nothrow) ZipStream;
  if (s == nullptr) return nullptr;
  // The name the system built may differ in letter case from the file's.
  // Archives are read only when they are regular files (platform/file.h).
  s->file = platform::OpenStream(path, stream_mode);
  if (s->file == nullptr) {
    delete s;
    return nullptr;
  }
  std::setvbuf(s->file, s->buffer, _IOFBF, sizeof(s->buffer));
  s->mode = open_mode;
  return s;
}

uLong ZipStreamRead(voidpf, voidpf stream, void* buffer, uLong length) {
  ZipStream& s = *Cast(stream);
  unsigned char* out = static_cast<unsigned char*>(buffer);
  // The common case: a few header bytes, already fetched, not wrapping.
  const size_t index = s.position % kReplayBytes;
  if (length <= s.stream_position - s.position && s.position < s.stream_position && index + length <= kReplayBytes) {
    const unsigned char* from = s.replay + index;
    if (length <= 4) {
      for (uLong i = 0; i < length; ++i) out[i] = from[i];  // mostly single bytes
    } else {
      std::memcpy(out, from, length);
    }
    s.position += static_cast<uint32_t>(length);
    return length;
  }
  uLong done = 0;
  while (done < length) {
    if (s.position < s.stream_position) {
      uLong take = std::min<uLong>(length - done, s.stream_position - s.position);
      CopyFromReplay(s, s.position, take, out + done);
      s.position += static_cast<uint32_t>(take);
      done += take;
      continue;
    }
    if (length - done >= kFetchBytes) {
      // A large read goes straight to the caller; its tail is kept.
      size_t got = std::fread(out + done, 1, length - done, s.file);
      RecordReplay(s, s.stream_position, out + done, got);
      s.stream_position += static_cast<uint32_t>(got);
      s.position = s.stream_position;
      done += got;
      break;
    }
    // minizip reads its headers a few bytes at a time: fetch a whole
    // stream buffer's worth at once and serve the small reads from it.
    size_t fetch_at = s.stream_position % kReplayBytes;
    size_t got = std::fread(s.replay + fetch_at, 1, std::min<size_t>(kFetchBytes, kReplayBytes - fetch_at), s.file);
    if (got == 0) break;
    s.stream_position += static_cast<uint32_t>(got);
  }
  return done;
}

uLong ZipStreamWrite(voidpf, voidpf stream, const void* data, uLong length) {
  ZipStream& s = *Cast(stream);
  // Bytes fetched ahead for reading are not where the write goes.
  if (s.position != s.stream_position) OsSeek(s, static_cast<long>(s.position), SEEK_SET);
  size_t written = std::fwrite(data, 1, length, s.file);
  s.position += static_cast<uint32_t>(written);
  s.stream_position = s.position;
  s.replay_start = s.position;
  return written;
}

long ZipStreamTell(voidpf, voidpf stream) { return static_cast<long>(Cast(stream)->position); }

long ZipStreamSeek(voidpf, voidpf stream, uLong offset, int origin) {
  ZipStream& s = *Cast(stream);
  switch (origin) {
    case ZLIB_FILEFUNC_SEEK_SET: {
      if (offset == s.position) return 0;
      if (offset > s.position && offset - s.position <= kSkipLimit) {
        if (Skip(s, static_cast<uint32_t>(offset - s.position))) return 0;
      } else if (offset < s.position && offset >= ReplayFloor(s)) {
        s.position = static_cast<uint32_t>(offset);  // served from the replay copy
        return 0;
      }
      OsSeek(s, static_cast<long>(offset), SEEK_SET);
      return 0;
    }
    case ZLIB_FILEFUNC_SEEK_CUR: {
      if (offset == 0) return 0;
      const uint64_t target = uint64_t{s.position} + offset;
      if (offset < kSkipLimit && Skip(s, static_cast<uint32_t>(offset))) return 0;
      OsSeek(s, static_cast<long>(target), SEEK_SET);
      return 0;
    }
    case ZLIB_FILEFUNC_SEEK_END:
      OsSeek(s, static_cast<long>(offset), SEEK_END);
      return 0;
    default:
      return -1;
  }
}

int ZipStreamClose(voidpf, voidpf stream) {
  ZipStream* s = Cast(stream);
  int result = std::fclose(s->file);
  delete s;
  return result;
}

int ZipStreamError(voidpf, voidpf stream) { return std::ferror(Cast(stream)->file); }

zlib_filefunc_def ZipStreamFileFunctions() {
  zlib_filefunc_def functions{};
  functions.zopen_file = ZipStreamOpen;
  functions.zread_file = ZipStreamRead;
  functions.zwrite_file = ZipStreamWrite;
  functions.ztell_file = ZipStreamTell;
  functions.zseek_file = ZipStreamSeek;
  functions.zclose_file = ZipStreamClose;
  functions.zerror_file = ZipStreamError;
  functions.opaque = nullptr;
  return functions;
}

uint64_t ZipStreamOsSeekCount(voidpf stream) { return Cast(stream)->os_seeks; }
const char* ZipStreamOpenMode(voidpf stream) { return Cast(stream)->mode; }
