// formats/zip_stream.h: the file functions minizip reads zip archives
// through: a standard-library stream with a 1024-byte buffer of its own and
// a cheap forward skip.
//
// The stream keeps its own 32-bit position (the offset of the next read or
// write); tell answers from it without asking the system. Seeks:
//   from the start (origin 0): to the current position, nothing; forward by
//     at most 1024 bytes, the gap is read and discarded; otherwise an OS
//     seek (also when the discard read came up short);
//   from the current position (origin 1): 0, nothing; below 1024, read and
//     discarded; otherwise an OS seek to the position asked for;
//   from the end (origin 2): an OS seek; any other origin: -1.
// minizip reads its headers a few bytes at a time, and each central-directory
// header twice, seeking back over it in between. So small reads are served
// from 1024-byte blocks fetched from the stream, and a backward seek that
// lands within the last 8192 bytes fetched since the last OS seek is served
// from the copy of those bytes: every read still returns the bytes stored
// at its position. Writes turn the copy off until the next OS seek.
//
// Failures are reported as minizip expects: null from open, short counts
// from read and write, -1 from seek for an unknown origin; a failed OS seek
// shows in the following read.
#pragma once

#include <cstdint>

#include <minizip/ioapi.h>

// The seven functions, in minizip's table order. The mode bits of open:
// read-only (low two bits 1) opens "rb", else existing-file (4) "r+b", else
// create (8) "wb"; anything else, or no path, fails. The stream is never
// inherited by child processes.
voidpf ZipStreamOpen(voidpf opaque, const char* path, int mode);
uLong ZipStreamRead(voidpf opaque, voidpf stream, void* buffer, uLong length);
uLong ZipStreamWrite(voidpf opaque, voidpf stream, const void* data, uLong length);
long ZipStreamTell(voidpf opaque, voidpf stream);
long ZipStreamSeek(voidpf opaque, voidpf stream, uLong offset, int origin);
int ZipStreamClose(voidpf opaque, voidpf stream);
int ZipStreamError(voidpf opaque, voidpf stream);

// The table to hand to unzOpen2.
zlib_filefunc_def ZipStreamFileFunctions();

// How many seeks of the standard-library stream this stream has made (the
// OS seeks above), and the open mode it chose. For tests and benchmarks.
uint64_t ZipStreamOsSeekCount(voidpf stream);
const char* ZipStreamOpenMode(voidpf stream);
