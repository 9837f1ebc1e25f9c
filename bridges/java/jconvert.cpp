// Conversion between interpreter objects and Java values, driven by a JNI type signature. Numbers
// are read through one conversion of the whole object to complex; primitive arrays cross in one
// step each way. Every failure leaves its return code in the request block and releases what the
// routine made; an integer standing for a Java object must be 0 or a handle the bridge gave out.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "javalink.h"

namespace {

// The match must end the signature or stand last before the ')' of a parameter list, so callers
// may pass a pointer into a longer signature. "[Ljava/lang/String;" does not match; array code
// steps past the bracket first.
bool isString(const char* sig) {
  return strncmp(sig, "Ljava/lang/String;", 18) == 0 && (sig[18] == 0 || sig[18] == ')');
}

// The length of one type in a signature ("I", "[[I", "Ljava/lang/Object;"); 0 when malformed.
size_t typeLength(const char* s) {
  // Leading brackets count towards the length: "[[I" gives 3 and "[Ljava/lang/String;" gives 19. A
  // lone "[" gives 0, because an array needs an element type after it.
  size_t n = 0;
  while (s[n] == '[') ++n;
  if (s[n] == 'L') {
    const char* end = strchr(s + n, ';');
    return end ? size_t(end - s) + 1 : 0;
  }
  // strchr also finds the terminating zero of its list, so s[n] is tested too; otherwise the end
  // of the text would pass as a type.
  return strchr("BCDFIJSZ", s[n]) && s[n] ? n + 1 : 0;
}

// The complex number of element i of a type-3 view.
void complexAt(const ObjView& v, int64_t i, double* re, double* im) {
  // Each element takes 16 bytes, real part first. Copying the bytes out means the data needs no
  // particular alignment.
  memcpy(re, v.data() + 16 * i, 8);
  memcpy(im, v.data() + 16 * i + 8, 8);
}

// The object type to request from GetRiData before elementValue reads the data. Everything except
// B and C goes through type 3, even L, because a Java object is represented by an integer handle.
int convertType(char letter) { return letter == 'B' ? 4 : letter == 'C' ? 5 : 3; }

// One element (already range-checked) as a JNI value.
bool elementValue(KaloEnv* e, char letter, const ObjView& v, int64_t i, jvalue* out) {
  // The view must already have the type convertType gives for this letter, since the element size
  // (1, 4 or 16 bytes) follows from the letter alone. On false the code is in the request block,
  // and the caller still has to free the converted object.
  if (letter == 'B') {
    out->b = jbyte(v.data()[i]);
    return true;
  }
  if (letter == 'C') {
    uint32_t c;
    memcpy(&c, v.data() + 4 * i, 4);
    out->c = jchar(c & 0xFFFF);
    return true;
  }
  double re, im;
  complexAt(v, i, &re, &im);
  // A nonzero answer means the number does not fit. The integer casts below rely on this test,
  // because casting a double outside the target's range is undefined.
  if (FitsJavaType(letter, re, im)) {
    SetRc(e, kRcDomain, 0);
    return false;
  }
  switch (letter) {
    case 'D': out->d = re; break;
    case 'F': out->f = float(re); break;
    case 'I': out->i = jint(re); break;
    case 'S': out->s = jshort(re); break;
    // 2^63 passes the range test but is one more than the largest jlong, so it is clamped to
    // 2^63-1 instead of being cast.
    case 'J': out->j = re >= 9223372036854775808.0 ? INT64_MAX : jlong(re); break;
    // Any nonzero number is true, including one with only an imaginary part, because FitsJavaType
    // puts no limit on Z.
    case 'Z': out->z = (re != 0 || im != 0) ? JNI_TRUE : JNI_FALSE; break;
    case 'L': {
      int32_t h = int32_t(re);
      // Handle 0 stands for Java null and is not looked up, so null is a valid result and not a
      // failure.
      if (h == 0) {
        out->l = nullptr;
        break;
      }
      jobject r = ReferenceOf(h, kLocalRefs | kGlobalRefs);
      if (!r) {
        SetRc(e, kRcDomain, 0);
        return false;
      }
      // The reference still belongs to the handle tables. The cleanup code here deletes the
      // strings and arrays it built, but not an object found this way.
      out->l = r;
      break;
    }
    default: SetRc(e, kRcSyntax, 2); return false;
  }
  return true;
}

jobject riToJavaArray(KaloEnv* e, JNIEnv* env, int32_t ri, const char* sig);

}  // namespace

