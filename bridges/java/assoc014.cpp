// Name-association processor 14: APL names bound to Java methods, constructors and fields, and
// four built-in operations on Java references. The VM is started at initialisation (or the
// environment of a Java-started interpreter is adopted), and every call into Java runs with the
// Java side's signal and floating-point state and inside a local-reference frame of its own.
// An association is a handle into the locked table of JavaAssoc records; the record keeps the
// field's result type, array flag and size word in the processor's own bytes.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string>

#include <kalo/kaloassoc.h>

#include "javalink.h"
#include "kalo/utf8.h"

namespace {

// The kind settles which members of a JavaAssoc are filled: a method has its jmethodID, a field
// its jfieldID, and a built-in neither of them nor any reference.
enum Kind { kBuiltin = 1, kMethod = 2, kField = 3 };
// For methods and fields this tells which JNI call family applies. A built-in stores its 1-based
// place in kBuiltins in the same target member instead, so the two numberings must not be mixed.
enum Target { kStatic = 1, kInstance = 2, kConstructor = 3 };

// One live association. The record owns its two global references: associate makes them, and
// freeAssociation or a failing associate gives them back. For a constructor obj stays null.
struct JavaAssoc {
  std::string sig;
  int kind = 0;
  int target = 0;
  jclass cls = nullptr;   // global reference
  jobject obj = nullptr;  // the descriptor's object (a reference table entry's global ref)
  jfieldID field = nullptr;
  jmethodID method = nullptr;
};

// Guards the table and the counter below, for the length of a lookup, insertion or removal; calls
// into Java are made without it.
std::mutex gAssocLock;
std::map<int32_t, JavaAssoc*> gAssocs;
// Handles count upwards and a freed number is not put back, so a stale handle finds nothing in the
// table rather than a later association. Zero stands for no association.
int32_t gNextAssoc = 1000;

// Returns null for a handle that was not given out or is already freed; use turns that into a
// resource failure.
JavaAssoc* assocOf(intptr_t h) {
  std::lock_guard<std::mutex> g(gAssocLock);
  auto it = gAssocs.find(int32_t(h));
  return it == gAssocs.end() ? nullptr : it->second;
}

// The processor's own bytes of the record hold the result type and the array field flag; the size
// word is the record's element count, which the interpreter reads for the variable's shape.
uint8_t& resultType(KaloAssocRecord* r) { return r->own2[0]; }
uint8_t& arrayField(KaloAssocRecord* r) { return r->own2[1]; }
int32_t sizeWord(KaloAssocRecord* r) { return r->nelm; }
// Only FieldCall::size writes this word, and operate has it refreshed before the structural
// operations read it.
void setSizeWord(KaloAssocRecord* r, int32_t n) { r->nelm = n; }

// Also the way to report success, with code 0. On entry the block's code and reason carry the
// request's state and operation, so both must be read before the first call of this.
void fail(KaloAssocRecord* r, int code, int reason = 0) {
  r->block.code = int16_t(code);
  r->block.reason = int16_t(reason);
}

// Only this exact signature is treated as text; other classes, even String's superclasses, cross
// as reference numbers.
bool isStringSig(const std::string& s) { return s == "Ljava/lang/String;"; }

// An interpreter character object as UTF-8 (surrogate pairs joined).
bool riToUtf8(KaloEnv* e, int32_t ri, std::string* out) {
  ObjView v;
  // Asks for the data as type 5, four bytes a character, whatever character type the object has.
  // The answer is an object of its own and has to be freed on both ways out.
  int32_t c = GetRiData(e, ri, 5, &v);
  if (!c) return false;
  if (v.rank() > 1) {
    SetRc(e, kRcRank, 0);
    FreeRi(e, c);
    return false;
  }
  out->clear();
  int32_t n = v.nelm();
  for (int32_t i = 0; i < n; ++i) {
    uint32_t u;
    memcpy(&u, v.data() + 4 * i, 4);
    // Each element is taken as one UTF-16 unit, so only its low 16 bits count.
    uint32_t cp = u & 0xFFFF;
    if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < n) {
      uint32_t lo;
      memcpy(&lo, v.data() + 4 * (i + 1), 4);
      lo &= 0xFFFF;
      if (lo >= 0xDC00 && lo < 0xE000) {
        // For example the units D83D DE00 give 10000 + (3D << 10) + 200 = 1F600, all in
        // hexadecimal. A surrogate without its partner skips this step and is encoded as it
        // stands.
        cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        ++i;
      }
    }
    kalo::AppendUtf8(*out, char32_t(cp));
  }
  FreeRi(e, c);
  return true;
}

// A single integral number of an object (any numeric type), or false.
bool integerOf(const ObjView& v, int64_t* out) {
  // Only the first element is read; a caller that needs exactly one must check the count itself,
  // as associate does.
  if (!v.o || v.nelm() < 1) return false;
  switch (v.type()) {
    // Booleans are packed eight to a byte with the first element in the highest bit, hence the
    // shift by 7.
    case 0: *out = (v.data()[0] >> 7) & 1; return true;
    case 1:
    case 6: {
      int32_t x;
      memcpy(&x, v.data(), 4);
      *out = x;
      return true;
    }
    case 2:
    case 3: {
      double re, im = 0;
      memcpy(&re, v.data(), 8);
      if (v.type() == 3) memcpy(&im, v.data() + 8, 8);
      // A real counts only when it is whole and fits 32 bits, and a complex only with a zero
      // imaginary part: 3.0 passes, 3.5 does not. NaN fails the comparison with its floor, and the
      // infinities fail the range test.
      if (im != 0 || re != std::floor(re) || re < -2147483648.0 || re > 2147483647.0) return false;
      *out = int64_t(re);
      return true;
    }
    default: return false;
  }
}

// ---- states 1, 5: the environment --------------------------------------------------------------

void initProcessor(KaloAssocRecord* r) {
  tzset();
  // An interpreter started from Java already has its environment. Only its handle is passed on: no
  // VM is started and hosted is not set here, which is what later keeps terminateProcessor from
  // tearing it down.
  if (KaloEnv* adopted = KaloEnvOfContext(r->block.word2, r->block.instance)) {
    r->block.word1 = adopted->handle;
    return fail(r, 0);
  }
  KaloEnv* e = NewKaloEnv("KALO P14");
  if (!e) {
    fprintf(stderr, "Can't allocate storage for KALO-Java interface environment.\n");
    return fail(r, kRcSystemLimit, kReasonCapacity);
  }
  // During the start the environment works on the caller's block, so that failures are recorded
  // where the interpreter reads them. The pointer is turned to the environment's own block before
  // returning.
  e->blk = &r->block;
  if (StartJava(e) != 0) {
    StopJava(e);
    FreeKaloEnv(e);
    return fail(r, kRcSystemLimit, kReasonResource);
  }
  // Marks a VM started here, so that terminateProcessor knows it has to stop it.
  e->hosted = 1;
  JNIEnv* env = e->jni;
  if (FindKaloClasses(e, env) != 0) {
    // Each failure from here on undoes the steps in reverse order: classes while the VM still
    // runs, then the VM, then the environment's storage.
    FreeKaloClasses(e, env);
    StopJava(e);
    FreeKaloEnv(e);
    return fail(r, kRcSystemLimit, kReasonResource);
  }
  jobject interp = env->NewObject(e->clsInterp, e->ctorInterp, jint(e->handle));
  if (!interp) {
    ClearException(env);
    FreeKaloClasses(e, env);
    StopJava(e);
    FreeKaloEnv(e);
    return fail(r, kRcSystemLimit, kReasonResource);
  }
  // The interpreter object must outlive this call, which a local reference does not, so it is held
  // by a global one until terminateProcessor.
  e->curInterp = env->NewGlobalRef(interp);
  env->DeleteLocalRef(interp);
  e->blk = &e->block;
  // Registered only once everything has succeeded, so none of the failure paths above has an entry
  // to take back.
  AddKaloEnv(e);
  // The handle comes back in word1 on later calls, where assoc014 uses it to claim and find the
  // environment.
  r->block.word1 = e->handle;
  fail(r, 0);
}

