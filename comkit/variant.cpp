// BSTRs, VARIANTs and SAFEARRAYs. A BSTR is a block whose first 4 bytes hold the text's byte
// length, the text and a terminating zero unit after it; a SAFEARRAY descriptor is preceded by
// 16 bytes holding its element type. A locked array cannot be destroyed; clearing a VARIANT
// releases exactly what it owns (by-reference VARIANTs own nothing).
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kalo/comkit.h"

namespace {

// Only the last four bytes before the descriptor hold the type. The full 16 keep the descriptor as
// well aligned as the block it lies in.
constexpr size_t kDescriptorPrefix = 16;

// Does not accept null; SysAllocString tests for it first.
size_t U16Len(const OLECHAR* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

// Zero means the type cannot be an array element or a by-reference value, and both SafeArrayCreate
// and VariantCopyInd refuse it on that account. Strings and objects count as 8 because they are
// stored as 64-bit pointers.
size_t ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1: return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL: return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR: return 4;
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_I8:
    case VT_UI8:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_UNKNOWN: return 8;
    case VT_VARIANT: return sizeof(VARIANT);
    case VT_DECIMAL: return sizeof(DECIMAL);
    default: return 0;
  }
}

USHORT FeaturesOf(VARTYPE vt) {
  USHORT f = FADF_HAVEVARTYPE;
  if (vt == VT_BSTR) f |= FADF_BSTR;
  if (vt == VT_UNKNOWN) f |= FADF_UNKNOWN;
  if (vt == VT_DISPATCH) f |= FADF_DISPATCH;
  if (vt == VT_VARIANT) f |= FADF_VARIANT;
  return f;
}

// A dimension without elements makes the product zero, so loops over the cells then do nothing.
size_t CellCount(const SAFEARRAY* a) {
  size_t n = 1;
  for (USHORT d = 0; d < a->cDims; ++d) n *= a->rgsabound[d].cElements;
  return n;
}

// Releases what each element owns.
void ClearElements(SAFEARRAY* a, VARTYPE vt) {
  // Relies on SafeArrayCreate having zeroed the data: an element never set is a null pointer or a
  // VT_EMPTY, and both are harmless to clear.
  size_t n = CellCount(a);
  for (size_t i = 0; i < n; ++i) {
    char* p = static_cast<char*>(a->pvData) + i * a->cbElements;
    if (vt == VT_BSTR) {
      SysFreeString(*reinterpret_cast<BSTR*>(p));
    } else if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      IUnknown* u = *reinterpret_cast<IUnknown**>(p);
      if (u) u->Release();
    } else if (vt == VT_VARIANT) {
      VariantClear(reinterpret_cast<VARIANT*>(p));
    }
  }
}

// The value of a numeric VARIANT (already dereferenced) as a double and, when it is integral,
// exactly as an integer; false for a type that is not a number.
bool NumberOf(const VARIANT& v, double* d, int64_t* i, bool* integral) {
  *integral = true;
  switch (v.vt) {
    // An empty VARIANT counts as the number 0.
    case VT_EMPTY: *i = 0; break;
    case VT_I1: *i = int64_t(uint8_t(v.cVal) ^ 0x80) - 0x80; break;  // sign-extended
    case VT_UI1: *i = v.bVal; break;
    case VT_I2: *i = v.iVal; break;
    // VARIANT_TRUE is -1, so True turned into an integer gives -1, not 1.
    case VT_BOOL: *i = v.boolVal; break;
    case VT_UI2: *i = v.uiVal; break;
    case VT_I4:
    case VT_INT:
    case VT_ERROR: *i = v.lVal; break;
    case VT_UI4:
    case VT_UINT: *i = v.ulVal; break;
    case VT_I8: *i = v.llVal; break;
    case VT_UI8:
      // Too large for the signed result, so only the rounded double is given and i stays unset.
      if (v.ullVal > uint64_t(INT64_MAX)) {
        *integral = false;
        *d = double(v.ullVal);
        return true;
      }
      *i = int64_t(v.ullVal);
      break;
    case VT_R4:
    case VT_R8:
    case VT_DATE:
    case VT_CY:
      *d = v.vt == VT_R4 ? double(v.fltVal) : v.vt == VT_CY ? double(v.cyVal.int64) / 10000.0 : v.dblVal;
      *integral = std::nearbyint(*d) == *d && std::fabs(*d) < 9.2e18;
      // The limit lies just below 2 to the power of 63, about 9.223e18, so this cast is always
      // defined. NaN fails the comparison with itself and infinity fails the limit. Currency is
      // held in ten-thousandths, so a stored 12500 is 1.25 and not integral.
      if (*integral) *i = int64_t(*d);
      return true;
    default: return false;
  }
  *d = double(*i);
  return true;
}

