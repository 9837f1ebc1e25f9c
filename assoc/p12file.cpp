// Processor 12's files: scanning, positioning by record, reading and writing records, lines
// and elements. Every length read from a file (a CDR header's size, the file size against the
// record width) is checked against the file before it is used; text is scanned in blocks and
// never read whole.
#include "p12file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include <kalo/cdr.h>

namespace p12 {

namespace {

constexpr size_t kBlock = 8192;
constexpr size_t kCopyBlock = 65536;

// Loops because pread may hand back fewer bytes than asked, and a signal may interrupt it. End of
// file is not an error here: the result is 0 with *got below n, so callers that need every byte
// compare the two.
int readFull(int fd, int64_t off, void* p, size_t n, size_t* got) {
  size_t have = 0;
  while (have < n) {
    ssize_t k = pread(fd, static_cast<uint8_t*>(p) + have, n - have, off + int64_t(have));
    if (k < 0) {
      if (errno == EINTR) continue;
      *got = have;
      return errno;
    }
    if (k == 0) break;
    have += size_t(k);
  }
  *got = have;
  return 0;
}

// Unlike readFull, a short count is a failure here: a pwrite that takes nothing ends the loop and
// comes back as ENOSPC. *put is set on each path, which lets writeAt work out how far the file has
// grown.
int writeFull(int fd, int64_t off, const void* p, size_t n, size_t* put) {
  size_t done = 0;
  while (done < n) {
    ssize_t k = pwrite(fd, static_cast<const uint8_t*>(p) + done, n - done, off + int64_t(done));
    if (k < 0) {
      if (errno == EINTR) continue;
      *put = done;
      return errno;
    }
    if (k == 0) break;
    done += size_t(k);
  }
  *put = done;
  return done == n ? 0 : ENOSPC;
}

// Copies n bytes from offset `from` of one file to offset `to` of another.
int copyRange(int in, int64_t from, int out, int64_t to, int64_t n) {
  std::vector<uint8_t> buf(kCopyBlock);
  while (n > 0) {
    size_t want = size_t(std::min<int64_t>(n, int64_t(buf.size()))), got = 0, put = 0;
    if (int e = readFull(in, from, buf.data(), want, &got)) return e;
    // A source that ends before n bytes are copied gives EIO, so a truncated copy is not taken for
    // a full one.
    if (got != want) return EIO;
    if (int e = writeFull(out, to, buf.data(), got, &put)) return e;
    from += int64_t(got);
    to += int64_t(got);
    n -= int64_t(got);
  }
  return 0;
}

uint32_t bigEndian32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

uint32_t littleEndian32(const uint8_t* p) {
  return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[0]);
}

}  // namespace