// Tears down only an environment with hosted set; for others it just answers 0. The global
// reference and the classes go before StopJava because releasing them needs a running VM.
void terminateProcessor(KaloAssocRecord* r, KaloEnv* e) {
  if (e->hosted) {
    e->blk = &r->block;
    JNIEnv* env = KaloEnvJni(e);
    if (env && e->curInterp) env->DeleteGlobalRef(e->curInterp);
    e->curInterp = nullptr;
    FreeKaloClasses(e, env);
    StopJava(e);
    RemoveKaloEnv(e);
  }
  fail(r, 0);
}

// ---- state 2: associate --------------------------------------------------------------------------

const char* const kBuiltins[] = {"GetKalointerp", "DeleteLocalRef", "DeleteGlobalRef", "NewGlobalRef"};

void setFlags(KaloAssocRecord* r, bool result, bool right) {
  r->call_flags = uint8_t((result ? 1 : 0) | ((right ? 1 : 0) << 1));
}

// The table takes over the record here; from then on only freeAssociation deletes it.
int32_t keepAssoc(JavaAssoc* a) {
  std::lock_guard<std::mutex> g(gAssocLock);
  int32_t h = gNextAssoc++;
  gAssocs[h] = a;
  return h;
}

// Maps a field signature to the interpreter's type number; sig must not be empty, which associate
// has checked by then. "[I" gives 7 (nested), "Ljava/lang/String;" gives 5 (characters), and
// another class gives 1, as its references cross as integers.
int resultTypeOf(const std::string& sig) {
  switch (sig[0]) {
    case 'B': return 4;
    case 'C': return 5;
    case 'D':
    case 'F':
    case 'J': return 2;  // their values are real numbers
    case 'I':
    case 'S': return 1;
    case 'Z': return 0;
    case '[': return 7;
    default: return isStringSig(sig) ? 5 : 1;
  }
}

// The left argument is either the single number 3, for a built-in chosen by the associated name,
// or a two-item nested vector. The signature's first character then decides between method and
// field. Until keepAssoc at the end, each failure path must release what was made so far, because
// nothing else points at the record.
void associate(KaloAssocRecord* r, KaloEnv* e, JNIEnv* env) {
  ObjView d;
  d.o = static_cast<PiObject*>(r->block.left_address);
  if (!d.o || d.type() > 7 || d.type() == 4 || d.type() == 5) return fail(r, kRcDomain);
  std::string name;
  if (d.type() != 7) {
    int64_t n;
    if (d.nelm() != 1 || d.rank() > 1 || !integerOf(d, &n) || n != 3) return fail(r, kRcDomain);
    // Returns without calling fail, since the conversion records its own failure through the
    // environment, whose block is this record's during the call.
    if (!riToUtf8(e, r->sur_name, &name)) return;
    int target = 0;
    for (int k = 0; k < 4; ++k)
      if (name == kBuiltins[k]) target = k + 1;
    if (!target) return fail(r, kRcDomain);
    auto* a = new JavaAssoc;
    a->kind = kBuiltin;
    a->target = target;
    r->handle = keepAssoc(a);
    r->time_stamp = double(time(nullptr));
    r->kind = 3;
    // GetKalointerp takes no argument and gives a result, the two deletes take one and give none,
    // and NewGlobalRef does both.
    setFlags(r, target == 1 || target == 4, target != 1);
    arrayField(r) = 0;
    resultType(r) = (target == 1 || target == 4) ? 1 : 0;
    return fail(r, 0);
  }
  // A nested descriptor: (class or object) (signature), nothing more or less.
  if (d.nelm() != 2 || d.rank() > 1) return fail(r, kRcLength);
  // The two items are object numbers of four bytes each, copied out so that the calls below do not
  // depend on the view d.
  int32_t items[2];
  memcpy(items, d.data(), 8);
  if (!riToUtf8(e, r->sur_name, &name)) return;
  ObjView first = FetchRiValue(e, items[0]);
  if (!first.o) return;
  auto* a = new JavaAssoc;
  std::string className;
  int64_t objHandle = 0;
  jclass local = nullptr;
  if (first.type() == 4 || first.type() == 5) {
    if (!riToUtf8(e, items[0], &className)) {
      delete a;
      return;
    }
    a->target = kStatic;
    // FindClass wants the class name with slashes, such as java/lang/Math.
    local = env->FindClass(className.c_str());
  } else if (first.type() <= 3 || first.type() == 6) {
    // A numeric first item is a reference number, which the "L" conversion turns into the Java
    // object it stands for.
    jvalue v = KaloRiToJavaValue(e, env, items[0], "L");
    if (Rc(e) != 0) {
      delete a;
      return;
    }
    objHandle = 0;
    // Reads the number once more as a plain integer, for the message printed if no class is found.
    ObjView again = FetchRiValue(e, items[0]);
    integerOf(again, &objHandle);
    // The null reference names no object: refused before Java is asked for its class.
    if (!v.l) {
      delete a;
      return fail(r, kRcDomain);
    }
    a->target = kInstance;
    // A global reference of the association's own keeps the object alive until freeAssociation,
    // even if the program gives up its reference number before that.
    a->obj = env->NewGlobalRef(v.l);
    local = a->obj ? env->GetObjectClass(a->obj) : nullptr;
  } else {
    delete a;
    return fail(r, kRcDomain);
  }
  if (!local) {
    // FindClass leaves an exception pending when it fails, and most JNI functions may not be
    // called until it is cleared.
    ClearException(env);
    if (a->obj) env->DeleteGlobalRef(a->obj);
    fprintf(stderr, "Class not found\n");
    if (a->target == kStatic) fprintf(stderr, "Class: %s\n", className.c_str());
    else fprintf(stderr, "Object: %li\n", long(objHandle));
    delete a;
    return fail(r, kRcSystemLimit, kReasonResource);
  }
  a->cls = static_cast<jclass>(env->NewGlobalRef(local));
  env->DeleteLocalRef(local);
  // From here on the class reference exists too, so the remaining failures share this release. It
  // deletes the record, so a failure path must use a->sig for its message before calling it.
  auto drop = [&] {
    env->DeleteGlobalRef(a->cls);
    if (a->obj) env->DeleteGlobalRef(a->obj);
    delete a;
  };
  if (!riToUtf8(e, items[1], &a->sig)) return drop();
  if (a->sig.empty()) {
    drop();
    return fail(r, kRcSyntax, 2);
  }
  if (a->sig[0] == '(') {
    a->kind = kMethod;
    // The character after the opening parenthesis settles the right argument: "()V" takes none,
    // "(I)V" takes one.
    bool right = a->sig.size() > 1 && a->sig[1] != ')';
    bool result;
    // Constructors are found by the name <init>, but only when the descriptor gave a class name.
    // Their signature ends in V, yet the call yields the new object, so result is set without
    // looking at the return type.
    if (a->target == kStatic && name == "<init>") {
      a->target = kConstructor;
      result = true;
    } else {
      size_t close = a->sig.find(')');
      // A result is announced unless the return type is V: "(I)D" gives one, "(I)V" does not.
      result = close != std::string::npos && close + 1 < a->sig.size() && a->sig[close + 1] != 'V';
    }
    // The target must be settled before this test: a constructor is no longer kStatic here and so
    // goes to GetMethodID, where JNI expects constructors to be looked up.
    a->method = a->target == kStatic ? env->GetStaticMethodID(a->cls, name.c_str(), a->sig.c_str())
                                     : env->GetMethodID(a->cls, name.c_str(), a->sig.c_str());
    if (!a->method) {
      ClearException(env);
      fprintf(stderr, "Method not found\nMethod: %s\nSignature: %s\n", name.c_str(), a->sig.c_str());
      drop();
      return fail(r, kRcSystemLimit, kReasonResource);
    }
    // Kind 3 is given to methods and built-ins, which are called like functions; fields get 2
    // below, as variables.
    r->kind = 3;
    setFlags(r, result, right);
    arrayField(r) = 0;
  } else {
    a->kind = kField;
    a->field = a->target == kStatic ? env->GetStaticFieldID(a->cls, name.c_str(), a->sig.c_str())
                                    : env->GetFieldID(a->cls, name.c_str(), a->sig.c_str());
    if (!a->field) {
      ClearException(env);
      fprintf(stderr, "Field not found\nField: %s\nSignature: %s\n", name.c_str(), a->sig.c_str());
      drop();
      return fail(r, kRcSystemLimit, kReasonResource);
    }
    r->kind = 2;
    setFlags(r, true, false);
    // Strings and arrays appear as vectors, everything else as a scalar. pick relies on this flag
    // to refuse scalars.
    arrayField(r) = (isStringSig(a->sig) || a->sig[0] == '[') ? 1 : 0;
    resultType(r) = uint8_t(resultTypeOf(a->sig));
  }
  // The record enters the table only after every check has passed, so a failed association leaves
  // no handle behind.
  r->handle = keepAssoc(a);
  r->time_stamp = double(time(nullptr));
  fail(r, 0);
}