// Each case checks the range before it writes, and the type tag is set last. On failure dst
// therefore keeps its old tag and can still be cleared as what it was.
HRESULT StoreInteger(VARIANT* dst, int64_t i, VARTYPE vt) {
  auto in = [&](int64_t lo, int64_t hi) { return i >= lo && i <= hi; };
  switch (vt) {
    case VT_I1:
      if (!in(-128, 127)) return DISP_E_OVERFLOW;
      dst->cVal = int8_t(i);
      break;
    case VT_UI1:
      if (!in(0, 255)) return DISP_E_OVERFLOW;
      dst->bVal = BYTE(i);
      break;
    case VT_I2:
      if (!in(-32768, 32767)) return DISP_E_OVERFLOW;
      dst->iVal = SHORT(i);
      break;
    case VT_UI2:
      if (!in(0, 65535)) return DISP_E_OVERFLOW;
      dst->uiVal = USHORT(i);
      break;
    case VT_I4:
    case VT_INT:
      if (!in(INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW;
      dst->lVal = LONG(i);
      break;
    case VT_UI4:
    case VT_UINT:
      if (!in(0, UINT32_MAX)) return DISP_E_OVERFLOW;
      dst->ulVal = ULONG(i);
      break;
    case VT_I8: dst->llVal = i; break;
    case VT_UI8:
      if (i < 0) return DISP_E_OVERFLOW;
      dst->ullVal = uint64_t(i);
      break;
    // Any value but zero becomes VARIANT_TRUE, so there is no range to check.
    case VT_BOOL: dst->boolVal = i ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  dst->vt = vt;
  return S_OK;
}

// Integral values print all their digits: 2.0 becomes "2". Others get 15 significant digits, so
// 0.1 prints as "0.1" without the tail of its binary form. The longest 64-bit integer takes 20
// characters, well inside the buffer.
BSTR NumberText(double d, int64_t i, bool integral) {
  char buf[40];
  if (integral) snprintf(buf, sizeof buf, "%lld", static_cast<long long>(i));
  else snprintf(buf, sizeof buf, "%.15g", d);
  OLECHAR w[40];
  size_t n = strlen(buf);
  // Runs up to and including n, so the terminating zero is copied as well.
  for (size_t k = 0; k <= n; ++k) w[k] = OLECHAR(buf[k]);
  return SysAllocString(w);
}

// A number read from a whole text (blanks around it allowed).
bool ParseNumber(const OLECHAR* s, double* d) {
  std::string t;
  for (const OLECHAR* p = s; *p; ++p) {
    // Refused before the narrowing, which could otherwise turn a wide character into a digit.
    if (*p > 0x7F) return false;
    t += char(*p);
  }
  const char* b = t.c_str();
  char* end = nullptr;
  *d = strtod(b, &end);
  // Nothing was read, as with an empty text. Otherwise only blanks may follow the number, so "12 "
  // is accepted and "12a" is not. The final test for a finite value turns away "inf", "nan" and
  // overflows such as "1e999".
  if (end == b) return false;
  while (*end == ' ') ++end;
  return *end == 0 && std::isfinite(*d);
}

}  // namespace

extern "C" {

// The returned pointer is 4 bytes into the block, at the text. "abc" takes 4 + 6 + 2 = 12 bytes
// with a stored length of 6. A null s gives a string of len zero units for the caller to fill, and
// zeros inside s are kept.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len) {
  auto* block = static_cast<char*>(malloc(4 + size_t(len) * 2 + 2));
  if (!block) return nullptr;
  uint32_t bytes = len * 2;
  memcpy(block, &bytes, 4);
  auto* text = reinterpret_cast<OLECHAR*>(block + 4);
  if (s) memcpy(text, s, size_t(len) * 2);
  else memset(text, 0, size_t(len) * 2);
  text[len] = 0;
  return text;
}

BSTR SysAllocString(const OLECHAR* s) { return s ? SysAllocStringLen(s, UINT(U16Len(s))) : nullptr; }

// The block begins 4 bytes before the text, and that is the address malloc gave. Such a string
// must never go to free directly.
void SysFreeString(BSTR s) {
  if (s) free(reinterpret_cast<char*>(s) - 4);
}

// Reads the stored length, so zeros inside the text count, unlike with U16Len. A null BSTR is an
// empty string.
UINT SysStringLen(BSTR s) {
  if (!s) return 0;
  uint32_t bytes;
  memcpy(&bytes, reinterpret_cast<char*>(s) - 4, 4);
  return bytes / 2;
}

// Asks for at least one byte, so that null means failure and not an empty request.
void* CoTaskMemAlloc(size_t n) { return malloc(n ? n : 1); }
void CoTaskMemFree(void* p) { free(p); }

// Releases nothing: it is for fresh memory, and on a VARIANT that owns something it would lose it.
// VariantClear is the one to use there.
void VariantInit(VARIANT* v) {
  memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    // VT_ARRAY is a flag joined with the element type, so it is tested before the switch on plain
    // types.
    if (v->vt & VT_ARRAY) {
      if (v->parray) {
        HRESULT h = SafeArrayDestroy(v->parray);
        // A locked array makes the call fail with the VARIANT unchanged, so it still owns the
        // array and can be cleared after the unlock.
        if (FAILED(h)) return h;
      }
    } else {
      switch (v->vt) {
        case VT_BSTR: SysFreeString(v->bstrVal); break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
          if (v->punkVal) v->punkVal->Release();
          break;
        default: break;
      }
    }
  }
  // By-reference VARIANTs also end up empty, while the variable they point to is untouched.
  VariantInit(v);
  return S_OK;
}

// The new value is built completely in tmp before dst is cleared, so dst keeps its old value when
// memory runs out. A by-reference source is copied as a reference; VariantCopyInd is the one that
// follows it.
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  // Needed because clearing dst would be clearing the source.
  if (dst == src) return S_OK;
  VARIANT tmp = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt & VT_ARRAY) {
      if (src->parray && FAILED(SafeArrayCopy(src->parray, &tmp.parray))) return E_OUTOFMEMORY;
    } else if (src->vt == VT_BSTR) {
      if (src->bstrVal) {
        tmp.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
        if (!tmp.bstrVal) return E_OUTOFMEMORY;
      }
    } else if (src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) {
      // Taken before dst is cleared: if dst holds the last reference to the same object, the other
      // order would free it.
      if (src->punkVal) src->punkVal->AddRef();
    }
  }
  VariantClear(dst);
  *dst = tmp;
  return S_OK;
}

