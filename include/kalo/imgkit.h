// The imaging kit and the graphic file services: seventeen image file types read and written
// through one handler table, images held in memory converted between them, and the disk files that
// carry them. Every reader treats its bytes as outside input: sizes are checked in 64 bits before
// anything is allocated, and a bad file answers a code, never a crash.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace imgkit {

// Result codes of the kit; a handler's own codes start at 10.
enum : int {
  GBM_ERR_OK = 0,
  GBM_ERR_MEM = 1,
  GBM_ERR_NOT_SUPP = 2,
  GBM_ERR_BAD_OPTION = 3,
  GBM_ERR_NOT_FOUND = 4,
  GBM_ERR_BAD_MAGIC = 5,
  GBM_ERR_BAD_SIZE = 6,
  GBM_ERR_READ = 7,
  GBM_ERR_WRITE = 8,
  GBM_ERR_BAD_ARG = 9,
};

// Bits-per-pixel flags of a handler: what it reads and what it writes.
enum : unsigned {
  GBM_FT_R1 = 1,
  GBM_FT_R4 = 2,
  GBM_FT_R8 = 4,
  GBM_FT_R24 = 8,
  GBM_FT_W1 = 16,
  GBM_FT_W4 = 32,
  GBM_FT_W8 = 64,
  GBM_FT_W24 = 128,
};

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const Rgb&) const = default;
};

// An image in the kit's form: rows from the bottom row up, each Stride() bytes, 24-bit pixels as
// (blue, green, red) bytes; 1, 4 and 8-bit pixels index the palette, the leftmost pixel in the
// most significant bits.
struct Image {
  int w = 0, h = 0, bpp = 0;
  Rgb pal[256];
  std::vector<uint8_t> rows;

  size_t Stride() const { return (size_t(w) * size_t(bpp) + 31) / 32 * 4; }
  uint8_t* Row(int y) { return rows.data() + size_t(y) * Stride(); }  // y from the bottom
  const uint8_t* Row(int y) const { return rows.data() + size_t(y) * Stride(); }
  uint8_t* TopRow(int y) { return Row(h - 1 - y); }
  const uint8_t* TopRow(int y) const { return Row(h - 1 - y); }
  // Allocates the rows of the current size; false when they cannot be held.
  bool Allocate();
  int Index(int x, int y) const;  // palette index of a pixel (y from the bottom)
  void SetIndex(int x, int y, int v);
};

// The largest side any handler accepts: a header asking for more is a bad size, not an allocation.
constexpr int kMaxSide = 65535;

// Where a handler's bytes come from and go to: a memory stream or a disk file. Open and Create
// answer a handle, -1 on failure.
class Io {
 public:
  virtual ~Io() = default;
  virtual int Open(const std::string& name) = 0;
  virtual int Create(const std::string& name) = 0;
  virtual void Close(int fd) = 0;
  virtual int64_t Seek(int fd, int64_t offset, int whence) = 0;
  virtual int64_t Read(int fd, void* buf, int64_t len) = 0;
  virtual int64_t Write(int fd, const void* buf, int64_t len) = 0;
};

// Memory streams: one source stream over borrowed bytes, any number of written ones. A name never
// opens for reading (an image file cannot reach a second file through memory), and every stream
// created while writing but the first is dropped on closing.
class MemIo : public Io {
 public:
  int Source(const uint8_t* data, size_t len);  // a stream reading the given bytes
  int NewTarget();                              // an empty stream to write to
  std::vector<uint8_t> Take(int fd);            // the bytes written to a stream
  int Open(const std::string&) override { return -1; }
  int Create(const std::string& name) override;
  void Close(int fd) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int64_t Read(int fd, void* buf, int64_t len) override;
  int64_t Write(int fd, const void* buf, int64_t len) override;

 private:
  struct Stream {
    const uint8_t* borrowed = nullptr;
    std::vector<uint8_t> own;
    int64_t pos = 0, size = 0;
    bool open = false;
  };
  std::vector<Stream> streams_;
  Stream* at(int fd);
};

// Disk files, binary, created with read and write for the owner.
class FileIo : public Io {
 public:
  int Open(const std::string& name) override;
  int Create(const std::string& name) override;
  void Close(int fd) override;
  int64_t Seek(int fd, int64_t offset, int whence) override;
  int64_t Read(int fd, void* buf, int64_t len) override;
  int64_t Write(int fd, const void* buf, int64_t len) override;
};

// One handler of the table.
struct Handler;
const Handler* FindHandler(const std::string& fileName);  // by the name's extension; null if none
const char* HandlerName(const Handler* h);
unsigned HandlerFlags(const Handler* h);
// The text of a code: the kit's own, else the first handler's that knows it, else "general error".
std::string ErrorText(int code);

// Reads a whole image: header, palette and rows. `name` picks the handler by its extension and
// names the file for handlers that open a second one; `options` are the handler's words.
int ReadImage(Io& io, int fd, const std::string& name, const std::string& options, Image* out);
int ReadHeader(Io& io, int fd, const std::string& name, const std::string& options, int* w, int* h, int* bpp);
int WriteImage(Io& io, int fd, const std::string& name, const std::string& options, const Image& img);

// Colour reduction of a 24-bit image by an option text; 2 (bad option) or 4 (failed) on error,
// which ConvertImageBpp reports.
int ParseReduction(const std::string& option, int* bpp);  // 0 when the text names a reduction
int Reduce(const std::string& option, const Image& in24, Image* out);
int WidenTo24(const Image& in, Image* out);

// The conversion driver and its internal results (0 done ... 7 palette failed).
int ConvertImageBpp(const std::string& reduction, const std::string& source, const std::string& target,
                    const uint8_t* data, size_t len, std::vector<uint8_t>* out);
int QueryImageSize(const uint8_t* data, size_t len, const std::string& name, int* w, int* h);
int MapGraphicResult(int internal);
// The extension word of a graphic file type code 1-17, null outside.
const char* GraphicTypeExtension(int type);

}  // namespace imgkit

// The services other programs call, with the plain calling convention; the caller frees every
// buffer it gets with free().
extern "C" {
struct GRAPHICDATA {
  uint8_t mode;  // 0 size query, 1 draw, 2 write
  uint8_t type;  // graphic file type code
  double x, y, width, height;
  const void* data;
  uint32_t length;
  uint32_t pixelWidth, pixelHeight;
};
int ConvertGraphicFileImage(int sourceType, const void* sourceData, uint32_t sourceLength, int targetType,
                            void** targetData, uint32_t* targetLength, void* unused1, void* unused2);
int QueryGraphicFileImageSize(GRAPHICDATA* block);
int ReadFile207(const char* fileName, void** data, uint32_t* length);
int WriteFile207(const char* fileName, const void* data, uint32_t length);
int CreateTempFile207(const char* directory, const char* prefix, const char* extension, char* buffer);
}