// An unknown handle is answered with 0 as well, so freeing twice does no harm. The record is taken
// out of the table under the lock and released after it, which keeps JNI calls out of the locked
// section.
void freeAssociation(KaloAssocRecord* r, KaloEnv* e) {
  JavaAssoc* a = nullptr;
  {
    std::lock_guard<std::mutex> g(gAssocLock);
    auto it = gAssocs.find(int32_t(r->handle));
    if (it != gAssocs.end()) {
      a = it->second;
      gAssocs.erase(it);
    }
  }
  if (a) {
    // Outside a Java call the adopted environment may have no JNIEnv on this thread; the
    // class reference is then left to the VM.
    JNIEnv* env = KaloEnvJni(e);
    if (env && a->cls) env->DeleteGlobalRef(a->cls);
    if (env && a->obj) env->DeleteGlobalRef(a->obj);
    delete a;
  }
  r->handle = 0;
  fail(r, 0);
}

// ---- state 3: methods ----------------------------------------------------------------------------

void recoverJavaException(KaloAssocRecord* r, KaloEnv* e, JNIEnv* env) {
  jthrowable x = env->ExceptionOccurred();
  // Two cases: an exception of the class held in clsExc carries a type and a code that go back to
  // the interpreter with its message. Others are printed and reported as a resource failure.
  if (!e->clsExc || !env->IsInstanceOf(x, e->clsExc)) {
    fprintf(stderr, "Java method threw an exception.  KALO will attempt to recover.\n");
    // ExceptionDescribe prints the pending exception, so it has to come before the clear.
    env->ExceptionDescribe();
    env->ExceptionClear();
    env->DeleteLocalRef(x);
    return fail(r, kRcSystemLimit, kReasonResource);
  }
  // The exception must be cleared before its fields are read and getMessage is called, as JNI
  // forbids those calls while one is pending. The local reference x keeps the object itself
  // reachable.
  env->ExceptionClear();
  jint type = env->GetIntField(x, e->fType);
  jint code = env->GetIntField(x, e->fCode);
  jstring m = static_cast<jstring>(env->CallObjectMethod(x, e->getMessage));
  // getMessage is Java code and may throw in its turn; what it leaves pending is dropped.
  ClearException(env);
  int32_t ri = 0;
  if (m) {
    jsize n = env->GetStringLength(m);
    std::u16string text(static_cast<size_t>(n), u'\0');
    env->GetStringRegion(m, 0, n, reinterpret_cast<jchar*>(text.data()));
    ObjView v;
    ri = ArraySpace(e, n, 1, 5, &v);
    for (jsize i = 0; ri && i < n; ++i) {
      // Each UTF-16 unit is widened to a four-byte character, so a surrogate pair stays two
      // elements.
      uint32_t u = text[size_t(i)];
      memcpy(v.data() + 4 * i, &u, 4);
    }
    env->DeleteLocalRef(m);
  }
  env->DeleteLocalRef(x);
  // Filled in last, so that nothing the calls above leave in the block replaces the answer: word1
  // the message object (0 if there is none), word2 the type, word3 the code.
  r->block.code = kRcMessage;
  r->block.reason = 0;
  r->block.word1 = ri;
  r->block.word2 = type;
  r->block.word3 = code;
}

// The first character of the return type picks the JNI function, and the result sits in the
// matching member of the union. It does not look for exceptions; the caller must do that before
// using the result. Instance calls dispatch on the object's own class, so an overriding method is
// the one that runs.
jvalue callMethod(JNIEnv* env, JavaAssoc* a, const jvalue* args, char ret) {
  jvalue out;
  // Clears the whole union, so that a void method gives zeros rather than stray bytes.
  out.j = 0;
  if (a->target == kConstructor) {
    out.l = env->NewObjectA(a->cls, a->method, args);
    return out;
  }
  bool st = a->target == kStatic;
  jobject o = a->obj;
  switch (ret) {
    case 'B':
      out.b = st ? env->CallStaticByteMethodA(a->cls, a->method, args) : env->CallByteMethodA(o, a->method, args);
      break;
    case 'C':
      out.c = st ? env->CallStaticCharMethodA(a->cls, a->method, args) : env->CallCharMethodA(o, a->method, args);
      break;
    case 'D':
      out.d = st ? env->CallStaticDoubleMethodA(a->cls, a->method, args) : env->CallDoubleMethodA(o, a->method, args);
      break;
    case 'F':
      out.f = st ? env->CallStaticFloatMethodA(a->cls, a->method, args) : env->CallFloatMethodA(o, a->method, args);
      break;
    case 'I':
      out.i = st ? env->CallStaticIntMethodA(a->cls, a->method, args) : env->CallIntMethodA(o, a->method, args);
      break;
    case 'J':
      out.j = st ? env->CallStaticLongMethodA(a->cls, a->method, args) : env->CallLongMethodA(o, a->method, args);
      break;
    case 'S':
      out.s = st ? env->CallStaticShortMethodA(a->cls, a->method, args) : env->CallShortMethodA(o, a->method, args);
      break;
    case 'Z':
      out.z = st ? env->CallStaticBooleanMethodA(a->cls, a->method, args) : env->CallBooleanMethodA(o, a->method, args);
      break;
    case 'V':
      if (st) env->CallStaticVoidMethodA(a->cls, a->method, args);
      else env->CallVoidMethodA(o, a->method, args);
      break;
    // Both 'L' and '[' come here. The answer is a local reference, which callJavaMember releases.
    default:
      out.l = st ? env->CallStaticObjectMethodA(a->cls, a->method, args) : env->CallObjectMethodA(o, a->method, args);
      break;
  }
  return out;
}

