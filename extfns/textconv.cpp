// CTUTF/UTFTC (characters to UTF-8 or UTF-7 bytes and back) and CTK/KTC (characters to the bytes
// of a code page and back). Characters reach UTF-16 through the interpreter's conversion
// requests; bytes travel in one-byte character vectors, one character per byte. Code pages are
// converted with iconv under the names of the table below; the default page is the option
// ANSICODEPAGE (1252 when it is not set).
#include <iconv.h>

#include <cerrno>
#include <cstdlib>

#include "extframe.h"
#include "utf.h"

namespace extfns {

namespace {

// The one-element integer left argument, or the default; false with the code set.
bool smallInt(PiBlock* b, int32_t* value) {
  Obj* l = leftObj(b);
  if (l->rank > 1) return fail(b, E_RANK), false;
  if (l->nelm != 1) return fail(b, E_LENGTH), false;
  if (l->type == T_INT) {
    copyBytes(value, l->data(), 4);
    return true;
  }
  if (l->type == T_APV) {
    copyBytes(value, l->data(), 4);
    return true;
  }
  if (l->type == T_BOOL) {
    *value = (l->data()[0] & 0x80) ? 1 : 0;
    return true;
  }
  Held h(b);
  if (!h.add(cbget(b, b->left_ri, T_INT, &l))) return fail(b, E_DOMAIN), false;
  copyBytes(value, l->data(), 4);
  return true;
}

// UTF-16 of a character scalar or vector (right argument).
bool toUtf16(PiBlock* b, std::vector<uint16_t>& out) {
  Obj* r = rightObj(b);
  size_t n = size_t(r->nelm);
  out.assign(n, 0);
  int rc = request(b, r->type == T_CHAR ? PI_C1TOC2 : PI_C4TOC2, reinterpret_cast<intptr_t>(rightObj(b)->data()),
                   reinterpret_cast<intptr_t>(out.data()), intptr_t(n));
  return rc == 0;
}

// Common argument checks; 0 = go on, 1 = answered (result or failure set).
int checkRight(PiBlock* b, bool needsChars) {
  Obj* r = rightObj(b);
  if (r->nelm == 0) {
    int32_t ri = cbchars(b, "", 0);
    if (ri) setResult(b, ri);
    return 1;
  }
  if (r->rank > 1) return fail(b, E_RANK), 1;
  if (needsChars && !isChar(r)) return fail(b, E_DOMAIN), 1;
  return 0;
}

// The bytes of the right argument (converted to one-byte characters when it is not).
bool rightBytes(PiBlock* b, std::vector<uint8_t>& out) {
  Obj* r = rightObj(b);
  if (r->type == T_CHAR) {
    out.assign(r->data(), r->data() + r->nelm);
    return true;
  }
  Held h(b);
  if (!h.add(cbget(b, b->right_ri, T_CHAR, &r))) return false;
  out.assign(r->data(), r->data() + r->nelm);
  return true;
}

struct PageName {
  int page;
  const char* name;
};
const PageName kPages[] = {
    {437, "CP437"},        {737, "CP737"},         {775, "CP775"},         {850, "CP850"},
    {852, "CP852"},        {855, "CP855"},         {857, "CP857"},         {858, "CP858"},
    {860, "CP860"},        {861, "CP861"},         {862, "CP862"},         {863, "CP863"},
    {864, "CP864"},        {865, "CP865"},         {866, "CP866"},         {869, "CP869"},
    {874, "CP874"},        {932, "CP932"},         {936, "CP936"},         {949, "CP949"},
    {950, "CP950"},        {1200, "UTF-16LE"},     {1201, "UTF-16BE"},     {1250, "CP1250"},
    {1251, "CP1251"},      {1252, "CP1252"},       {1253, "CP1253"},       {1254, "CP1254"},
    {1255, "CP1255"},      {1256, "CP1256"},       {1257, "CP1257"},       {1258, "CP1258"},
    {10000, "MACINTOSH"},  {20127, "ASCII"},       {20866, "KOI8-R"},      {21866, "KOI8-U"},
    {28591, "ISO-8859-1"}, {28592, "ISO-8859-2"},  {28593, "ISO-8859-3"},  {28594, "ISO-8859-4"},
    {28595, "ISO-8859-5"}, {28596, "ISO-8859-6"},  {28597, "ISO-8859-7"},  {28598, "ISO-8859-8"},
    {28599, "ISO-8859-9"}, {28603, "ISO-8859-13"}, {28605, "ISO-8859-15"}, {50220, "ISO-2022-JP"},
    {51932, "EUC-JP"},     {51949, "EUC-KR"},      {54936, "GB18030"},     {65000, "UTF-7"},
    {65001, "UTF-8"}};

const char* pageName(int page) {
  for (const PageName& p : kPages)
    if (p.page == page) return p.name;
  return nullptr;
}

int defaultPage(PiBlock* b) {
  Req q{reinterpret_cast<intptr_t>("ANSICODEPAGE"), 0, 0};
  int page = 1252;
  if (request(b, PI_GETENVOPT, q) == 0 && q.w1) {
    char* text = reinterpret_cast<char*>(q.w1);
    char* end;
    long v = strtol(text, &end, 10);
    if (end != text && v > 0 && v < 65536) page = int(v);
    free(text);
  }
  b->code = 0;
  return page;
}

// Converts with iconv (no transliteration: a character the page lacks fails); false when the
// conversion is unknown or the text does not convert.
bool iconvAll(const char* to, const char* from, const uint8_t* in, size_t n, std::vector<uint8_t>& out) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) return false;
  out.assign(n * 4 + 16, 0);
  char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
  size_t il = n;
  size_t done = 0;
  bool ok = true;
  for (;;) {
    char* op = reinterpret_cast<char*>(out.data() + done);
    size_t ol = out.size() - done;
    size_t r = il ? iconv(cd, &ip, &il, &op, &ol) : iconv(cd, nullptr, nullptr, &op, &ol);
    done = size_t(reinterpret_cast<uint8_t*>(op) - out.data());
    if (r == size_t(-1) && errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    if (r == size_t(-1)) {
      ok = false;
      break;
    }
    if (il == 0 && r != size_t(-1)) {
      // Flushed: done when the shift state was written.
      char* fp = reinterpret_cast<char*>(out.data() + done);
      size_t fl = out.size() - done;
      if (iconv(cd, nullptr, nullptr, &fp, &fl) == size_t(-1)) ok = false;
      done = size_t(reinterpret_cast<uint8_t*>(fp) - out.data());
      break;
    }
  }
  iconv_close(cd);
  out.resize(done);
  return ok;
}

// Opens a converter's call: the optional small integer on the left (left keeps its default when
// there is none; one `allowed` refuses is a DOMAIN ERROR) and the text on the right. false when
// the call is answered already: an error, or the empty result of an empty right argument.
bool openCall(PiBlock* b, bool needsChars, int32_t* left, bool (*allowed)(int32_t) = nullptr) {
  if (!enter(b, true, false)) return false;
  if (b->left_ri) {
    if (!smallInt(b, left)) return false;
    if (allowed && !allowed(*left)) return fail(b, E_DOMAIN), false;
  }
  if (!b->right_ri) return fail(b, E_VALENCE), false;
  return !checkRight(b, needsChars);
}

bool utfForm(int32_t form) { return form == 7 || form == 8; }

}  // namespace