// Returns nonzero when the number does NOT fit the type, so callers treat a true result as the
// failure. No rounding is tolerated: 2.5 is refused for I, and 40000 is refused for S but accepted
// for I.
int FitsJavaType(char letter, double re, double im) {
  switch (letter) {
    case 'D':
    case 'F': return im != 0;
    case 'I':
    // NaN differs from its own floor and fails the first comparison after the imaginary test; an
    // infinity equals its floor and is caught by the range limits.
    case 'L': return im != 0 || re != std::floor(re) || re < -2147483648.0 || re > 2147483647.0;
    case 'S': return im != 0 || re != std::floor(re) || re < -32768.0 || re > 32767.0;
    // A long must also lie in the 64-bit range before it is converted. 2^63 is taken: it is
    // the number the largest long becomes, so a long read back from APL is that long again.
    case 'J': return im != 0 || re != std::floor(re) || re < -9223372036854775808.0 || re > 9223372036854775808.0;
    // Z, B and C arrive here: Z accepts every number, and elementValue handles the other two
    // before it asks.
    default: return 0;
  }
}

// Converts to type 5 first, then copies one 4-byte element into each Java char. A scalar becomes a
// string of length 1 and an empty vector an empty string; a matrix is a rank error. The result is
// a new local reference, or null with the code set.
jstring RiToJavaString(JNIEnv* env, KaloEnv* e, int32_t ri) {
  ObjView v;
  int32_t c = GetRiData(e, ri, 5, &v);
  if (!c) return nullptr;
  if (v.rank() > 1) {
    SetRc(e, kRcRank, 0);
    FreeRi(e, c);
    return nullptr;
  }
  int32_t n = v.nelm();
  std::u16string text(static_cast<size_t>(n), u'\0');
  for (int32_t i = 0; i < n; ++i) {
    uint32_t u;
    memcpy(&u, v.data() + 4 * i, 4);
    text[size_t(i)] = char16_t(u & 0xFFFF);
  }
  FreeRi(e, c);
  jstring s = env->NewString(reinterpret_cast<const jchar*>(text.data()), n);
  // A failed NewString leaves a Java exception pending. It is cleared and turned into a return
  // code, because later JNI calls may not be made while it is pending.
  if (!s) {
    DescribeClear(env);
    SetRc(e, kRcSystemLimit, kReasonResource);
  }
  return s;
}

// Makes a type-5 vector with one element per UTF-16 unit, so a character stored as a surrogate
// pair takes two elements. A null string is an error, not an empty vector; the result is 0 only on
// failure.
int32_t JavaStringToRi(KaloEnv* e, JNIEnv* env, jstring s) {
  if (!s) {
    fprintf(stderr, "stringObject == 0\n");
    SetRc(e, kRcSystemLimit, kReasonResource);
    return 0;
  }
  // The text is copied out of Java before the interpreter object is made, so a failure in the copy
  // leaves nothing to free.
  jsize n = env->GetStringLength(s);
  std::u16string text(static_cast<size_t>(n), u'\0');
  env->GetStringRegion(s, 0, n, reinterpret_cast<jchar*>(text.data()));
  if (DescribeClear(env)) {
    SetRc(e, kRcSystemLimit, kReasonResource);
    return 0;
  }
  ObjView v;
  int32_t ri = ArraySpace(e, n, 1, 5, &v);
  if (!ri) return 0;
  for (jsize i = 0; i < n; ++i) {
    uint32_t u = text[size_t(i)];
    memcpy(v.data() + 4 * i, &u, 4);
  }
  return ri;
}