// Converts the right argument by the signature, makes the call, and converts the answer back by
// the return type. A pending exception is looked for between call and conversion, and the argument
// array is released on both ways.
void callJavaMember(KaloAssocRecord* r, KaloEnv* e, JNIEnv* env, JavaAssoc* a) {
  jvalue* args = nullptr;
  // For a signature starting "()" args stays null and a right argument is ignored.
  bool none = a->sig.size() > 1 && a->sig[1] == ')';
  if (!none) {
    if (r->block.right_ri <= 0) return fail(r, kRcValence);
    args = KaloRiToJavaValueArray(e, env, r->block.right_ri, a->sig.c_str());
    if (!args) return;
  }
  size_t close = a->sig.find(')');
  // "(I)[D" gives "[D". A constructor's own return type is V, so "L" is put in its place to have
  // the new object converted as a reference.
  std::string ret = a->target == kConstructor ? std::string("L") : a->sig.substr(close + 1);
  // The flag is raised only while the Java code runs and then put back to what it was, so that a
  // call nested in another leaves the outer one's value in place.
  int wasReady = e->ready;
  e->ready = 1;
  jvalue out = callMethod(env, a, args, ret[0]);
  e->ready = wasReady;
  if (env->ExceptionCheck()) {
    recoverJavaException(r, e, env);
    if (args) {
      FreeValueArrayElements(env, args, a->sig.c_str());
      free(args);
    }
    return;
  }
  if (args) {
    FreeValueArrayElements(env, args, a->sig.c_str());
    free(args);
  }
  // Clears whatever was left in the block during the call, so that the Rc test below speaks for
  // the result's conversion alone.
  SetRc(e, 0, 0);
  int32_t ri = JavaValueToKaloRi(e, env, out, ret.c_str(), 1);
  if ((ret[0] == 'L' || ret[0] == '[') && out.l) env->DeleteLocalRef(out.l);
  if (Rc(e) == 0) r->block.result_ri = ri;
}

// ---- state 3: fields -----------------------------------------------------------------------------

struct FieldCall {
  // The four pointers are borrowed for one operation: use builds the struct as a temporary and
  // nothing is kept in it between calls.
  KaloAssocRecord* r;
  KaloEnv* e;
  JNIEnv* env;
  JavaAssoc* a;

  // Clears a pending exception and records a resource failure; true means that the caller has to
  // stop. It belongs after each JNI access that can throw, before the next one.
  bool javaFailed() {
    if (!DescribeClear(env)) return false;
    fail(r, kRcSystemLimit, kReasonResource);
    return true;
  }

  // Fetches the current value by the signature's first character. An object comes back as a local
  // reference that the caller deletes, and may be null.
  jvalue read() {
    jvalue v;
    v.j = 0;
    bool st = a->target == kStatic;
    switch (a->sig[0]) {
      case 'B': v.b = st ? env->GetStaticByteField(a->cls, a->field) : env->GetByteField(a->obj, a->field); break;
      case 'C': v.c = st ? env->GetStaticCharField(a->cls, a->field) : env->GetCharField(a->obj, a->field); break;
      case 'D': v.d = st ? env->GetStaticDoubleField(a->cls, a->field) : env->GetDoubleField(a->obj, a->field); break;
      case 'F': v.f = st ? env->GetStaticFloatField(a->cls, a->field) : env->GetFloatField(a->obj, a->field); break;
      case 'I': v.i = st ? env->GetStaticIntField(a->cls, a->field) : env->GetIntField(a->obj, a->field); break;
      case 'J': v.j = st ? env->GetStaticLongField(a->cls, a->field) : env->GetLongField(a->obj, a->field); break;
      case 'S': v.s = st ? env->GetStaticShortField(a->cls, a->field) : env->GetShortField(a->obj, a->field); break;
      case 'Z': v.z = st ? env->GetStaticBooleanField(a->cls, a->field) : env->GetBooleanField(a->obj, a->field); break;
      default: v.l = st ? env->GetStaticObjectField(a->cls, a->field) : env->GetObjectField(a->obj, a->field); break;
    }
    return v;
  }

  // The counterpart of read. The value must already have been converted by the same signature,
  // since only that member of the union is valid.
  void write(jvalue v) {
    bool st = a->target == kStatic;
    switch (a->sig[0]) {
      case 'B': st ? env->SetStaticByteField(a->cls, a->field, v.b) : env->SetByteField(a->obj, a->field, v.b); break;
      case 'C': st ? env->SetStaticCharField(a->cls, a->field, v.c) : env->SetCharField(a->obj, a->field, v.c); break;
      case 'D':
        st ? env->SetStaticDoubleField(a->cls, a->field, v.d) : env->SetDoubleField(a->obj, a->field, v.d);
        break;
      case 'F': st ? env->SetStaticFloatField(a->cls, a->field, v.f) : env->SetFloatField(a->obj, a->field, v.f); break;
      case 'I': st ? env->SetStaticIntField(a->cls, a->field, v.i) : env->SetIntField(a->obj, a->field, v.i); break;
      case 'J': st ? env->SetStaticLongField(a->cls, a->field, v.j) : env->SetLongField(a->obj, a->field, v.j); break;
      case 'S': st ? env->SetStaticShortField(a->cls, a->field, v.s) : env->SetShortField(a->obj, a->field, v.s); break;
      case 'Z':
        st ? env->SetStaticBooleanField(a->cls, a->field, v.z) : env->SetBooleanField(a->obj, a->field, v.z);
        break;
      default:
        st ? env->SetStaticObjectField(a->cls, a->field, v.l) : env->SetObjectField(a->obj, a->field, v.l);
        break;
    }
  }

  bool isString() const { return isStringSig(a->sig); }
  bool isArray() const { return a->sig[0] == '['; }
  bool isObject() const { return a->sig[0] == 'L' || a->sig[0] == '['; }

  // The length of a String or array field (0 for null).
  int32_t length() {
    jvalue v = read();
    // -1 marks a failure already recorded, which is why callers test for less than 0 and not for
    // 0, the answer for an empty or null value.
    if (javaFailed()) return -1;
    if (!v.l) return 0;
    int32_t n =
        isString() ? env->GetStringLength(static_cast<jstring>(v.l)) : env->GetArrayLength(static_cast<jarray>(v.l));
    env->DeleteLocalRef(v.l);
    return n;
  }

  void reference() {
    jvalue v = read();
    if (javaFailed()) return;
    int32_t ri = JavaValueToKaloRi(e, env, v, a->sig.c_str(), 1);
    if (isObject() && v.l) env->DeleteLocalRef(v.l);
    if (Rc(e) == 0) r->block.result_ri = ri;
  }