// Returns 0, an errno value or one of the S_ codes through the same int. Once the descriptor
// exists, each failure path closes it, which also gives up the lock and leaves fd at -1. The path
// is made absolute first because unchanged and replaceRange use it again later, when the working
// directory may differ.
int File::open(const std::string& name) {
  path = name;
  if (name.empty() || name[0] != '/') {
    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd)) return errno;
    path = std::string(cwd) + "/" + name;
  }
  // Opened without waiting: a name may lead to a pipe or a device, whose open would wait for a
  // writer or a line. Only a regular file is taken, and is then read and written as usual.
  int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY | ((write || create) ? O_RDWR : O_RDONLY);
  // With create but not write, O_EXCL makes an existing file fail with EEXIST. With both set, an
  // existing file is opened as it stands.
  if (create) flags |= write ? O_CREAT : (O_CREAT | O_EXCL);
  fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return errno;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    close();
    return e;
  }
  if (!S_ISREG(st.st_mode)) {
    close();
    return S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Readers share the file; a writer has it to itself.
  if (flock(fd, ((write || create) ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    int e = errno;
    close();
    return e == EWOULDBLOCK ? S_INUSE : e;
  }
  size = st.st_size;
  remember();
  int rc = scan();
  if (rc != 0) close();
  return rc;
}

// Records the identity and modification time that unchanged compares against. It must run after
// each of our own writes, since these move the modification time and the next write would
// otherwise be refused with S_CHANGED.
void File::remember() {
  struct stat st;
  if (fstat(fd, &st) != 0) return;
  dev = st.st_dev;
  ino = st.st_ino;
  mtimeNs = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Two questions are asked at once: does the path still lead to the file held open, and does that
// file still have the size and time last recorded. A rename over the path fails the first even
// though the descriptor still works; a write by another process fails the second.
int File::unchanged() {
  struct stat now, named;
  if (fstat(fd, &now) != 0) return errno;
  if (stat(path.c_str(), &named) != 0) return errno == ENOENT ? S_CHANGED : errno;
  int64_t mtime = int64_t(now.st_mtim.tv_sec) * 1000000000 + now.st_mtim.tv_nsec;
  bool same = named.st_dev == now.st_dev && named.st_ino == now.st_ino && now.st_dev == dev && now.st_ino == ino &&
              now.st_size == size && mtime == mtimeNs;
  return same ? 0 : S_CHANGED;
}

void File::close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The first two header bytes choose the byte order of the length at offset 4. That length counts
// the header itself, so anything below 20 is refused; this also guarantees that loops adding it to
// an offset move forward. With size 100 and off 60, a length of 40 is accepted and 41 is not.
int File::cdrSizeAt(int64_t off, int64_t& bytes) {
  uint8_t h[20];
  size_t got = 0;
  if (off + 20 > size) return S_BADCDR;
  if (int e = readFull(fd, off, h, sizeof h, &got)) return e;
  if (got != sizeof h) return S_BADCDR;
  uint32_t n;
  if (h[0] == 0x20 && h[1] == 0x20) n = littleEndian32(h + 4);
  else if (h[0] == 0x40 && h[1] == 0x40) n = bigEndian32(h + 4);
  else return S_BADCDR;
  if (n < 20 || int64_t(n) > size - off) return S_BADCDR;
  bytes = n;
  return 0;
}

// Counts the records and leaves the position just past the last one. Kind 'A' hops from header to
// header, a fixed width needs only a division, and text is searched for line feeds. curRec and
// curOff are set as a pair, and the other methods rely on their describing the same place.
int File::scan() {
  records = 0;
  noFinalEol = ctrlZ = false;
  if (kind == 'A') {
    for (int64_t off = 0; off < size; ++records) {
      int64_t n;
      if (int rc = cdrSizeAt(off, n)) return rc;
      off += n;
    }
    curRec = records;
    curOff = size;
    return 0;
  }
  if (width > 0) {
    if (size % width) return S_NONCONFORM;
    records = size / width;
    curRec = records;
    curOff = size;
    return 0;
  }
  uint8_t last = 0;
  if (size > 0) {
    size_t got = 0;
    if (int e = readFull(fd, size - 1, &last, 1, &got)) return e;
    if (got != 1) return S_NONCONFORM;
    ctrlZ = last == 26;
  }
  int64_t end = textEnd();
  std::vector<uint8_t> buf(kBlock);
  // Starting from a line feed makes an empty file count no records, and a file whose first byte is
  // a line feed count as not using CR LF.
  uint8_t prev = '\n';
  bool styleKnown = false;
  crlf = false;
  for (int64_t off = 0; off < end;) {
    size_t want = size_t(std::min<int64_t>(end - off, int64_t(kBlock))), got = 0;
    if (int e = readFull(fd, off, buf.data(), want, &got)) return e;
    if (got != want) return S_NONCONFORM;
    // The first line feed decides the line ending for the whole file, and writeRows uses it for
    // new rows. If it is the first byte of a block, the byte before it is in the previous block,
    // which is why prev is kept.
    if (!styleKnown) {
      if (const auto* lf = static_cast<const uint8_t*>(memchr(buf.data(), '\n', got))) {
        crlf = (lf > buf.data() ? lf[-1] : prev) == '\r';
        styleKnown = true;
      }
    }
    for (const uint8_t* p = buf.data();
         (p = static_cast<const uint8_t*>(memchr(p, '\n', size_t(buf.data() + got - p)))); ++p)
      ++records;
    prev = buf[got - 1];
    off += int64_t(got);
  }
  // Text after the last line feed is a record too. "ab\ncd" has one line feed, then prev is 'd',
  // so records becomes 2 and noFinalEol is set.
  if (prev != '\n') {
    ++records;
    noFinalEol = true;
  }
  curRec = records;
  curOff = end;
  return 0;
}

// Moves curRec and curOff to the start of record k. Fixed widths are computed, even past the end
// of the file; the other kinds stop at the end. Variable records can only be walked forwards, so a
// smaller k starts again from the top, while reading in sequence costs no walk at all.
int File::position(int64_t k) {
  if (k == curRec) return 0;
  if (width > 0) {
    curRec = k;
    curOff = k * width;
    return 0;
  }
  if (k >= records) {
    curRec = records;
    curOff = kind == 'A' ? size : textEnd();
    return 0;
  }
  if (k < curRec) {
    curRec = 0;
    curOff = 0;
  }
  // A failed walk goes back to record 0 at offset 0, a pair that is true of any file, so a later
  // call can start from it.
  auto reset = [&](int rc) {
    curRec = 0;
    curOff = 0;
    return rc;
  };
  if (kind == 'A') {
    while (curRec < k) {
      int64_t n;
      if (int rc = cdrSizeAt(curOff, n)) return reset(rc);
      curOff += n;
      ++curRec;
    }
    return 0;
  }
  std::vector<uint8_t> buf(kBlock);
  int64_t end = textEnd();
  // Since k is below records, only line feeds that scan counted are needed, and a missing one at
  // the very end does not matter. For k = 2 from the top, two line feeds are passed.
  while (curRec < k) {
    if (curOff >= end) return reset(S_BADCDR);
    size_t want = size_t(std::min<int64_t>(end - curOff, int64_t(kBlock))), got = 0;
    if (int e = readFull(fd, curOff, buf.data(), want, &got)) return reset(e);
    if (got == 0) return reset(S_BADCDR);
    const uint8_t* p = buf.data();
    const uint8_t* stop = buf.data() + got;
    while (curRec < k && p < stop) {
      const uint8_t* lf = static_cast<const uint8_t*>(memchr(p, '\n', size_t(stop - p)));
      if (!lf) {
        p = stop;
        break;
      }
      ++curRec;
      p = lf + 1;
    }
    // Advances only to where the search stopped. If the wanted line starts at byte 30 of the
    // block, curOff grows by 30, not by the whole block.
    curOff += p - buf.data();
  }
  return 0;
}

// Returns the line without its ending and sets next to the start of the following one. off is
// passed by value, so a caller may give the same variable for both, as writeRows does.
int File::lineAt(int64_t off, std::string& line, int64_t& next) {
  line.clear();
  int64_t end = textEnd();
  std::vector<uint8_t> buf(kBlock);
  try {
    while (off < end) {
      size_t want = size_t(std::min<int64_t>(end - off, int64_t(kBlock))), got = 0;
      if (int e = readFull(fd, off, buf.data(), want, &got)) return e;
      if (got == 0) return S_NONCONFORM;
      const uint8_t* lf = static_cast<const uint8_t*>(memchr(buf.data(), '\n', got));
      size_t take = lf ? size_t(lf - buf.data()) : got;
      line.append(reinterpret_cast<const char*>(buf.data()), take);
      if (lf) {
        off += int64_t(take) + 1;
        // Tested on the collected line rather than on the buffer, because the carriage return may
        // have been the last byte of the previous block.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        next = off;
        return 0;
      }
      off += int64_t(got);
    }
  } catch (const std::bad_alloc&) {
    return S_STORAGE;
  }
  next = end;
  return 0;
}

int File::readRows(int64_t item, std::vector<std::string>& out) {
  out.clear();
  int64_t k0 = item * perItem();
  // The last item may hold fewer rows: with 24 rows to an item and 30 records, item 1 starts at
  // row 24 and gets 6. An item wholly past the end gives n <= 0 and is refused.
  int64_t n = std::min(perItem(), records - k0);
  if (k0 < 0 || n <= 0) return S_BADCDR;
  if (int rc = position(k0)) return rc;
  for (int64_t j = 0; j < n; ++j) {
    std::string row;
    if (width > 0) {
      row.assign(size_t(width), ' ');
      size_t got = 0;
      if (int e = readFull(fd, curOff, row.data(), size_t(width), &got)) return e;
      curOff += width;
    } else {
      int64_t next;
      if (int rc = lineAt(curOff, row, next)) return rc;
      curOff = next;
    }
    ++curRec;
    out.push_back(std::move(row));
  }
  return 0;
}

// Reads record k and delivers it in host form. For k at or past the end, position stops at the
// file's end and cdrSizeAt then reports S_BADCDR.
int File::readCdr(int64_t k, std::vector<uint8_t>& out) {
  if (int rc = position(k)) return rc;
  int64_t n;
  if (int rc = cdrSizeAt(curOff, n)) return rc;
  std::vector<uint8_t> raw;
  try {
    raw.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return S_STORAGE;
  }
  size_t got = 0;
  if (int e = readFull(fd, curOff, raw.data(), raw.size(), &got)) return e;
  if (got != raw.size()) return S_BADCDR;
  uint32_t need = uint32_t(n);
  try {
    out.assign(size_t(n), 0);
  } catch (const std::bad_alloc&) {
    return S_STORAGE;
  }
  int rc = aosxdcdr(CDR_FORM_HOST, raw.data(), raw.size(), out.data(), &need);
  // CDR_ALREADY means no conversion was made, so the bytes as read are handed over by swap.
  if (rc == CDR_ALREADY) out.swap(raw);
  else if (rc != CDR_OK) return S_BADCDR;
  else out.resize(need);
  // The step is the length stored in the file, not need, which is the length after conversion and
  // may differ.
  curOff += n;
  ++curRec;
  return 0;
}

int File::readElements(int64_t a, int64_t n, uint8_t* dst) {
  if (n <= 0) return 0;
  size_t bytes = size_t(n * width), got = 0;
  // Two-byte units land in the upper half of the four-byte destination and widen from the front.
  uint8_t* at = width == 2 ? dst + bytes : dst;
  if (int e = readFull(fd, a * width, at, bytes, &got)) return e;
  if (got != bytes) return S_NONCONFORM;
  if (width == 2) {
    for (int64_t i = 0; i < n; ++i) {
      uint16_t u;
      memcpy(&u, at + 2 * i, 2);
      uint32_t c = u;
      memcpy(dst + 4 * i, &c, 4);
    }
  }
  curRec = a + n;
  curOff = curRec * width;
  return 0;
}

int File::writeAt(int64_t off, const void* p, size_t n) {
  if (int rc = unchanged()) return rc;
  size_t put = 0;
  int e = writeFull(fd, off, p, n, &put);
  if (e == 0) {
    size = std::max(size, off + int64_t(n));
    remember();
    return 0;
  }
  // Only what lay beyond the old end is cut away again: the file keeps everything it had.
  if (off + int64_t(put) > size && ftruncate(fd, std::max(size, off)) != 0) return errno;
  return (e == ENOSPC || e == EFBIG) ? S_SHORTWRITE : e;
}

// Replaces oldLen bytes at off by bytes of any length. A range reaching the end of the file is
// written in place and the rest cut off. Otherwise a new file is built from head, new bytes and
// tail and renamed over the old one, so until the rename the original stays untouched.
int File::replaceRange(int64_t off, int64_t oldLen, const std::string& bytes) {
  if (off + oldLen >= size) {
    if (int rc = writeAt(off, bytes.data(), bytes.size())) return rc;
    int64_t end = off + int64_t(bytes.size());
    if (end < size) {
      if (ftruncate(fd, end) != 0) return errno;
      size = end;
      remember();
    }
    return 0;
  }
  if (int rc = unchanged()) return rc;
  // The temporary file is made beside the original because rename works only within one file
  // system.
  std::string tmpl = path + ".p12XXXXXX";
  int tmp = mkostemp(tmpl.data(), O_CLOEXEC);
  if (tmp < 0) return S_NOTEMP;
  auto abandon = [&](int rc) {
    ::close(tmp);
    unlink(tmpl.c_str());
    return rc;
  };
  size_t put = 0;
  int64_t tail = size - off - oldLen;
  if (int e = copyRange(fd, 0, tmp, 0, off)) return abandon(e);
  if (int e = writeFull(tmp, off, bytes.data(), bytes.size(), &put)) return abandon(e == ENOSPC ? S_SHORTWRITE : e);
  if (int e = copyRange(fd, off + oldLen, tmp, off + int64_t(bytes.size()), tail))
    return abandon(e == ENOSPC ? S_SHORTWRITE : e);
  struct stat st;
  if (fstat(fd, &st) == 0) fchmod(tmp, st.st_mode & 07777);
  // The data is forced to disk before the rename, so that a crash cannot leave the name leading to
  // a file whose contents were not yet stored. The directory is synced afterwards to store the
  // rename itself.
  if (fsync(tmp) != 0) return abandon(errno);
  // The lock belongs to the old open file and ends when that is closed, so the new file is locked
  // before its name becomes visible.
  flock(tmp, LOCK_EX | LOCK_NB);
  if (rename(tmpl.c_str(), path.c_str()) != 0) return abandon(errno);
  std::string dir = path.substr(0, path.rfind('/') + 1);
  int dfd = ::open(dir.empty() ? "/" : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    fsync(dfd);
    ::close(dfd);
  }
  ::close(fd);
  fd = tmp;
  size = off + int64_t(bytes.size()) + tail;
  remember();
  return 0;
}

int File::writeRows(int64_t item, const std::vector<std::string>& rowsIn) {
  // Checked before anything else because the row offsets below come from cached counts and
  // positions, which hold only for the file as last seen.
  if (int rc = unchanged()) return rc;
  int64_t k0 = item * perItem();
  int64_t oldRows = k0 < records ? std::min(perItem(), records - k0) : 0;
  int64_t added = int64_t(rowsIn.size()) - oldRows;
  std::string bytes;
  const char* eol = crlf ? "\r\n" : "\n";
  try {
    for (const std::string& r : rowsIn) {
      bytes += r;
      if (width == 0) bytes += eol;
    }
  } catch (const std::bad_alloc&) {
    return S_STORAGE;
  }
  int64_t start;
  if (width > 0) {
    start = k0 * width;
    if (int rc = writeAt(start, bytes.data(), bytes.size())) return rc;
  } else if (oldRows == 0) {
    start = textEnd();
    // The unfinished last line must be ended first, or the new row would run on from it. Appending
    // "cd" to a file holding just "ab" writes "\ncd\n" at offset 2.
    if (noFinalEol) bytes.insert(0, eol);
    if (int rc = writeAt(start, bytes.data(), bytes.size())) return rc;
    if (ctrlZ) {
      // The new text covers the end mark, which is not written again.
      int64_t end = start + int64_t(bytes.size());
      if (end < size && ftruncate(fd, end) != 0) return errno;
      size = end;
      remember();
      ctrlZ = false;
    }
    noFinalEol = false;
  } else {
    if (int rc = position(k0)) return rc;
    start = curOff;
    int64_t end = start;
    // Old rows vary in length, so each is read to find where the last one ends.
    for (int64_t j = 0; j < oldRows; ++j) {
      std::string old;
      if (int rc = lineAt(end, old, end)) return rc;
    }
    bool wasLast = end >= textEnd();
    // Equal length allows overwriting in place; any other length would shift the text that
    // follows, which replaceRange handles.
    if (end - start == int64_t(bytes.size())) {
      if (int rc = writeAt(start, bytes.data(), bytes.size())) return rc;
    } else if (int rc = replaceRange(start, end - start, bytes)) {
      curRec = 0;
      curOff = 0;
      return rc;
    }
    if (wasLast) noFinalEol = false;
  }
  records += std::max<int64_t>(added, 0);
  // A fixed-width write may start past the end, and the skipped rows then count as records. With
  // 10 records and 5 rows written at k0 = 20, the line above gives 15 and this one 25.
  if (width > 0) records = std::max(records, k0 + int64_t(rowsIn.size()));
  curRec = k0 + int64_t(rowsIn.size());
  curOff = start + int64_t(bytes.size());
  return 0;
}

// Any k at or past the end appends one record; a smaller k replaces that record, in place if the
// stored length is the same.
int File::writeCdr(int64_t k, const std::vector<uint8_t>& cdr) {
  if (int rc = unchanged()) return rc;
  std::string bytes(reinterpret_cast<const char*>(cdr.data()), cdr.size());
  int64_t start;
  if (k >= records) {
    start = size;
    if (int rc = writeAt(start, bytes.data(), bytes.size())) return rc;
    ++records;
  } else {
    if (int rc = position(k)) return rc;
    start = curOff;
    int64_t old;
    if (int rc = cdrSizeAt(start, old)) return rc;
    int rc =
        old == int64_t(bytes.size()) ? writeAt(start, bytes.data(), bytes.size()) : replaceRange(start, old, bytes);
    if (rc) {
      curRec = 0;
      curOff = 0;
      return rc;
    }
  }
  curRec = k + 1;
  curOff = start + int64_t(bytes.size());
  return 0;
}

// src holds n * width bytes in the file's own form; nothing is narrowed here, unlike the widening
// in readElements. Writing past the end raises records to a + n.
int File::writeElements(int64_t a, int64_t n, const uint8_t* src) {
  if (int rc = writeAt(a * width, src, size_t(n * width))) return rc;
  records = std::max(records, a + n);
  curRec = a + n;
  curOff = curRec * width;
  return 0;
}

}  // namespace p12