// The result is all zero bits on failure, but 0, false and null are also good values. The caller
// must therefore look at Rc(e), which is reset here first so that it speaks for this conversion
// alone.
jvalue KaloRiToJavaValue(KaloEnv* e, JNIEnv* env, int32_t ri, const char* sig) {
  jvalue out;
  out.j = 0;
  SetRc(e, 0, 0);
  if (sig[0] == '[') {
    out.l = riToJavaArray(e, env, ri, sig);
    return out;
  }
  if (isString(sig)) {
    out.l = RiToJavaString(env, e, ri);
    return out;
  }
  char letter = sig[0];
  if (!strchr("BCDFIJSZL", letter) || !letter) {
    fprintf(stderr, "Signature contains unknown type. Signature: %s\n", sig);
    SetRc(e, kRcSyntax, 2);
    return out;
  }
  ObjView v;
  int32_t c = GetRiData(e, ri, convertType(letter), &v);
  if (!c) return out;
  int code = 0;
  // Only the element count matters, so a one-element vector or a 1 by 1 matrix is accepted as a
  // single value.
  if (v.nelm() != 1) code = kRcLength;
  else if (!elementValue(e, letter, v, 0, &out)) code = Rc(e);
  // Code and reason are read before FreeRi and set again after it, so the reported failure does
  // not depend on what freeing leaves in the block.
  int reason = e->blk->reason;
  FreeRi(e, c);
  if (code) {
    SetRc(e, code, code == kRcSyntax ? 2 : reason);
    out.j = 0;
  }
  return out;
}

int32_t javaArrayToRi(KaloEnv* e, JNIEnv* env, jarray a, const char* sig);

// Returns a new object that the caller owns. A result of 0 is a failure except for 'V', which
// gives 0 with the code at 0, so a caller handling method results has to check the code too.
int32_t JavaValueToKaloRi(KaloEnv* e, JNIEnv* env, jvalue val, const char* sig, int) {
  SetRc(e, 0, 0);
  char letter = sig[0];
  if (letter == 'V') return 0;
  if (letter == '[') {
    if (!val.l) {
      SetRc(e, kRcValue, 1);
      return 0;
    }
    return javaArrayToRi(e, env, static_cast<jarray>(val.l), sig);
  }
  if (isString(sig)) return JavaStringToRi(e, env, static_cast<jstring>(val.l));
  static const char kLetters[] = "BCDFIJSZL";
  const char* at = strchr(kLetters, letter);
  if (!at || !letter) {
    fprintf(stderr, "Signature contains unknown type. Signature: %s\n", sig);
    SetRc(e, kRcSyntax, 2);
    return 0;
  }
  // Runs parallel to kLetters and must be changed along with it. For example, 'J' is at index 5
  // and gives type 2, so a long is stored as a double.
  static const int kTypes[] = {4, 5, 2, 2, 1, 2, 1, 0, 1};
  int type = kTypes[at - kLetters];
  if (letter == 'D' && !std::isfinite(val.d)) {
    SetRc(e, kRcSystemLimit, kReasonRepresentation);
    return 0;
  }
  int32_t ref = 0;
  if (letter == 'L' && val.l) {
    // The handle is made before the scalar that will hold it. If ArraySpace then fails, the handle
    // is removed again, since no object would carry it.
    ref = AddReference(env, kLocalRefs, val.l);
    if (ref <= 0) {
      SetRc(e, kRcSystemLimit, kReasonResource);
      return 0;
    }
  }
  ObjView v;
  int32_t ri = ArraySpace(e, 1, 0, type, &v);
  if (!ri) {
    if (ref) RemoveReference(env, kLocalRefs, ref);
    return 0;
  }
  uint8_t* d = v.data();
  switch (letter) {
    case 'B': d[0] = uint8_t(val.b); break;
    case 'C': {
      uint32_t u = val.c;
      memcpy(d, &u, 4);
      break;
    }
    case 'D': memcpy(d, &val.d, 8); break;
    case 'F': {
      double x = val.f;
      memcpy(d, &x, 8);
      break;
    }
    case 'I': memcpy(d, &val.i, 4); break;
    case 'J': {
      // A double holds integers exactly only up to 2^53, so a larger long may be rounded:
      // 9007199254740993 becomes 9007199254740992.
      double x = double(val.j);
      memcpy(d, &x, 8);
      break;
    }
    case 'S': {
      int32_t x = val.s;
      memcpy(d, &x, 4);
      break;
    }
    // A type-0 element is a single bit and the first one is the top bit of the byte, hence 0x80
    // for true. CallBuiltin reads it back with a shift by 7.
    case 'Z': d[0] = val.z ? 0x80 : 0; break;
    case 'L': memcpy(d, &ref, 4); break;
  }
  return ri;
}