  void assign() {
    // The new value is taken from the right argument, or from the left one if the right is
    // missing.
    int32_t value = r->block.right_ri > 0 ? r->block.right_ri : r->block.left_ri;
    if (value <= 0) return fail(r, kRcValence);
    jvalue v = KaloRiToJavaValue(e, env, value, a->sig.c_str());
    if (Rc(e) != 0) return;
    write(v);
    // The conversion makes a new String or array, whose local reference is released here. A
    // reference to another class comes from the reference table and is not a local one to delete.
    if ((isString() || isArray()) && v.l) env->DeleteLocalRef(v.l);
    javaFailed();
  }

  // A String "abc" gives a one-element vector holding 3; a scalar field gives an empty vector, the
  // shape of a scalar.
  void shape() {
    int32_t n = 0;
    bool vec = isString() || isArray();
    if (vec && (n = length()) < 0) return;
    ObjView v;
    int32_t ri = ArraySpace(e, vec ? 1 : 0, 1, 1, &v);
    if (!ri) return;
    if (vec) memcpy(v.data(), &n, 4);
    r->block.result_ri = ri;
  }

  // Unlike shape this makes no object: it stores the count in the record, with 1 for a scalar
  // field.
  void size() {
    int32_t n = 1;
    if ((isString() || isArray()) && (n = length()) < 0) return;
    setSizeWord(r, n);
  }

  // One element of a String or array field as a new object, or 0 with the failure set.
  int32_t element(int64_t index) {
    if (!isString() && !isArray()) {
      fprintf(stderr, "Can not select item scalar\n");
      fail(r, kRcRank);
      return 0;
    }
    jvalue v = read();
    if (javaFailed()) return 0;
    // A null field has no elements, so it is a value error here, although length counts it as 0.
    if (!v.l) {
      fail(r, kRcValue, 1);
      return 0;
    }
    int32_t ri = 0;
    if (isString()) {
      auto* s = static_cast<jstring>(v.l);
      jsize n = env->GetStringLength(s);
      if (index < 0 || index >= n) {
        env->DeleteLocalRef(v.l);
        fail(r, kRcIndex);
        return 0;
      }
      jchar unit = 0;
      env->GetStringRegion(s, jsize(index), 1, &unit);
      env->DeleteLocalRef(v.l);
      if (javaFailed()) return 0;
      ObjView o;
      ri = ArraySpace(e, 1, 0, 5, &o);
      if (!ri) return 0;
      // One 16-bit unit, widened to the four-byte character of a type 5 scalar; half of a
      // surrogate pair is returned as it is.
      uint32_t u = unit;
      memcpy(o.data(), &u, 4);
      return ri;
    }
    auto* arr = static_cast<jarray>(v.l);
    jsize n = env->GetArrayLength(arr);
    if (index < 0 || index >= n) {
      env->DeleteLocalRef(v.l);
      fail(r, kRcIndex);
      return 0;
    }
    // Dropping one bracket gives the element's signature: "[[I" has elements "[I", "[D" has "D".
    std::string es = a->sig.substr(1);
    jvalue x;
    x.j = 0;
    jsize i = jsize(index);
    switch (es[0]) {
      case 'B': env->GetByteArrayRegion(static_cast<jbyteArray>(arr), i, 1, &x.b); break;
      case 'C': env->GetCharArrayRegion(static_cast<jcharArray>(arr), i, 1, &x.c); break;
      case 'D': env->GetDoubleArrayRegion(static_cast<jdoubleArray>(arr), i, 1, &x.d); break;
      case 'F': env->GetFloatArrayRegion(static_cast<jfloatArray>(arr), i, 1, &x.f); break;
      case 'I': env->GetIntArrayRegion(static_cast<jintArray>(arr), i, 1, &x.i); break;
      case 'J': env->GetLongArrayRegion(static_cast<jlongArray>(arr), i, 1, &x.j); break;
      case 'S': env->GetShortArrayRegion(static_cast<jshortArray>(arr), i, 1, &x.s); break;
      case 'Z': env->GetBooleanArrayRegion(static_cast<jbooleanArray>(arr), i, 1, &x.z); break;
      default:
        x.l = env->GetObjectArrayElement(static_cast<jobjectArray>(arr), i);
        // A null without an exception is an element that holds null, reported as a value error;
        // with an exception pending, javaFailed below reports it.
        if (!x.l && !env->ExceptionCheck()) {
          env->DeleteLocalRef(v.l);
          fail(r, kRcValue, 1);
          return 0;
        }
    }
    env->DeleteLocalRef(v.l);
    if (javaFailed()) return 0;
    ri = JavaValueToKaloRi(e, env, x, es.c_str(), 1);
    if ((es[0] == 'L' || es[0] == '[') && x.l) env->DeleteLocalRef(x.l);
    // Makes sure that a 0 always comes with a failure set, which build and the other callers count
    // on.
    if (!ri && Rc(e) == 0) fail(r, kRcSystemLimit, kReasonResource);
    return ri;
  }

  // Zeros and blanks in place of an object's values, through its items.
  void clearToPrototype(int32_t ri, int depth = 0) {
    ObjView v = FetchRiValue(e, ri);
    // The depth limit bounds the recursion; items nested more than 64 levels down keep their
    // values.
    if (!v.o || depth > 64) return;
    int64_t n = v.nelm();
    switch (v.type()) {
      // Booleans are packed, so 10 of them fill (10 + 7) / 8 = 2 bytes.
      case 0: memset(v.data(), 0, size_t((n + 7) / 8)); break;
      case 1: memset(v.data(), 0, size_t(4 * n)); break;
      case 2: memset(v.data(), 0, size_t(8 * n)); break;
      case 3: memset(v.data(), 0, size_t(16 * n)); break;
      // Type 6 is cleared as a fixed 8 bytes, whatever the number of elements.
      case 6: memset(v.data(), 0, 8); break;
      case 4: memset(v.data(), ' ', size_t(n)); break;
      case 5:
        for (int64_t i = 0; i < n; ++i) {
          uint32_t b = 32;
          memcpy(v.data() + 4 * i, &b, 4);
        }
        break;
      case 7: {
        // An empty nested object still holds one item, its prototype, so at least one is read.
        // build stores its empty results in the same way.
        std::vector<int32_t> items(size_t(std::max<int64_t>(n, 1)));
        memcpy(items.data(), v.data(), 4 * items.size());
        for (int32_t item : items)
          if (item > 0) clearToPrototype(item, depth + 1);
        break;
      }
    }
  }

  // A new scalar fill: a blank for the character types 4 and 5, zero for the others. Type 2 has
  // eight bytes to clear, the remaining types used here four.
  int32_t scalar(int type) {
    ObjView v;
    int32_t ri = ArraySpace(e, 1, 0, type, &v);
    if (!ri) return 0;
    if (type == 4) v.data()[0] = ' ';
    else if (type == 5) {
      uint32_t b = 32;
      memcpy(v.data(), &b, 4);
    } else if (type == 2) memset(v.data(), 0, 8);
    else memset(v.data(), 0, 4);
    return ri;
  }