// Copies the value a reference leads to: VT_BYREF | VT_I4 pointing at 7 gives a plain VT_I4 of 7.
// The result is independent of the variable referred to.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
  if (!dst || !src) return E_INVALIDARG;
  if (!(src->vt & VT_BYREF)) return VariantCopy(dst, src);
  VARTYPE base = VARTYPE(src->vt & ~VT_BYREF);
  if (!src->byref) return E_INVALIDARG;
  VARIANT v;
  VariantInit(&v);
  if (base == VT_VARIANT) {
    // Only one level is followed; a reference to a VARIANT that is itself a reference is refused.
    if (src->pvarVal->vt & VT_BYREF) return E_INVALIDARG;
    return VariantCopy(dst, src->pvarVal);
  }
  if (base == VT_DECIMAL) {
    VariantClear(dst);
    dst->decVal = *src->pdecVal;
    // A DECIMAL covers the whole VARIANT, type tag included, so the tag must be written after the
    // value.
    dst->vt = VT_DECIMAL;
    return S_OK;
  }
  v.vt = base;
  if (base & VT_ARRAY) {
    v.parray = *src->pparray;
  } else {
    size_t n = ElementSize(base);
    if (!n) return DISP_E_BADVARTYPE;
    // At most 8 bytes, since the larger VARIANT and DECIMAL were dealt with above.
    memcpy(&v.llVal, src->byref, n);
  }
  // v only borrows the string, object or array of the variable. VariantCopy gives dst its own, and
  // v must not be cleared.
  return VariantCopy(dst, &v);
}