// Builds a vector from a Java array, calling itself for arrays of arrays with one bracket less
// each time. A null array counts as empty here; JavaValueToKaloRi refuses null at the outermost
// level, so this applies to inner arrays.
int32_t javaArrayToRi(KaloEnv* e, JNIEnv* env, jarray a, const char* sig) {
  jsize n = a ? env->GetArrayLength(a) : 0;
  const char* x = sig + 1;
  char letter = x[0];
  int type;
  switch (letter) {
    case 'B': type = 4; break;
    case 'C': type = 5; break;
    case 'D':
    case 'F':
    case 'J': type = 2; break;
    case 'I':
    case 'S':
    // Boolean arrays become 4-byte integers 0 and 1, unlike a single boolean, which becomes a
    // type-0 bit.
    case 'Z': type = 1; break;
    // Strings become nested character vectors (type 7), while other objects are stored as integer
    // handles (type 1).
    case 'L': type = isString(x) ? 7 : 1; break;
    case '[': type = 7; break;
    default:
      fprintf(stderr, "Signature contains unknown type. Signature: %s\n", sig);
      SetRc(e, kRcSyntax, 2);
      return 0;
  }
  ObjView v;
  int32_t ri = ArraySpace(e, n, 1, type, &v);
  if (!ri) return 0;
  // The common way out once ri exists: clear any Java exception, free the result, and set the code
  // last so that the cleanup cannot replace it.
  auto fail = [&](int code, int reason) {
    DescribeClear(env);
    FreeRi(e, ri);
    SetRc(e, code, reason);
    return 0;
  };
  // An empty or null array is finished here, so the JNI element calls below never receive a null
  // array.
  if (n == 0) return ri;
  if (letter == 'L' || letter == '[') {
    auto* oa = static_cast<jobjectArray>(a);
    // Handles given out so far, kept so that a later failure can take them back. It stays empty
    // for type 7, whose items are interpreter objects.
    std::vector<int32_t> refs;
    for (jsize i = 0; i < n; ++i) {
      jobject el = env->GetObjectArrayElement(oa, i);
      if (env->ExceptionCheck()) {
        for (int32_t h : refs) RemoveReference(env, kLocalRefs, h);
        return fail(kRcSystemLimit, kReasonResource);
      }
      int32_t item = 0;
      if (type == 7) {
        if (letter == 'L') {
          if (!el) {
            for (int32_t h : refs) RemoveReference(env, kLocalRefs, h);
            return fail(kRcSystemLimit, kReasonResource);
          }
          item = JavaStringToRi(e, env, static_cast<jstring>(el));
          if (!item) {
            // The inner conversion's code and reason are saved before cleanup, so the caller
            // learns why the element failed.
            int c = Rc(e), r = e->blk->reason;
            env->DeleteLocalRef(el);
            return fail(c, r);
          }
        } else {
          item = javaArrayToRi(e, env, static_cast<jarray>(el), x);
          if (!item) {
            int c = Rc(e), r = e->blk->reason;
            if (el) env->DeleteLocalRef(el);
            FreeRi(e, ri);
            SetRc(e, c, r);
            return 0;
          }
        }
      } else {
        int32_t h = el ? AddReference(env, kLocalRefs, el) : -1;
        if (h <= 0) {
          if (el) env->DeleteLocalRef(el);
          for (int32_t k : refs) RemoveReference(env, kLocalRefs, k);
          return fail(kRcSystemLimit, kReasonResource);
        }
        refs.push_back(h);
        item = h;
      }
      // Dropped in each round so that a long array does not pile up local references.
      if (el) env->DeleteLocalRef(el);
      // The view is fetched again because converting the element may have made new objects. A data
      // pointer obtained before that conversion must not be used for the store.
      v = FetchRiValue(e, ri);
      memcpy(v.data() + 4 * i, &item, 4);
    }
    return ri;
  }
  void* elems = nullptr;
  switch (letter) {
    case 'B': elems = env->GetByteArrayElements(static_cast<jbyteArray>(a), nullptr); break;
    case 'C': elems = env->GetCharArrayElements(static_cast<jcharArray>(a), nullptr); break;
    case 'D': elems = env->GetDoubleArrayElements(static_cast<jdoubleArray>(a), nullptr); break;
    case 'F': elems = env->GetFloatArrayElements(static_cast<jfloatArray>(a), nullptr); break;
    case 'I': elems = env->GetIntArrayElements(static_cast<jintArray>(a), nullptr); break;
    case 'J': elems = env->GetLongArrayElements(static_cast<jlongArray>(a), nullptr); break;
    case 'S': elems = env->GetShortArrayElements(static_cast<jshortArray>(a), nullptr); break;
    case 'Z': elems = env->GetBooleanArrayElements(static_cast<jbooleanArray>(a), nullptr); break;
  }
  if (!elems) return fail(kRcSystemLimit, kReasonResource);
  uint8_t* d = v.data();
  // A non-finite double only ends the loop. The return waits until the elements have been
  // released, so the Java array is not left pinned or its copy leaked.
  bool bad = false;
  for (jsize i = 0; i < n && !bad; ++i) {
    switch (letter) {
      case 'B': d[i] = uint8_t(static_cast<jbyte*>(elems)[i]); break;
      case 'C': {
        uint32_t u = static_cast<jchar*>(elems)[i];
        memcpy(d + 4 * i, &u, 4);
        break;
      }
      case 'D': {
        double w = static_cast<jdouble*>(elems)[i];
        if (!std::isfinite(w)) bad = true;
        memcpy(d + 8 * i, &w, 8);
        break;
      }
      case 'F': {
        double w = static_cast<jfloat*>(elems)[i];
        memcpy(d + 8 * i, &w, 8);
        break;
      }
      case 'I': memcpy(d + 4 * i, static_cast<jint*>(elems) + i, 4); break;
      case 'J': {
        double w = double(static_cast<jlong*>(elems)[i]);
        memcpy(d + 8 * i, &w, 8);
        break;
      }
      case 'S': {
        int32_t w = static_cast<jshort*>(elems)[i];
        memcpy(d + 4 * i, &w, 4);
        break;
      }
      case 'Z': {
        int32_t w = static_cast<jboolean*>(elems)[i] ? 1 : 0;
        memcpy(d + 4 * i, &w, 4);
        break;
      }
    }
  }
  // JNI_ABORT releases the elements without copying them back, which suits data that was only
  // read.
  switch (letter) {
    case 'B': env->ReleaseByteArrayElements(static_cast<jbyteArray>(a), static_cast<jbyte*>(elems), JNI_ABORT); break;
    case 'C': env->ReleaseCharArrayElements(static_cast<jcharArray>(a), static_cast<jchar*>(elems), JNI_ABORT); break;
    case 'D':
      env->ReleaseDoubleArrayElements(static_cast<jdoubleArray>(a), static_cast<jdouble*>(elems), JNI_ABORT);
      break;
    case 'F':
      env->ReleaseFloatArrayElements(static_cast<jfloatArray>(a), static_cast<jfloat*>(elems), JNI_ABORT);
      break;
    case 'I': env->ReleaseIntArrayElements(static_cast<jintArray>(a), static_cast<jint*>(elems), JNI_ABORT); break;
    case 'J': env->ReleaseLongArrayElements(static_cast<jlongArray>(a), static_cast<jlong*>(elems), JNI_ABORT); break;
    case 'S':
      env->ReleaseShortArrayElements(static_cast<jshortArray>(a), static_cast<jshort*>(elems), JNI_ABORT);
      break;
    case 'Z':
      env->ReleaseBooleanArrayElements(static_cast<jbooleanArray>(a), static_cast<jboolean*>(elems), JNI_ABORT);
      break;
  }
  if (bad) {
    FreeRi(e, ri);
    SetRc(e, kRcSystemLimit, kReasonRepresentation);
    return 0;
  }
  return ri;
}