  // The fill for take, expand and replicate, and the item kept in an empty result. It is a new
  // object with one reference, which build either places or frees. A 0 means failure.
  int32_t prototype() {
    std::string es = isArray() ? a->sig.substr(1) : a->sig;
    if (isArray() && isStringSig(es)) {
      int32_t n = 0;
      jvalue v = read();
      if (javaFailed()) return 0;
      if (v.l && env->GetArrayLength(static_cast<jarray>(v.l)) > 0) {
        jobject s = env->GetObjectArrayElement(static_cast<jobjectArray>(v.l), 0);
        // An array of Strings is filled with blanks to the length of its first String: {"abcd",
        // "x"} gives four blanks. With an empty or null array, or a null first element, the fill
        // is an empty character vector.
        if (s) n = env->GetStringLength(static_cast<jstring>(s));
        if (s) env->DeleteLocalRef(s);
      }
      if (v.l) env->DeleteLocalRef(v.l);
      ObjView o;
      int32_t ri = ArraySpace(e, n, 1, 4, &o);
      if (ri && n) memset(o.data(), ' ', size_t(n));
      return ri;
    }
    if (isArray() && es[0] == '[') {
      int32_t n = length();
      if (n < 0) return 0;
      if (n > 0) {
        int32_t first = element(0);
        // element has just made this object for the call, so it can be overwritten in place. It
        // keeps the structure of the first element and loses the values.
        if (first) clearToPrototype(first);
        return first;
      }
      // An empty vector, enclosed once for each further level of nesting.
      size_t levels = 0;
      while (levels < es.size() && es[levels] == '[') ++levels;
      bool text = isStringSig(es.substr(levels));
      ObjView o;
      int32_t ri = ArraySpace(e, 0, 1, text ? 4 : 1, &o);
      // A field "[[I" has elements "[I" of one level and gives a plain empty integer vector.
      // "[[[I" encloses that once. Strings count one level more, as text is itself a vector, so
      // "[[Ljava/lang/String;" encloses an empty character vector once.
      for (size_t k = 0; ri && k + 1 < levels + (text ? 1 : 0); ++k) {
        ObjView box;
        int32_t outer = ArraySpace(e, 1, 0, 7, &box);
        if (!outer) {
          // The inner object is not yet stored in a box, so it has to be freed by itself.
          FreeRi(e, ri);
          return 0;
        }
        memcpy(box.data(), &ri, 4);
        ri = outer;
      }
      return ri;
    }
    switch (es[0]) {
      case 'B': return scalar(4);
      case 'C': return scalar(5);
      case 'D':
      case 'F':
      case 'J': return scalar(2);
      default: return isStringSig(es) ? scalar(5) : scalar(1);
    }
  }

  // A nested vector of the picks (an element index, or -1 for a fill); a repeated element or
  // fill is stored once per place with a reference added for each extra place.
  void build(const std::vector<int64_t>& picks, bool needProto) {
    int64_t n = int64_t(picks.size());
    ObjView z;
    int32_t zri = ArraySpace(e, n, 1, 7, &z);
    if (!zri) return;
    int32_t proto = 0;
    // The fill can cost several calls into Java, so it is made only for picks that need it or for
    // an empty result, which must carry a prototype.
    if (needProto || n == 0) {
      proto = prototype();
      if (!proto) {
        // The failure is copied before FreeRi, which works through the same environment and could
        // change it.
        int c = Rc(e), rs = e->blk->reason;
        FreeRi(e, zri);
        return fail(r, c ? c : kRcSystemLimit, c ? rs : kReasonResource);
      }
    }
    if (n == 0) {
      z = FetchRiValue(e, zri);
      // An empty nested vector has room for one item, and its prototype belongs there.
      memcpy(z.data(), &proto, 4);
      r->block.result_ri = zri;
      return;
    }
    // The fill starts with one reference, used up by its first place. Each further place adds one,
    // and a fill that was not placed at all is freed.
    bool protoUsed = false;
    // -2 equals neither an index nor the fill's -1, so the first pick is always fetched.
    int64_t lastIndex = -2;
    int32_t last = 0;
    for (int64_t k = 0; k < n; ++k) {
      int32_t item;
      if (picks[size_t(k)] < 0) {
        item = proto;
        if (protoUsed) SendRequest(e, PI_ADDREF, proto, 0, 0, true);
        protoUsed = true;
      } else if (picks[size_t(k)] == lastIndex) {
        item = last;
        SendRequest(e, PI_ADDREF, last, 0, 0, true);
      } else {
        item = element(picks[size_t(k)]);
        if (!item) {
          // Freeing the partial result could overwrite the failure that element recorded, so the
          // block is saved and its code and reason are put back.
          PiBlock failed = r->block;
          FreeRi(e, zri);  // releases the items stored so far
          if (proto && !protoUsed) FreeRi(e, proto);
          r->block.code = failed.code;
          r->block.reason = failed.reason;
          return;
        }
        lastIndex = picks[size_t(k)];
        last = item;
      }
      // The view is fetched again for every store, because element makes new objects and a view
      // taken before that may no longer hold.
      z = FetchRiValue(e, zri);
      memcpy(z.data() + 4 * k, &item, 4);
    }
    if (proto && !protoUsed) FreeRi(e, proto);
    SetRc(e, 0, 0);
    r->block.result_ri = zri;
  }

  // The left argument of Take and Drop as one integer.
  bool count(int64_t* c) {
    if (r->block.left_ri <= 0) {
      fail(r, kRcValence);
      return false;
    }
    ObjView v = FetchRiValue(e, r->block.left_ri);
    if (!v.o) return false;
    // fail returns nothing; the comma makes the whole expression false.
    if (v.rank() > 1) return fail(r, kRcRank), false;
    if (v.nelm() != 1) return fail(r, kRcLength), false;
    std::vector<int64_t> xs;
    if (!integers(r->block.left_ri, &xs)) return false;
    *c = xs[0];
    return true;
  }

  // The values of a simple numeric object as integers (converted when not integer).
  bool integers(int32_t ri, std::vector<int64_t>* out) {
    ObjView v = FetchRiValue(e, ri);
    if (!v.o) return false;
    int32_t conv = 0;
    if (v.type() != 1) {
      // The view now shows the converted copy, which must live until the values are read and is
      // freed after that.
      conv = GetRiData(e, ri, 1, &v);
      if (!conv) return false;
    }
    out->resize(size_t(v.nelm()));
    for (int32_t i = 0; i < v.nelm(); ++i) {
      int32_t x;
      memcpy(&x, v.data() + 4 * i, 4);
      (*out)[size_t(i)] = x;
    }
    if (conv) FreeRi(e, conv);
    return true;
  }

  // The left argument of replicate and expand: a list of integers, at least as long as the
  // object's n items.
  bool leftList(int64_t n, std::vector<int64_t>* out) {
    if (r->block.left_ri <= 0) return fail(r, kRcValence), false;
    ObjView v = FetchRiValue(e, r->block.left_ri);
    if (!v.o) return false;
    if (v.rank() > 1) return fail(r, kRcRank), false;
    // A longer list is allowed because fills use up entries without using up elements; replicate
    // and expand make the exact check. A single number is not extended over several elements.
    if (v.nelm() < n) return fail(r, kRcLength), false;
    return integers(r->block.left_ri, out);
  }

