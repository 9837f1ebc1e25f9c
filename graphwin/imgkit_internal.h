// What the kit's handlers share: the handler record, the state a read carries from the header to
// the rows, option words, and little helpers for reading whole records off a stream.
#pragma once
#include <cstring>
#include <memory>
#include <string>

#include <kalo/imgkit.h>

namespace imgkit {

struct ReadCtx {
  Io& io;
  int fd;
  std::string name;
  std::string options;
  Image* img;  // header fields filled by the header step
  // Handler state from the header to the rows.
  int64_t pos = 0;
  int64_t aux[8] = {};
  std::shared_ptr<void> state;  // a decoded image kept from the header step
};

struct WriteCtx {
  Io& io;
  int fd;
  std::string name;
  std::string options;
  const Image& img;
};

struct Handler {
  const char* name;
  const char* description;
  const char* extensions;  // words separated by blanks
  unsigned flags;
  int (*header)(ReadCtx&);
  int (*palette)(ReadCtx&);
  int (*data)(ReadCtx&);  // rows already allocated
  int (*write)(WriteCtx&);
  const char* (*errtext)(int code);
};

// The handlers, each in the file of its format family.
extern const Handler kBitmapHandler, kGifHandler, kPcxHandler, kTiffHandler, kTargaHandler, kIlbmHandler,
    kYuv12cHandler, kGreymapHandler, kPixmapHandler, kZelkHandler, kVtxHandler, kXbmHandler, kSpriteHandler,
    kPsegHandler, kGemRasHandler, kPortraitHandler, kJpegHandler;

// Option words: blank- or comma-separated, letter case ignored.
bool HasOption(const std::string& options, const char* word);
// The decimal number after a word ending in "=", or `dflt` when the word is absent; false when it
// is present but not a number.
bool OptionNumber(const std::string& options, const char* word, long dflt, long* out);

inline bool ReadAll(Io& io, int fd, void* buf, int64_t len) { return io.Read(fd, buf, len) == len; }
inline bool WriteAll(Io& io, int fd, const void* buf, int64_t len) { return io.Write(fd, buf, len) == len; }
inline int64_t StreamSize(Io& io, int fd) {
  int64_t here = io.Seek(fd, 0, 1);
  int64_t end = io.Seek(fd, 0, 2);
  io.Seek(fd, here, 0);
  return end;
}

inline uint16_t Le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t Be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
inline void PutLe16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutBe16(uint8_t* p, unsigned v) {
  p[0] = uint8_t(v >> 8);
  p[1] = uint8_t(v);
}

// For handlers without a palette (24-bit formats) or without codes of their own.
inline int NoPalette(ReadCtx&) { return GBM_ERR_OK; }
inline const char* NoErrors(int) { return nullptr; }

// A byte with its bits in the opposite order (formats that keep the leftmost pixel in bit 0).
inline uint8_t Reverse8(uint8_t b) {
  b = uint8_t((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = uint8_t((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return uint8_t((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

// Grey level of a colour, as the grey reductions weigh it.
inline int Grey(int r, int g, int b) { return (g * 150 + r * 77 + b * 29) / 256; }

}  // namespace imgkit