namespace {

// Builds a Java array from a vector or scalar; a scalar gives length 1. Strings and inner arrays
// are converted item by item from a type-7 object, everything else through one GetRiData call.
// Returns a new local reference, or null with the code set.
jobject riToJavaArray(KaloEnv* e, JNIEnv* env, int32_t ri, const char* sig) {
  if (sig[0] != '[') {
    fprintf(stderr, "%s failed.  First element of signature is not [\n", "KaloRiToJavaArray");
    fprintf(stderr, "First element of array signature is not [.\n");
    SetRc(e, kRcSyntax, 2);
    return nullptr;
  }
  ObjView v = FetchRiValue(e, ri);
  if (!v.o) return nullptr;
  if (v.rank() > 1) {
    SetRc(e, kRcRank, 0);
    return nullptr;
  }
  const char* x = sig + 1;
  int32_t n = v.nelm();
  if (isString(x) || x[0] == '[') {
    if (v.type() != 7) {
      SetRc(e, kRcDomain, 0);
      return nullptr;
    }
    // Local references to the converted items. Every way out from here drops them; on success the
    // Java array holds its own references.
    std::vector<jobject> items;
    auto dropItems = [&] {
      for (jobject o : items)
        if (o) env->DeleteLocalRef(o);
    };
    for (int32_t i = 0; i < n; ++i) {
      v = FetchRiValue(e, ri);
      int32_t item;
      memcpy(&item, v.data() + 4 * i, 4);
      // For inner arrays x is the signature without its first bracket, so "[[I" asks for items of
      // "[I".
      jobject o = isString(x) ? RiToJavaString(env, e, item) : riToJavaArray(e, env, item, x);
      if (!o) {
        DescribeClear(env);
        dropItems();
        // The item's own error code is kept; the resource code is used only when the item failed
        // without setting one.
        if (Rc(e) == 0) SetRc(e, kRcSystemLimit, kReasonResource);
        return nullptr;
      }
      items.push_back(o);
    }
    jclass cls = nullptr;
    if (!items.empty()) {
      cls = env->GetObjectClass(items[0]);
    } else {
      // With no item to take the class from, it comes from the signature. FindClass wants
      // "java/lang/String" without the L and the semicolon, but takes an array type such as "[I"
      // whole.
      std::string name = x[0] == 'L' ? std::string(x + 1, strlen(x) - 2) : std::string(x);
      cls = env->FindClass(name.c_str());
    }
    if (!cls) {
      DescribeClear(env);
      dropItems();
      SetRc(e, kRcSystemLimit, kReasonResource);
      return nullptr;
    }
    jobjectArray arr = env->NewObjectArray(n, cls, nullptr);
    env->DeleteLocalRef(cls);
    if (!arr) {
      DescribeClear(env);
      dropItems();
      SetRc(e, kRcSystemLimit, kReasonResource);
      return nullptr;
    }
    for (int32_t i = 0; i < n; ++i) {
      env->SetObjectArrayElement(arr, i, items[size_t(i)]);
      if (DescribeClear(env)) {
        dropItems();
        env->DeleteLocalRef(arr);
        SetRc(e, kRcSystemLimit, kReasonResource);
        return nullptr;
      }
    }
    dropItems();
    return arr;
  }
  char letter = x[0];
  if (!letter || !strchr("BCDFIJSZL", letter) || (letter == 'L' && !strchr(x, ';'))) {
    fprintf(stderr, "Signature contains unknown type. Signature: %s\n", sig);
    SetRc(e, kRcSyntax, 2);
    return nullptr;
  }
  ObjView c;
  int32_t cri = GetRiData(e, ri, convertType(letter), &c);
  if (!cri) return nullptr;
  // All elements are checked and converted before the Java array is created, so one that does not
  // fit leaves no Java object to release. The values are then packed into a plain typed vector, as
  // the region calls need contiguous elements.
  std::vector<jvalue> vals(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i)
    if (!elementValue(e, letter, c, i, &vals[size_t(i)])) {
      int code = Rc(e);
      FreeRi(e, cri);
      SetRc(e, code, code == kRcSyntax ? 2 : 0);
      return nullptr;
    }
  FreeRi(e, cri);
  jarray arr = nullptr;
  switch (letter) {
    case 'B': {
      std::vector<jbyte> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].b;
      if ((arr = env->NewByteArray(n))) env->SetByteArrayRegion(static_cast<jbyteArray>(arr), 0, n, t.data());
      break;
    }
    case 'C': {
      std::vector<jchar> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].c;
      if ((arr = env->NewCharArray(n))) env->SetCharArrayRegion(static_cast<jcharArray>(arr), 0, n, t.data());
      break;
    }
    case 'D': {
      std::vector<jdouble> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].d;
      if ((arr = env->NewDoubleArray(n))) env->SetDoubleArrayRegion(static_cast<jdoubleArray>(arr), 0, n, t.data());
      break;
    }
    case 'F': {
      std::vector<jfloat> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].f;
      if ((arr = env->NewFloatArray(n))) env->SetFloatArrayRegion(static_cast<jfloatArray>(arr), 0, n, t.data());
      break;
    }
    case 'I': {
      std::vector<jint> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].i;
      if ((arr = env->NewIntArray(n))) env->SetIntArrayRegion(static_cast<jintArray>(arr), 0, n, t.data());
      break;
    }
    case 'J': {
      std::vector<jlong> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].j;
      if ((arr = env->NewLongArray(n))) env->SetLongArrayRegion(static_cast<jlongArray>(arr), 0, n, t.data());
      break;
    }
    case 'S': {
      std::vector<jshort> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].s;
      if ((arr = env->NewShortArray(n))) env->SetShortArrayRegion(static_cast<jshortArray>(arr), 0, n, t.data());
      break;
    }
    case 'Z': {
      std::vector<jboolean> t(static_cast<size_t>(n));
      for (int32_t i = 0; i < n; ++i) t[size_t(i)] = vals[size_t(i)].z;
      if ((arr = env->NewBooleanArray(n))) env->SetBooleanArrayRegion(static_cast<jbooleanArray>(arr), 0, n, t.data());
      break;
    }
    case 'L': {
      std::string name(x + 1, strcspn(x + 1, ";"));
      jclass cls = env->FindClass(name.c_str());
      if (!cls) break;
      jobjectArray oa = env->NewObjectArray(n, cls, nullptr);
      env->DeleteLocalRef(cls);
      if (oa)
        for (int32_t i = 0; i < n && !env->ExceptionCheck(); ++i) env->SetObjectArrayElement(oa, i, vals[size_t(i)].l);
      arr = oa;
      break;
    }
  }
  if (!arr || env->ExceptionCheck()) {
    DescribeClear(env);
    if (arr) env->DeleteLocalRef(arr);
    SetRc(e, kRcSystemLimit, kReasonResource);
    return nullptr;
  }
  return arr;
}