  // With three elements, 5 gives the picks 0 1 2 -1 -1, a count of minus 5 gives -1 -1 0 1 2, and
  // minus 2 gives 1 2. Fills go at the end for a positive count and in front for a negative one.
  void take() {
    int64_t c;
    if (!count(&c)) return;
    int64_t n = sizeWord(r);
    std::vector<int64_t> picks;
    if (c >= 0) {
      for (int64_t i = 0; i < std::min(c, n); ++i) picks.push_back(i);
      while (int64_t(picks.size()) < c) picks.push_back(-1);
    } else {
      int64_t from = std::max<int64_t>(0, n + c);
      for (int64_t k = 0; k < -c - (n - from); ++k) picks.push_back(-1);
      for (int64_t i = from; i < n; ++i) picks.push_back(i);
    }
    // The prototype is needed when more items are wanted than the field has, or when none are.
    build(picks, int64_t(picks.size()) > std::min<int64_t>(c < 0 ? -c : c, n) || c == 0);
  }

  // With four elements, 1 leaves 1 2 3 and minus 1 leaves 0 1 2. Dropping as many as there are, or
  // more, leaves no picks, and the empty result then needs the prototype.
  void drop() {
    int64_t c;
    if (!count(&c)) return;
    int64_t n = sizeWord(r);
    std::vector<int64_t> picks;
    if (c >= 0)
      for (int64_t i = c; i < n; ++i) picks.push_back(i);
    else
      for (int64_t i = 0; i < n + c; ++i) picks.push_back(i);
    build(picks, picks.empty());
  }

  // Entries of 0 or more each use up one element, while a negative one inserts that many fills and
  // uses up none. With two elements the list 2, minus 1, 1 gives the picks 0 0 -1 1.
  void replicate() {
    int64_t n = sizeWord(r);
    std::vector<int64_t> counts;
    if (!leftList(n, &counts)) return;
    int64_t nonneg = 0;
    bool negative = false;
    for (int64_t k : counts) {
      if (k >= 0) ++nonneg;
      else negative = true;
    }
    // The entries that use up elements must match the count exactly, or index would run past the
    // field's end.
    if (nonneg != n) return fail(r, kRcLength);
    std::vector<int64_t> picks;
    int64_t index = 0;
    for (int64_t k : counts) {
      if (k > 0) {
        for (int64_t j = 0; j < k; ++j) picks.push_back(index);
        ++index;
      } else if (k == 0) {
        ++index;
      } else {
        for (int64_t j = 0; j < -k; ++j) picks.push_back(-1);
      }
    }
    build(picks, negative);
  }

  // Each 1 takes the next element and each 0 puts in a fill: with two elements, 1 0 1 gives 0 -1
  // 1. A single element is repeated at every 1, so the same list gives 0 -1 0.
  void expand() {
    int64_t n = sizeWord(r);
    std::vector<int64_t> mask;
    if (!leftList(n, &mask)) return;
    int64_t ones = 0;
    bool zero = false;
    for (int64_t m : mask) {
      if (m != 0 && m != 1) return fail(r, kRcDomain);
      ones += m;
      zero = zero || m == 0;
    }
    if (ones != n && n != 1) return fail(r, kRcLength);
    std::vector<int64_t> picks;
    int64_t index = 0;
    for (int64_t m : mask) {
      if (m == 1) picks.push_back(n == 1 ? 0 : index++);
      else picks.push_back(-1);
    }
    build(picks, zero);
  }

  void pick() {
    if (!arrayField(r)) return fail(r, kRcRank);
    if (r->block.left_ri <= 0) return fail(r, kRcValence);
    ObjView v = FetchRiValue(e, r->block.left_ri);
    if (!v.o) return;
    if (v.rank() > 1) return fail(r, kRcRank);
    if (v.nelm() == 0) return fail(r, kRcIndex);
    int64_t index;
    // With a nested left argument the index is taken from its first item.
    if (v.type() == 7) {
      int32_t first;
      memcpy(&first, v.data(), 4);
      std::vector<int64_t> xs;
      if (!integers(first, &xs) || xs.empty()) return;
      index = xs[0];
    } else {
      std::vector<int64_t> xs;
      if (!integers(r->block.left_ri, &xs)) return;
      index = xs[0];
    }
    if (SendRequest(e, PI_QUADIO, 0, 0, 0, true) != 0) return;
    // The interpreter answers its index origin in word1. With origin 1 a pick of 3 becomes element
    // 2, counted from 0 like the Java array.
    index -= e->blk->word1;
    // Clears what the request left in the block before the outcome of the pick is recorded there.
    SetRc(e, 0, 0);
    if (index < 0 || index > int64_t(sizeWord(r)) - 1) return fail(r, kRcIndex);
    int32_t ri = element(index);
    if (ri) r->block.result_ri = ri;
  }

  // An empty or null field gives its prototype; otherwise this is element 0.
  void first() {
    int32_t ri = sizeWord(r) != 0 ? element(0) : prototype();
    if (ri) r->block.result_ri = ri;
  }

  void getItem() {
    // Here left_ri is the index itself, counted from 0, and not the number of an object.
    int64_t index = r->block.left_ri;
    int64_t n = sizeWord(r);
    // Index 0 is let through for an empty field, where it gives the prototype.
    if (index < 0 || index > std::max<int64_t>(n - 1, 0)) return fail(r, kRcIndex);
    int32_t ri = n == 0 ? prototype() : element(index);
    if (ri) r->block.result_ri = ri;
  }

  // left_ri holds the index, counted from 0, and right_ri the object with the new value. A String
  // is replaced as a whole, an array is changed in place, and a scalar field accepts only index 0.
  void putItem() {
    int64_t index = r->block.left_ri;
    int32_t value = r->block.right_ri;
    if (value <= 0) return fail(r, kRcValence);
    if (isString()) {
      ObjView v = FetchRiValue(e, value);
      if (!v.o) return;
      if (v.rank() > 1) return fail(r, kRcRank);
      if (v.nelm() != 1) return fail(r, kRcLength);
      if (v.type() != 4 && v.type() != 5) return fail(r, kRcDomain);
      jvalue unit = KaloRiToJavaValue(e, env, value, "C");
      if (Rc(e) != 0) return;
      jvalue s = read();
      if (javaFailed()) return;
      // A null String counts as empty, so each index is refused below and the code after that can
      // rely on s.l.
      jsize n = s.l ? env->GetStringLength(static_cast<jstring>(s.l)) : 0;
      if (index < 0 || index >= n) {
        if (s.l) env->DeleteLocalRef(s.l);
        return fail(r, kRcIndex);
      }
      // A new String goes into the field; the old one, which others may share, is untouched.
      std::u16string text(static_cast<size_t>(n), u'\0');
      env->GetStringRegion(static_cast<jstring>(s.l), 0, n, reinterpret_cast<jchar*>(text.data()));
      env->DeleteLocalRef(s.l);
      text[size_t(index)] = char16_t(unit.c);
      jvalue ns;
      ns.l = env->NewString(reinterpret_cast<const jchar*>(text.data()), n);
      if (javaFailed()) return;
      write(ns);
      env->DeleteLocalRef(ns.l);
      javaFailed();
      return;
    }
    if (!isArray()) {
      // Element 0 of a scalar is the scalar, so that case is an ordinary assignment.
      if (index != 0) {
        fprintf(stderr, "Can not replace element %li of scalar.\n", long(index));
        return fail(r, kRcRank);
      }
      r->block.right_ri = value;
      return assign();
    }
    jvalue arr = read();
    if (javaFailed()) return;
    jsize n = arr.l ? env->GetArrayLength(static_cast<jarray>(arr.l)) : 0;
    if (index < 0 || index >= n) {
      if (arr.l) env->DeleteLocalRef(arr.l);
      return fail(r, kRcIndex);
    }
    std::string es = a->sig.substr(1);
    // The value is converted before the array is touched, so a failed conversion leaves the
    // element as it was.
    jvalue x = KaloRiToJavaValue(e, env, value, es.c_str());
    if (Rc(e) != 0) {
      env->DeleteLocalRef(arr.l);
      return;
    }
    jsize i = jsize(index);
    switch (es[0]) {
      case 'B': env->SetByteArrayRegion(static_cast<jbyteArray>(arr.l), i, 1, &x.b); break;
      case 'C': env->SetCharArrayRegion(static_cast<jcharArray>(arr.l), i, 1, &x.c); break;
      case 'D': env->SetDoubleArrayRegion(static_cast<jdoubleArray>(arr.l), i, 1, &x.d); break;
      case 'F': env->SetFloatArrayRegion(static_cast<jfloatArray>(arr.l), i, 1, &x.f); break;
      case 'I': env->SetIntArrayRegion(static_cast<jintArray>(arr.l), i, 1, &x.i); break;
      case 'J': env->SetLongArrayRegion(static_cast<jlongArray>(arr.l), i, 1, &x.j); break;
      case 'S': env->SetShortArrayRegion(static_cast<jshortArray>(arr.l), i, 1, &x.s); break;
      case 'Z': env->SetBooleanArrayRegion(static_cast<jbooleanArray>(arr.l), i, 1, &x.z); break;
      default:
        // The store goes into the array the field refers to, so other holders of that array see it
        // too. A value of the wrong class raises an exception, which javaFailed at the end
        // reports.
        env->SetObjectArrayElement(static_cast<jobjectArray>(arr.l), i, x.l);
        if ((es[0] == '[' || isStringSig(es)) && x.l) env->DeleteLocalRef(x.l);
    }
    env->DeleteLocalRef(arr.l);
    javaFailed();
  }