EXTFN_EXPORT void CTUTF(PiBlock* b) {
  int32_t form = 8;
  if (!openCall(b, true, &form, utfForm)) return;
  std::vector<uint16_t> units;
  if (!toUtf16(b, units)) return;
  size_t need = form == 7 ? utf7size(units.data(), units.size(), true, true) : utf8size(units.data(), units.size());
  std::vector<uint8_t> bytes(need);
  const uint16_t* s = units.data();
  uint8_t* d = bytes.data();
  int rc = form == 7 ? ucs2toutf7(&s, s + units.size(), &d, d + need, true, true)
                     : utf16toutf8(&s, s + units.size(), &d, d + need);
  if (rc == UTF_INVALID || rc == UTF_SHORT) return void(fail(b, E_DOMAIN));
  if (rc) return void(fail(b, E_SYSTEM));
  int32_t ri = cbchars(b, bytes.data(), int64_t(need));
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void UTFTC(PiBlock* b) {
  int32_t form = 8;
  if (!openCall(b, false, &form, utfForm)) return;
  std::vector<uint8_t> bytes;
  if (!rightBytes(b, bytes)) return;
  int status = UTF_OK;
  int64_t count = form == 7 ? utf7count(bytes.data(), bytes.size()) : utf8count(bytes.data(), bytes.size(), &status);
  if (count < 0 || status) return void(fail(b, E_DOMAIN));
  std::vector<uint16_t> units(static_cast<size_t>(count), 0);
  const uint8_t* s = bytes.data();
  uint16_t* d = units.data();
  int rc =
      form == 7 ? utf7toucs2(&s, s + bytes.size(), &d, d + count) : utf8toutf16(&s, s + bytes.size(), &d, d + count);
  if (rc == UTF_INVALID || rc == UTF_SHORT) return void(fail(b, E_DOMAIN));
  if (rc) return void(fail(b, E_SYSTEM));
  int32_t ri = unitsResult(b, units);
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void CTK(PiBlock* b) {
  int32_t page = 0;
  if (!openCall(b, true, &page)) return;
  if (!b->left_ri) page = defaultPage(b);
  std::vector<uint16_t> units;
  if (!toUtf16(b, units)) return;
  const char* name = pageName(page);
  std::vector<uint8_t> out;
  if (!name || !iconvAll(name, "UTF-16LE", reinterpret_cast<const uint8_t*>(units.data()), 2 * units.size(), out))
    return void(fail(b, E_DOMAIN));
  int32_t ri = cbchars(b, out.data(), int64_t(out.size()));
  if (ri) setResult(b, ri);
}

EXTFN_EXPORT void KTC(PiBlock* b) {
  int32_t page = 0;
  if (!openCall(b, false, &page)) return;
  if (!b->left_ri) page = defaultPage(b);
  std::vector<uint8_t> bytes;
  if (!rightBytes(b, bytes)) return;
  const char* name = pageName(page);
  std::vector<uint8_t> out;
  if (!name || !iconvAll("UTF-16LE", name, bytes.data(), bytes.size(), out)) return void(fail(b, E_DOMAIN));
  std::vector<uint16_t> units(out.size() / 2);
  if (!units.empty()) copyBytes(units.data(), out.data(), 2 * units.size());
  int32_t ri = unitsResult(b, units);
  if (ri) setResult(b, ri);
}

}  // namespace extfns