// Works on in, a dereferenced copy of src, and builds the result in out. dst is replaced only at
// the end, so it may be the same VARIANT as src and keeps its value on failure.
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT, VARTYPE vt) {
  if (!dst || !src) return E_INVALIDARG;
  VARIANT in;
  VariantInit(&in);
  HRESULT h = VariantCopyInd(&in, src);
  if (FAILED(h)) return h;
  VARIANT out;
  VariantInit(&out);
  if (in.vt == vt) {
    out = in;
    // What in owned has moved to out; emptying it keeps the VariantClear below from freeing it.
    VariantInit(&in);
  } else if (vt == VT_BSTR) {
    double d = 0;
    int64_t i = 0;
    bool integral = false;
    // Tested before NumberOf, which would turn True into "-1".
    if (in.vt == VT_BOOL) {
      out.bstrVal = SysAllocString(in.boolVal ? u"True" : u"False");
    } else if (NumberOf(in, &d, &i, &integral)) {
      out.bstrVal = NumberText(d, i, integral);
    } else {
      h = DISP_E_TYPEMISMATCH;
    }
    if (SUCCEEDED(h)) {
      if (!out.bstrVal) h = E_OUTOFMEMORY;
      else out.vt = VT_BSTR;
    }
  } else {
    double d = 0;
    int64_t i = 0;
    bool integral = false;
    bool number = NumberOf(in, &d, &i, &integral);
    // A text is read as a number only when the target is another type; one that does not parse is
    // a type mismatch.
    if (!number && in.vt == VT_BSTR && in.bstrVal && ParseNumber(in.bstrVal, &d)) {
      number = true;
      integral = std::nearbyint(d) == d && std::fabs(d) < 9.2e18;
      if (integral) i = int64_t(d);
    }
    if (!number) {
      h = DISP_E_TYPEMISMATCH;
    } else if (vt == VT_R8 || vt == VT_DATE) {
      out.dblVal = d;
      out.vt = vt;
    } else if (vt == VT_R4) {
      if (std::fabs(d) > 3.4e38) h = DISP_E_OVERFLOW;
      out.fltVal = float(d);
      out.vt = VT_R4;
    } else if (vt == VT_CY) {
      if (std::fabs(d) > 9.2e14) h = DISP_E_OVERFLOW;
      // Scaled to ten-thousandths: 1.25 is stored as 12500. The limit of 9.2e14 above keeps the
      // scaled value within 64 bits.
      out.cyVal.int64 = int64_t(std::nearbyint(d * 10000.0));
      out.vt = VT_CY;
    } else {
      // Integers from reals round to nearest, as COM's coercions do.
      if (!integral) {
        // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5
        // becomes 4.
        double r = std::nearbyint(d);
        if (std::fabs(r) >= 9.2e18) return VariantClear(&in), DISP_E_OVERFLOW;
        i = int64_t(r);
      }
      // Decided by the value before rounding, so 0.4 is True although it rounds to 0.
      if (vt == VT_BOOL) i = d != 0;
      h = StoreInteger(&out, i, vt);
    }
  }
  VariantClear(&in);
  if (FAILED(h)) {
    VariantClear(&out);
    return h;
  }
  VariantClear(dst);
  *dst = out;
  return S_OK;
}

