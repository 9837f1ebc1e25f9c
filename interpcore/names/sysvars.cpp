// System variables: the settable ones live in the fixed symbol-table entries and are validated
// when they are used; the computed ones are made on reference.
#include <sys/resource.h>

#include <cmath>
#include <ctime>
#include <mutex>
#include <vector>

#include "../base/aplsignal.h"
#include "../base/codepage.h"
#include "../base/messages.h"
#include "../base/numtext.h"
#include "../base/pmr.h"
#include "../base/sysvarcache.h"
#include "../base/sessionstate.h"
#include "../base/errorstate.h"
#include "../base/scanrecord.h"
#include "../base/texts.h"
#include "../heap/convert.h"
#include "../heap/descriptor.h"
#include "../base/symlayout.h"
#include "../heap/heap.h"
#include "../heap/layout.h"
#include "../heap/normalize.h"
#include "../heap/objects.h"
#include "../heap/refs.h"
#include "../heap/stackelem.h"
#include "symtab.h"

namespace kalo {

namespace {

// One row for each fixed entry: its offset in the table, the name without its quad byte, the
// class, and the offset put in the entry's link to the next, where 0 ends the chain.
struct Fixed {
  int32_t off;
  const char* letters;
  uint8_t cls;
  int32_t next;
};
const Fixed kFixed[11] = {
    {SV_PP, "PP", NC_VARIABLE, 364},   {SV_IO, "IO", NC_VARIABLE, 392},     {SV_CT, "CT", NC_VARIABLE, 420},
    {SV_FC, "FC", NC_VARIABLE, 448},   {SV_RL, "RL", NC_VARIABLE, 476},     {SV_PW, "PW", NC_VARIABLE, 504},
    {SV_PR, "PR", NC_VARIABLE, 532},   {SV_LX, "LX", NC_VARIABLE, 560},     {SV_TZ, "TZ", NC_SESSION_VAR, 588},
    {SV_SVE, "SVE", NC_SHARED_VAR, 0}, {SV_NLT, "NLT", NC_SESSION_VAR, 644}};

// Also supplies the places that a shorter ⎕FC leaves out, in GetFormatControl.
const uint8_t kClearFc[6] = {'.', ',', '*', '0', '_', 0xFD};

// ⎕TZ accepts every real zone: UTC-12 to UTC+14.
constexpr double kTzLow = -12, kTzHigh = 14;

int32_t scalarReal(PMR* pm, double v) {
  uint8_t* b = AllocArray(pm, 1, 0, XF);
  memcpy(b + 16, &v, 8);
  return Owner(b);
}

int32_t charVector(PMR* pm, const uint8_t* s, int64_t n) {
  uint8_t* b = AllocArray(pm, n, 1, XC);
  // Nothing is copied for an empty vector, for which s may be null, as it is for ⎕LX.
  if (n) memcpy(Blk(b)->data(), s, size_t(n));
  return Owner(b);
}

// Stores the index and nothing more: no old value is dropped and no change is marked. AST is read
// only after the argument has been made, so an allocation there may move the table.
void setValue(PMR* pm, int32_t off, int32_t ri) { *W32(pm->heap.AST, off) = ri; }

uint8_t upper(uint8_t c) { return (c >= 'a' && c <= 'z') ? uint8_t(c - 32) : c; }

struct Named {
  const char* letters;
  int code;
};
const Named kComputed[] = {{"AI", 1}, {"AV", 2}, {"LC", 3}, {"TS", 4}, {"UL", 5},
                           {"WA", 6}, {"TC", 7}, {"ET", 8}, {"EM", 9}};
// RecognizeSystemName reports a function as its code times 256, which keeps it apart from the
// small codes above: CR gives 18688.
const Named kFunctions[] = {{"SVC", 65}, {"SVO", 66}, {"SVQ", 67}, {"SVR", 68}, {"SVS", 70}, {"UCS", 72}, {"CR", 73},
                            {"DL", 74},  {"EX", 75},  {"FX", 76},  {"NC", 77},  {"NL", 78},  {"TF", 79},  {"EA", 80},
                            {"AF", 81},  {"AT", 82},  {"ES", 83},  {"PK", 84},  {"EC", 85},  {"NA", 86},  {"IB", 87}};

}  // namespace

// Writes over the fixed entries without dropping what they held. A default that also has a copy in
// pm->sv is set in both places, so a change to one needs the other.
void InitSystemVariables(PMR* pm) {
  for (const Fixed& f : kFixed) {
    uint8_t* e = pm->heap.AST + f.off;
    memset(e, 0, 28);
    EntryNext(e) = f.next;
    EntryClass(e) = f.cls;
    size_t n = strlen(f.letters);
    EntryLength(e) = uint8_t(n + 1);
    EntryName(e)[0] = 0x90;
    memcpy(EntryName(e) + 1, f.letters, n);
  }
  uint8_t* b = MakeIntegerScalar(pm, 10);
  setValue(pm, SV_PP, Owner(b));
  b = AllocArray(pm, 1, 0, XB);
  b[16] = 0x80;
  setValue(pm, SV_IO, Owner(b));
  setValue(pm, SV_CT, scalarReal(pm, 1E-13));
  setValue(pm, SV_FC, charVector(pm, kClearFc, 6));
  setValue(pm, SV_RL, scalarReal(pm, 16807));
  b = MakeIntegerScalar(pm, pm->defpw ? pm->defpw : 79);
  setValue(pm, SV_PW, Owner(b));
  const uint8_t blank = ' ';
  setValue(pm, SV_PR, charVector(pm, &blank, 1));
  setValue(pm, SV_LX, charVector(pm, nullptr, 0));
  pm->sv->pp = 10;
  pm->sv->io = 1;
  pm->sv->ct = 1E-13;
  pm->sv->rl = 16807;
  memcpy(pm->sv->fc, kClearFc, 6);
  pm->sv->pw = int16_t(pm->defpw ? pm->defpw : 79);
  if (pm->pt) pm->pt->flags |= SF_STATUS;
}

// Returns 5 for the quad alone, 2 for a variable, with its table offset or its code from 1 to 9 in
// scanword, the code times 256 for a function, and 0 for an unknown name. Letters match in either
// case.
int RecognizeSystemName(PMR* pm, const uint8_t* name, int len, int) {
  if (len == 1) return 5;
  char l[4] = {0, 0, 0, 0};
  if (len < 3 || len > 4) return 0;
  for (int i = 1; i < len; ++i) l[i - 1] = char(upper(name[i]));
  for (const Fixed& f : kFixed)
    if (strcmp(f.letters, l) == 0) {
      pm->scan->scanword = f.off;
      return 2;
    }
  for (const Named& c : kComputed)
    if (strcmp(c.letters, l) == 0) {
      pm->scan->scanword = c.code;
      return 2;
    }
  for (const Named& f : kFunctions)
    if (strcmp(f.letters, l) == 0) {
      pm->scan->scanword = f.code * 256;
      return f.code * 256;
    }
  return 0;
}

// dest gets the letters without the quad but with a terminating zero, so it needs 4 bytes; an
// unknown code leaves it alone and gives 0. Function codes are taken as in the table, not times
// 256.
int SystemNameByCode(PMR*, int code, uint8_t* dest) {
  for (const Named& c : kComputed)
    if (c.code == code) return int(strlen(strcpy(reinterpret_cast<char*>(dest), c.letters)));
  for (const Named& f : kFunctions)
    if (f.code == code) return int(strlen(strcpy(reinterpret_cast<char*>(dest), f.letters)));
  return 0;
}

// An entry of a namespace's table whose value has not been brought into this workspace.
static bool imageBound(PMR* pm, int32_t off) {
  return IsNamespaceFlagged(pm->heap.AST) && EntryImageBound(pm->heap.AST + off);
}

// Inline for SysVarGet, which primitives reach for ⎕IO and ⎕CT on every call.
[[gnu::always_inline]] static inline uint8_t* slotOf(PMR* pm, int32_t off) {
  int32_t ri = *W32(pm->heap.AST, off);
  if (ri <= 0) return nullptr;
  if (imageBound(pm, off)) {
    // Only read here: the callers that keep the value copy it in first (SysVarCopy).
    const uint8_t* b = ImageObject(pm->heap.AST, ri);
    // What comes back is the image's own memory, which must not be written to in spite of the
    // pointer's type.
    return b && b[12] <= XAPV ? const_cast<uint8_t*>(b) : nullptr;
  }
  return ObjectByRI(pm, ri);
}

uint8_t* SysVarSlot(PMR* pm, int32_t off) { return slotOf(pm, off); }

// Brings an image-bound system-variable value into this workspace: simple arrays only.
static int32_t copyIn(PMR* pm, int32_t off) {
  const uint8_t* src = SysVarSlot(pm, off);
  if (!src) return 0;
  uint32_t size = *reinterpret_cast<const uint32_t*>(src + 4);
  // The image's own block size must cover what its header says it holds.
  int64_t need = ObjectSize(pm, Blk(const_cast<uint8_t*>(src))->nelm, src[13], src[12]);
  if (need > int64_t(size)) return 0;
  uint8_t* nb = GETSPACE(pm, need);
  src = SysVarSlot(pm, off);  // the image lies outside the heap: its address stays
  // The first 8 bytes hold the owner's index and the size, and those have to stay the new block's
  // own.
  memcpy(nb + 8, src + 8, size_t(need - 8));
  int32_t r = Owner(nb);
  *W32(pm->heap.AST, off) = r;
  EntryFlags(pm->heap.AST + off) |= kSeChanged;
  return r;
}

// Takes what SysVarGet did not settle: a namespace's table, or a stored form that needs
// converting, such as an integer 0 in ⎕CT that is wanted as a real.
int SysVarGetSlow(PMR* pm, void* dest, int32_t off, int type) {
  uint8_t* b = slotOf(pm, off);
  if (!b || Blk(b)->rank != 0 || Blk(b)->nelm != 1 || Blk(b)->type > XAPV) return 7;
  if (SysVarReadStored(b, dest, type)) return 0;
  uint8_t t = Blk(b)->type;
  int st = t == XAPV ? int(XI) : int(t);  // a progression's first element is its start
  return ConvertElements(type == 1 ? XI : XF, dest, 1, st, Blk(b)->data(), pm) ? 7 : 0;
}

int SysVarText(PMR* pm, uint8_t* dest, int32_t off, int* count) {
  uint8_t* b = SysVarSlot(pm, off);
  if (!b || Blk(b)->rank > 1) return 7;
  int t = Blk(b)->type;
  int64_t n = Blk(b)->nelm;
  if (t != XC && t != XCL && n > 0) return 7;
  // On entry *count is the room in dest, on return the full length of the value. With room for 1,
  // a ⎕PR of 3 characters has one copied and 3 reported, by which GetPromptReplace refuses it.
  int64_t k = std::min<int64_t>(*count, n);
  if (t == XC) memcpy(dest, Blk(b)->data(), size_t(k));
  else
    for (int64_t i = 0; i < k; ++i) {
      uint32_t c;
      memcpy(&c, Blk(b)->data() + 4 * i, 4);
      if (!C4ToC1Strict(c, dest + i)) return 7;
    }
  *count = int(n);
  return 0;
}

int SysVarCopy(PMR* pm, Descriptor* d, int32_t off, int type) {
  int32_t ri = imageBound(pm, off) ? copyIn(pm, off) : *W32(pm->heap.AST, off);
  uint8_t* b = ri > 0 ? ObjectByRI(pm, ri) : nullptr;
  if (!b) return 7;
  if (Blk(b)->type == XMX || Blk(b)->type == XCL) b = Normalize(pm, ri);
  int t = Blk(b)->type;
  bool chars = t == XC || t == XCL;
  // ⎕FC and ⎕PR have to be characters unless they are empty; the other variables must be numeric
  // and of a type no higher than the one asked for.
  if (off == SV_FC || off == SV_PR) {
    if (!chars && Blk(b)->nelm > 0) return 7;
  } else if (t > type || chars || t > XF) {
    return 7;
  }
  DescribeRi(pm, d, ri);
  d->type = uint8_t(type);
  return 0;
}

int GetPrintPrecision(PMR* pm) {
  int32_t v;
  if (SysVarGet(pm, &v, SV_PP, 1) || v <= 0) SignalError(pm, MSG_SYSVAR, SV_PP);
  // Larger values are accepted but capped, so a ⎕PP of 20 works as 17.
  pm->sv->pp = uint8_t(std::min(v, 17));
  return pm->sv->pp;
}

int GetIndexOrigin(PMR* pm) {
  int32_t v;
  if (SysVarGet(pm, &v, SV_IO, 1) || (v != 0 && v != 1)) SignalError(pm, MSG_SYSVAR, SV_IO);
  pm->sv->io = uint8_t(v);
  return v;
}

double GetCompTolerance(PMR* pm) {
  double v;
  // Written as a negated range so that a NaN is refused as well.
  if (SysVarGet(pm, &v, SV_CT, 2) || !(v >= 0 && v < 1)) SignalError(pm, MSG_SYSVAR, SV_CT);
  pm->sv->ct = v;
  return v;
}

const uint8_t* GetFormatControl(PMR* pm) {
  uint8_t buf[6];
  int n = 6;
  if (SysVarText(pm, buf, SV_FC, &n)) SignalError(pm, MSG_SYSVAR, SV_FC);
  // A ⎕FC of two characters keeps its two and takes the last four from the defaults; characters
  // after the sixth are ignored. The result points into pm->sv, which the next call writes again.
  for (int i = 0; i < 6; ++i) pm->sv->fc[i] = i < n ? buf[i] : kClearFc[i];
  return pm->sv->fc;
}

double GetRandomLink(PMR* pm) {
  double v;
  int32_t w;
  // The value is read as a real and then has to convert to an integer; 0 and 2147483647 are
  // themselves outside the range.
  if (SysVarGet(pm, &v, SV_RL, 2) || !(v > 0 && v < 2147483647.0) || RealToInteger(v, &w))
    SignalError(pm, MSG_SYSVAR, SV_RL);
  pm->sv->rl = double(w);
  return pm->sv->rl;
}

void SetRandomLink(PMR* pm) {
  int32_t old = *W32(pm->heap.AST, SV_RL);
  // The slot is emptied before the old value is dropped and the new one allocated, so the table
  // does not name a released object in between.
  setValue(pm, SV_RL, 0);
  if (old > 0) RiDrop(pm, old);
  int32_t r = scalarReal(pm, pm->sv->rl);
  uint8_t* e = pm->heap.AST + SV_RL;
  EntryValue(e) = r;
  if (EntryFlags(e) & kSeImage) EntryFlags(e) |= kSeChanged;
  pm->heap.eolmark = pm->heap.ALM;  // the new value lies above the line's mark
}

int GetPrintWidth(PMR* pm) {
  int32_t v;
  // An unusable width is no error here: the default stands in for it, or 79 when none is set.
  if (SysVarGet(pm, &v, SV_PW, 1) || v < 30 || v > 254) v = pm->defpw ? pm->defpw : 79;
  pm->sv->pw = int16_t(v);
  return v;
}

int GetPromptReplace(PMR* pm, uint8_t* c) {
  uint8_t buf[1];
  int n = 1;
  if (SysVarText(pm, buf, SV_PR, &n) || n > 1) SignalError(pm, MSG_SYSVAR, SV_PR);
  if (n == 0) return 0;
  *c = buf[0];
  return 1;
}

double GetTimeZone(PMR* pm) {
  double v;
  if (SysVarGet(pm, &v, SV_TZ, 2) || !(v >= kTzLow && v <= kTzHigh)) return pm->systz;
  return v;
}

// Setting ⎕NLT is ignored, and so is a ⎕TZ value that cannot be used, both without an error, so
// the caller is not told that nothing changed.
void SetSessionVariable(PMR* pm, int32_t off, Descriptor* d) {
  if (off == SV_NLT) return;
  if (off != SV_TZ) SignalError(pm, MSG_SYSTEM_ERROR, 0);
  uint8_t* b = ObjectByRI(pm, d->ri);
  if (!b || Blk(b)->rank != 0 || Blk(b)->type > XF) return;
  double v;
  if (FetchItem(pm, d->ri, 0, XF, &v) || !(v >= kTzLow && v <= kTzHigh)) return;
  if (imageBound(pm, SV_TZ)) copyIn(pm, SV_TZ);  // never write into a namespace's image
  uint8_t* cur = SysVarSlot(pm, SV_TZ);
  // A real scalar is overwritten in place and keeps its index. Otherwise the zone goes to systz,
  // where GetTimeZone looks when the entry gives no usable value.
  if (cur && Blk(cur)->type == XF && Blk(cur)->rank == 0) memcpy(cur + 16, &v, 8);
  else pm->systz = v;
}

static void describeNew(PMR* pm, Descriptor* d, int32_t ri) {
  d->ri = ri;
  Describe(d, pm);
}

int32_t SysVarDefaultValue(PMR* pm, int32_t off, Descriptor* d) {
  int32_t r;
  if (off == SV_TZ) r = scalarReal(pm, GetTimeZone(pm));
  else if (off == SV_NLT) {
    const char* n = pm->texts->nltname ? pm->texts->nltname : "";
    std::string c1 = Utf8ToC1(n);
    r = charVector(pm, reinterpret_cast<const uint8_t*>(c1.data()), int64_t(c1.size()));
  } else SignalError(pm, MSG_SYSTEM_ERROR, 0);
  describeNew(pm, d, r);
  return r;
}

static int32_t intVector(PMR* pm, const int32_t* v, int n) {
  uint8_t* b = AllocArray(pm, n, 1, XI);
  memcpy(Blk(b)->data(), v, 4 * size_t(n));
  return Owner(b);
}

static int32_t msOf(const struct timeval& t) { return int32_t(t.tv_sec * 1000 + t.tv_usec / 1000); }

// code0 is one less than the code in kComputed, which is how NameClassOf stores it.
int32_t SysVarValue(PMR* pm, int code0, Descriptor* d) {
  int32_t r = 0;
  switch (code0 + 1) {
    case 1: {
      struct rusage ru;
      getrusage(RUSAGE_SELF, &ru);
      struct timespec now;
      clock_gettime(CLOCK_MONOTONIC, &now);
      int32_t connect = int32_t(now.tv_sec * 1000 + now.tv_nsec / 1000000) - (pm->pt ? pm->pt->starticks : 0);
      int32_t v[4] = {pm->sess->user.proc, msOf(ru.ru_utime) + msOf(ru.ru_stime), connect, pm->pt ? pm->pt->keying : 0};
      r = intVector(pm, v, 4);
      break;
    }
    case 2: {
      uint8_t* b = AllocArray(pm, 256, 1, XC);
      for (int i = 0; i < 256; ++i) Blk(b)->data()[i] = uint8_t(i);
      r = Owner(b);
      break;
    }
    case 3: {
      std::vector<int32_t> lines;
      // Runs from the top of the stack down, so the line of the innermost function comes first.
      for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
        uint8_t* e = ObjectByRI(pm, StackSlot(pm, i));
        if (e && Blk(e)->type == XXFN) lines.push_back(std::abs(*W32(e, kFrLineNo)));
      }
      r = lines.empty() ? Owner(AllocArray(pm, 0, 1, XB)) : intVector(pm, lines.data(), int(lines.size()));
      break;
    }
    case 4: {
      struct timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      double tz = GetTimeZone(pm);
      // The zone is added to UTC and the sum split with gmtime_r, so the C library's own zone
      // plays no part. A zone of 5.5 adds 19800 seconds.
      time_t t = now.tv_sec + time_t(std::lround(tz * 3600));
      struct tm g;
      gmtime_r(&t, &g);
      int32_t v[7] = {
          g.tm_year + 1900, g.tm_mon + 1, g.tm_mday, g.tm_hour, g.tm_min, g.tm_sec, int32_t(now.tv_nsec / 1000000)};
      r = intVector(pm, v, 7);
      break;
    }
    case 5: r = Owner(MakeIntegerScalar(pm, 1)); break;
    case 6: {
      // Collecting first lets the gap between ALM and AHM take in the room that garbage held.
      GCOL(pm);
      r = scalarReal(pm, double(pm->heap.AHM - pm->heap.ALM));
      break;
    }
    case 7: {
      const uint8_t tc[3] = {8, 13, 10};
      r = charVector(pm, tc, 3);
      break;
    }
    case 8: r = QuadETValue(pm); break;
    case 9: r = QuadEMValue(pm); break;
    default: SignalError(pm, MSG_SYSTEM_ERROR, 0);
  }
  describeNew(pm, d, r);
  return r;
}