  void operate(int op) {
    // Java code may have changed the value since the last call: a structural operation counts
    // its elements by the size word made current here.
    switch (op) {
      case KALO_OP_SHAPE:
      case KALO_OP_FIRST:
      case KALO_OP_GETITEM:
      case KALO_OP_TAKE:
      case KALO_OP_DROP:
      case KALO_OP_REPLICATE:
      case KALO_OP_PICK:
      case KALO_OP_EXPAND:
        size();
        // size has no return value; a failure shows only in the code, which use has set to 0
        // beforehand.
        if (r->block.code != 0) return;
        break;
      // Replacing an item needs no refresh, since putItem takes the length from the object it
      // reads.
      default: break;
    }
    switch (op) {
      case KALO_OP_REFERENCE: return reference();
      case KALO_OP_ASSIGN: return assign();
      case KALO_OP_SHAPE: return shape();
      case KALO_OP_FIRST: return first();
      case KALO_OP_GETITEM: return getItem();
      case KALO_OP_PUTITEM: return putItem();
      case KALO_OP_TAKE: return take();
      case KALO_OP_DROP: return drop();
      case KALO_OP_REPLICATE: return replicate();
      case KALO_OP_PICK: return pick();
      case KALO_OP_EXPAND: return expand();
      case KALO_OP_SIZE: return size();
      default: return fail(r, kRcDomain);
    }
  }
};

void use(KaloAssocRecord* r, KaloEnv* e) {
  // The operation arrives in the reason word, which the next line clears, so it is saved first.
  int op = r->block.reason;
  fail(r, 0);
  JavaAssoc* a = assocOf(r->handle);
  JNIEnv* env = KaloEnvJni(e);
  if (!a || !env) return fail(r, kRcSystemLimit, kReasonResource);
  ExceptionEnv local;
  // The interpreter's floating-point state is set aside and Java's put in place. Each return after
  // this point has to put the saved one back.
  SaveFloatingPoint(&local);
  RestoreFloatingPoint(&e->javaExc);
  // The frame collects the local references of one operation, so that those not deleted by hand
  // end with PopLocalFrame. When the push fails an exception is pending and has to be cleared.
  if (env->PushLocalFrame(32) != 0) {
    DescribeClear(env);
    RestoreFloatingPoint(&local);
    return fail(r, kRcSystemLimit, kReasonResource);
  }
  if (a->kind == kBuiltin) {
    CallBuiltin(e, env, a->target, r->block.right_ri);
  } else if (a->kind == kMethod) {
    // A method can only be called; the operations on variables are a domain error.
    if (op != KALO_OP_REFERENCE) fail(r, kRcDomain);
    else callJavaMember(r, e, env, a);
  } else {
    FieldCall{r, e, env, a}.operate(op);
  }
  // Null means that no reference is carried out of the frame; results have become interpreter
  // objects by now.
  env->PopLocalFrame(nullptr);
  RestoreFloatingPoint(&local);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void assoc014(KaloAssocRecord* r) {
  // The code word carries the request in and the result out, so the state is read before anything
  // calls fail.
  int state = r->block.code;
  // Handled before the claim, because there is no environment and no handle yet.
  if (state == KALO_ASSOC_INIT) return initProcessor(r);
  if (state == 4) return fail(r, 0);
  // A Java thread of the program's own may be working in the environment: the interpreter's
  // thread then waits for nothing and gets the busy interpreter's answer.
  int32_t handle = int32_t(r->block.word1);
  if (!ClaimKaloEnv(handle)) return fail(r, kRcSystemLimit, kReasonResource);
  // Gives the claim back on every return below. It keeps the handle and not the pointer, so it
  // does not touch an environment that terminateProcessor has taken down.
  struct Release {
    int32_t h;
    ~Release() { ReleaseKaloEnv(h); }
  } release{handle};
  KaloEnv* e = EnvByHandle(handle);
  // To end or free something in an environment that is already gone counts as done; any other
  // request fails.
  if (!e)
    return fail(r, state == KALO_ASSOC_TERMINATE || state == KALO_ASSOC_FREE ? 0 : kRcSystemLimit,
                state == KALO_ASSOC_TERMINATE || state == KALO_ASSOC_FREE ? 0 : kReasonResource);
  // The interpreter hands a fresh copy of the record on each call: its block is the one in use.
  PiBlock* prevBlk = e->blk;
  e->blk = &r->block;
  switch (state) {
    case KALO_ASSOC_ASSOCIATE: {
      JNIEnv* env = KaloEnvJni(e);
      if (!env) {
        fail(r, kRcSystemLimit, kReasonResource);
        break;
      }
      ExceptionEnv local;
      SaveFloatingPoint(&local);
      // The lookups in associate run Java code too, such as class initialisers, so they get Java's
      // floating-point state as in use.
      RestoreFloatingPoint(&e->javaExc);
      associate(r, e, env);
      RestoreFloatingPoint(&local);
      break;
    }
    case KALO_ASSOC_USE: use(r, e); break;
    // Returns without the restore below, since the environment may no longer exist.
    case KALO_ASSOC_TERMINATE: terminateProcessor(r, e); return;
    case KALO_ASSOC_FREE: freeAssociation(r, e); break;
    default: fail(r, 2); break;
  }
  // Puts back the block that was in use before, as this record's block belongs to the present call
  // only.
  e->blk = prevBlk;
}