// Returns null for bad arguments as well as for lack of memory. The bounds come with the leftmost
// dimension first, and both the descriptor and the data start out zeroed.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds) {
  size_t el = ElementSize(vt);
  if (!dims || dims > 65535 || !bounds || !el) return nullptr;
  size_t cells = 1;
  for (UINT d = 0; d < dims; ++d) {
    cells *= bounds[d].cElements;
    // Tested after every factor, not once at the end: with at most 2^31 cells so far, the next
    // 32-bit factor cannot overflow the 64-bit product.
    if (cells > (size_t(1) << 31)) return nullptr;
  }
  // SAFEARRAY already contains one bound, hence dims - 1 more.
  size_t desc = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<char*>(calloc(1, kDescriptorPrefix + desc));
  if (!block) return nullptr;
  // The type goes into the last 4 bytes of the prefix, where SafeArrayGetVartype looks for it.
  memcpy(block + kDescriptorPrefix - 4, &vt, sizeof vt);
  auto* a = reinterpret_cast<SAFEARRAY*>(block + kDescriptorPrefix);
  a->cDims = USHORT(dims);
  a->fFeatures = FeaturesOf(vt);
  a->cbElements = ULONG(el);
  // Stored in reverse, the rightmost dimension first. Everything that takes a dimension number has
  // to undo this.
  for (UINT d = 0; d < dims; ++d) a->rgsabound[dims - 1 - d] = bounds[d];
  // At least one cell is allocated, so an array without elements still has data and null means
  // only that memory ran out.
  a->pvData = calloc(cells ? cells : 1, el);
  if (!a->pvData) {
    free(block);
    return nullptr;
  }
  return a;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count) {
  SAFEARRAYBOUND b{count, lbound};
  return SafeArrayCreate(vt, 1, &b);
}

// Works only on arrays made by SafeArrayCreate, since it reads the prefix in front of the
// descriptor.
HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt) {
  if (!a || !vt) return E_INVALIDARG;
  memcpy(vt, reinterpret_cast<char*>(a) - 4, sizeof *vt);
  return S_OK;
}

HRESULT SafeArrayDestroy(SAFEARRAY* a) {
  if (!a) return S_OK;
  // Refused before anything is released, so a locked array stays whole for whoever is using its
  // data.
  if (a->cLocks) return DISP_E_ARRAYISLOCKED;
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  // The elements must be released while their memory and the descriptor still exist.
  ClearElements(a, vt);
  free(a->pvData);
  free(reinterpret_cast<char*>(a) - kDescriptorPrefix);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* a) { return a ? a->cDims : 0; }
UINT SafeArrayGetElemsize(SAFEARRAY* a) { return a ? a->cbElements : 0; }

// Dimensions are numbered from 1 at the left. In an array of two, dimension 1 is found in
// rgsabound[1].
HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* out) {
  if (!a || !out) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  *out = a->rgsabound[a->cDims - dim].lLbound;
  return S_OK;
}

HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* out) {
  if (!a || !out) return E_INVALIDARG;
  if (dim < 1 || dim > a->cDims) return DISP_E_BADINDEX;
  // A lower bound of 1 with 5 elements gives 5; with no elements the answer is one below the lower
  // bound. The sum is done in 64 bits so that it cannot overflow on the way.
  const SAFEARRAYBOUND& b = a->rgsabound[a->cDims - dim];
  *out = LONG(int64_t(b.lLbound) + int64_t(b.cElements) - 1);
  return S_OK;
}

// Locks nest: each one needs its own unlock before the array can be destroyed.
HRESULT SafeArrayLock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  ++a->cLocks;
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* a) {
  if (!a) return E_INVALIDARG;
  if (!a->cLocks) return E_UNEXPECTED;
  --a->cLocks;
  return S_OK;
}

HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, LONG* indexes, void** out) {
  if (!a || !indexes || !out) return E_INVALIDARG;
  size_t cell = 0, stride = 1;
  for (USHORT d = 0; d < a->cDims; ++d) {
    const SAFEARRAYBOUND& b = a->rgsabound[d];
    // The offset from the lower bound: index 6 in a dimension starting at 5 is 1. It is formed in
    // 64 bits so that extreme bounds cannot wrap into the valid range.
    int64_t k = int64_t(indexes[d]) - b.lLbound;
    if (k < 0 || k >= int64_t(b.cElements)) return DISP_E_BADINDEX;
    cell += size_t(k) * stride;
    stride *= b.cElements;
  }
  *out = static_cast<char*>(a->pvData) + cell * a->cbElements;
  return S_OK;
}