// Gives the milliseconds of CPU time of the calling thread since the last mark and moves the mark.
// A reading behind the mark gives 0 and leaves it where it is.
int32_t CpuTime(PMR* pm) {
  struct rusage ru;
  getrusage(RUSAGE_THREAD, &ru);
  int32_t now = msOf(ru.ru_utime) + msOf(ru.ru_stime);
  int32_t d = now - pm->cpucheck;
  if (d < 0) return 0;
  pm->cpucheck = now;
  return d;
}

void CpuTimeAccount(PMR* pm) {
  for (int32_t i = pm->heap.stacktop; i >= 1; --i) {
    uint8_t* e = ObjectByRI(pm, StackSlot(pm, i));
    if (!e) continue;
    int t = Blk(e)->type;
    // An error record ends the search. CpuTime has not been called by then, so the time stays for
    // a later call to count.
    if (t == XERR) return;
    if (t != XXFN && t != XXQ) continue;
    uint8_t* f = ObjectByRI(pm, FrameWord(e, kFrFn));
    // Only a function with bit 0x08 in rank keeps a running total, a real 24 bytes before the end
    // of its block. Frames without one are passed over, so their time goes to the nearest one
    // below that has it.
    if (!f || Blk(f)->type != XDFS || !(Blk(f)->rank & 0x08) || Blk(f)->size < 40) continue;
    double acc;
    memcpy(&acc, f + Blk(f)->size - 24, 8);
    acc += CpuTime(pm);
    memcpy(f + Blk(f)->size - 24, &acc, 8);
    return;
  }
}

Descriptor* ApvAsInteger(Descriptor* d) {
  // An empty progression is described as Boolean and any other as integer. Only the descriptor
  // changes, not the stored block.
  if (d->type == XAPV) d->type = d->nelm == 0 ? XB : XI;
  return d;
}

double SystemTimeZone() {
  // The C library's zone is process-wide: instances started on several threads at once read it
  // one at a time.
  static std::mutex m;
  std::lock_guard<std::mutex> lk(m);
  tzset();
  // The C library's timezone counts seconds west of UTC, hence the sign: 18000 gives -5.
  return -double(timezone) / 3600.0;
}

}  // namespace kalo