// The parameter signatures of a method signature "(...)R".
bool parameters(const char* sig, std::vector<std::string>* out) {
  // "(I[JLjava/lang/String;)V" yields "I", "[J" and "Ljava/lang/String;". The return type after
  // the ')' is not examined, and out may be partly filled when the result is false.
  if (sig[0] != '(') return false;
  const char* p = sig + 1;
  while (*p && *p != ')') {
    size_t n = typeLength(p);
    if (!n) return false;
    out->emplace_back(p, n);
    p += n;
  }
  return *p == ')';
}

}  // namespace

// Converts an argument list to the jvalue array of a JNI call, one element per parameter. The
// caller owns the result: FreeValueArrayElements drops the strings and arrays in it, then free
// releases the block itself.
jvalue* KaloRiToJavaValueArray(KaloEnv* e, JNIEnv* env, int32_t ri, const char* sig) {
  SetRc(e, 0, 0);
  std::vector<std::string> ps;
  if (!parameters(sig, &ps)) {
    fprintf(stderr, "Signature contains unknown type. Signature: %s\n", sig);
    SetRc(e, kRcSyntax, 2);
    return nullptr;
  }
  ObjView v = FetchRiValue(e, ri);
  if (!v.o) return nullptr;
  if (int64_t(v.nelm()) != int64_t(ps.size())) {
    SetRc(e, kRcLength, 0);
    return nullptr;
  }
  // The extra element keeps the request above zero bytes for a method without parameters. Zero
  // filling matters as well: after a failure halfway, FreeValueArrayElements skips the entries
  // still null.
  jvalue* vals = static_cast<jvalue*>(calloc(ps.size() + 1, sizeof(jvalue)));
  if (!vals) {
    SetRc(e, kRcSystemLimit, kReasonCapacity);
    return nullptr;
  }
  // A nested argument has one item per parameter, each converted under its own signature. Strings,
  // arrays and mixes of characters with numbers must come this way.
  if (v.type() == 7) {
    for (size_t i = 0; i < ps.size(); ++i) {
      v = FetchRiValue(e, ri);
      int32_t item;
      memcpy(&item, v.data() + 4 * i, 4);
      vals[i] = KaloRiToJavaValue(e, env, item, ps[i].c_str());
      if (Rc(e) != 0) {
        int code = Rc(e), reason = e->blk->reason;
        FreeValueArrayElements(env, vals, sig);
        free(vals);
        SetRc(e, code, reason);
        return nullptr;
      }
    }
    return vals;
  }
  // A simple argument: every parameter numeric, or every one C, or every one B.
  auto numeric = [](const std::string& p) { return strchr("DFIJSZ", p[0]) || (p[0] == 'L' && !isString(p.c_str())); };
  bool allNum = true, allC = true, allB = true;
  for (const std::string& p : ps) {
    allNum = allNum && numeric(p);
    allC = allC && p == "C";
    allB = allB && p == "B";
  }
  if (!allNum && !allC && !allB) {
    free(vals);
    SetRc(e, kRcDomain, 0);
    return nullptr;
  }
  ObjView c;
  int32_t cri = GetRiData(e, ri, allC ? 5 : allB ? 4 : 3, &c);
  if (!cri) {
    free(vals);
    return nullptr;
  }
  for (size_t i = 0; i < ps.size(); ++i)
    if (!elementValue(e, ps[i][0], c, int64_t(i), &vals[i])) {
      int code = Rc(e);
      FreeRi(e, cri);
      SetRc(e, code, 0);
      free(vals);
      return nullptr;
    }
  FreeRi(e, cri);
  return vals;
}

// Deletes only what the conversion created, namely arrays and strings. Other objects are borrowed
// from the handle tables and left alone, and vals itself is not freed.
void FreeValueArrayElements(JNIEnv* env, jvalue* vals, const char* sig) {
  std::vector<std::string> ps;
  if (!vals || !parameters(sig, &ps)) return;
  for (size_t i = 0; i < ps.size(); ++i)
    if ((ps[i][0] == '[' || isString(ps[i].c_str())) && vals[i].l) {
      env->DeleteLocalRef(vals[i].l);
      vals[i].l = nullptr;
    }
}