// The caller receives its own copy or reference and must release it. For a VARIANT element, out
// must already be initialised, because VariantCopy clears it; for other types it is overwritten
// without a release.
HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indexes, void* out) {
  void* p = nullptr;
  HRESULT h = SafeArrayPtrOfIndex(a, indexes, &p);
  if (FAILED(h)) return h;
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(out), static_cast<VARIANT*>(p));
  if (vt == VT_BSTR) {
    BSTR s = *static_cast<BSTR*>(p);
    BSTR c = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !c) return E_OUTOFMEMORY;
    *static_cast<BSTR*>(out) = c;
    return S_OK;
  }
  memcpy(out, p, a->cbElements);
  if ((vt == VT_DISPATCH || vt == VT_UNKNOWN) && *static_cast<IUnknown**>(out))
    (*static_cast<IUnknown**>(out))->AddRef();
  return S_OK;
}

// For strings and objects value is the BSTR or interface pointer itself; for the rest it is the
// address of the value.
HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indexes, void* value) {
  void* p = nullptr;
  HRESULT h = SafeArrayPtrOfIndex(a, indexes, &p);
  if (FAILED(h)) return h;
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  if (vt == VT_VARIANT) return VariantCopy(static_cast<VARIANT*>(p), static_cast<VARIANT*>(value));
  if (vt == VT_BSTR) {
    BSTR s = static_cast<BSTR>(value);
    // Copied before the old string is freed, so an element may be assigned its own text and a
    // failed allocation leaves it unchanged.
    BSTR c = s ? SysAllocStringLen(s, SysStringLen(s)) : nullptr;
    if (s && !c) return E_OUTOFMEMORY;
    SysFreeString(*static_cast<BSTR*>(p));
    *static_cast<BSTR*>(p) = c;
    return S_OK;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
    auto* u = static_cast<IUnknown*>(value);
    // The new reference is taken before the old one is dropped, which matters when both are the
    // same object.
    if (u) u->AddRef();
    IUnknown* old = *static_cast<IUnknown**>(p);
    *static_cast<IUnknown**>(p) = u;
    if (old) old->Release();
    return S_OK;
  }
  memcpy(p, value, a->cbElements);
  return S_OK;
}

// Makes a deep copy: strings and VARIANTs are duplicated, and objects are shared with one more
// reference each. The copy starts unlocked, even if the source is locked.
HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out) {
  if (!a || !out) return E_INVALIDARG;
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(a, &vt);
  SAFEARRAYBOUND bounds[kComkitMaxDims];
  if (a->cDims > kComkitMaxDims) return E_INVALIDARG;
  // Turned back to leftmost first, because SafeArrayCreate reverses the order again.
  for (USHORT d = 0; d < a->cDims; ++d) bounds[d] = a->rgsabound[a->cDims - 1 - d];
  SAFEARRAY* c = SafeArrayCreate(vt, a->cDims, bounds);
  if (!c) return E_OUTOFMEMORY;
  size_t n = CellCount(a);
  for (size_t i = 0; i < n; ++i) {
    char* s = static_cast<char*>(a->pvData) + i * a->cbElements;
    char* t = static_cast<char*>(c->pvData) + i * a->cbElements;
    if (vt == VT_VARIANT) {
      if (FAILED(VariantCopy(reinterpret_cast<VARIANT*>(t), reinterpret_cast<VARIANT*>(s)))) {
        // Cells not yet reached are still zero, so a half-filled copy can be destroyed like a
        // complete one.
        SafeArrayDestroy(c);
        return E_OUTOFMEMORY;
      }
    } else if (vt == VT_BSTR) {
      BSTR b = *reinterpret_cast<BSTR*>(s);
      if (b && !(*reinterpret_cast<BSTR*>(t) = SysAllocStringLen(b, SysStringLen(b)))) {
        SafeArrayDestroy(c);
        return E_OUTOFMEMORY;
      }
    } else {
      memcpy(t, s, a->cbElements);
      if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
        IUnknown* u = *reinterpret_cast<IUnknown**>(t);
        // The memcpy duplicated the pointer, so the copy needs a reference of its own.
        if (u) u->AddRef();
      }
    }
  }
  *out = c;
  return S_OK;
}

}  // extern "C"
