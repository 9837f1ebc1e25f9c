// The natives of com.qor.kalo: Kalointerp (start, stop, execute, interrupt poll), Kaloobject and
// Kalocdr (make, read, inspect and free interpreter objects), Kalodebug, and the one way every
// native reports a failure: a Kaloexception thrown before it returns. A Kaloobject's ObjData is a
// handle into the locked holder table; a holder whose environment has gone is stale and is only
// ever freed.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "javalink.h"

namespace {

// Ties a Java-side handle to an interpreter object. When global is set, the object's value is
// itself a global reference handle, which KaloFree must remove along with the object.
struct Holder {
  int32_t ri;
  int global;
  int32_t env;  // 0 once the environment is gone
};

// Guards both the table and the next handle. It is not recursive and is held only for short table
// work, not during interpreter requests or calls into Java.
std::mutex gHolderLock;
std::unordered_map<int32_t, Holder> gHolders;
int32_t gNextHolder = 1;

// Copies the entry out under the lock, so callers never hold a pointer into a table that another
// thread may change. The copy can be out of date by the time it is used.
bool holderOf(int32_t h, Holder* out) {
  std::lock_guard<std::mutex> g(gHolderLock);
  auto it = gHolders.find(h);
  if (it == gHolders.end()) return false;
  *out = it->second;
  return true;
}

// Records the Java side's floating-point state on entry and puts it back when a native returns.
struct JavaSide {
  // Null disarms the guard, which KaloStop uses after restoring the state itself.
  KaloEnv* e;
  explicit JavaSide(KaloEnv* env) : e(env) {
    if (e) SaveFloatingPoint(&e->javaExc);
  }
  ~JavaSide() {
    if (e) RestoreFloatingPoint(&e->javaExc);
  }
  JavaSide(const JavaSide&) = delete;
  JavaSide& operator=(const JavaSide&) = delete;
};

// Gives the fixed text for an event type and code. Codes outside a table's range fall back to the
// general text of that type, so an unexpected reason cannot index past the table.
const char16_t* eventText(int type, int code) {
  switch (type) {
    case 0: return code == 1 ? u"Unclassified Error" : u"No Error";
    case 1: return code == 1 ? u"Interrupt" : code == 2 ? u"System Error" : code == 3 ? u"WS Full" : u"System Limit";
    case 2: return u"Syntax Error";
    case 3: return u"Value Error";
    case 4: {
      static const char16_t* t[] = {u"Implicit Error", u"PP Error", u"IO Error",       u"CT Error",
                                    u"FC Error",       u"RL Error", u"Implicit Error", u"PR Error"};
      return code >= 1 && code <= 7 ? t[code] : u"Implicit Error";
    }
    case 5: {
      static const char16_t* t[] = {u"Explicit Error", u"Valence Error", u"Rank Error", u"Length Error",
                                    u"Domain Error",   u"Index Error",   u"Axis Error"};
      return code >= 1 && code <= 6 ? t[code] : u"Explicit Error";
    }
    default: return u"No Error";
  }
}

// The event type of a return code and reason.
void eventOf(int rc, int reason, int* type, int* code) {
  *type = 0;
  *code = 1;
  // Codes 8 to 13 map to type 5 with code rc - 7: 11 gives code 4, "Domain Error". For 4 to 7 the
  // reason becomes the event code. Any other code keeps type 0, code 1, "Unclassified Error".
  switch (rc) {
    case 1:
    case 2:
    case 3:
      *type = 1;
      *code = rc;
      break;
    case 4:
      *type = 1;
      *code = reason;
      break;
    case 5:
      *type = 2;
      *code = reason;
      break;
    case 6:
      *type = 3;
      *code = reason;
      break;
    case 7:
      *type = 4;
      *code = reason;
      break;
    case 8:
    case 9:
    case 10:
    case 11:
    case 12:
    case 13:
      *type = 5;
      *code = rc - 7;
      break;
  }
}

jstring newString(JNIEnv* env, const std::u16string& s) {
  return env->NewString(reinterpret_cast<const jchar*>(s.data()), jsize(s.size()));
}

// Turns the code in the request block into a pending Java exception and returns; the native itself
// must still return afterwards. It leaves the block as it is, so callers reset the code once this
// is done. With code 0 nothing is thrown.
void throwKaloException(JNIEnv* env, KaloEnv* e) {
  if (!e->clsExc) {
    fprintf(stderr, "ThrowKaloException ending.  Kaloexception class not found\n");
    return;
  }
  int rc = e->blk->code;
  if (rc == 0) return;
  int type, code;
  std::u16string msg;
  std::vector<std::u16string> stack;
  bool hasStack = false;
  // For kRcMessage, type, code and text come from the fields executeForJava and readMessage filled
  // in, not from the block's reason. The text may be absent, so a default stands in.
  if (rc == kRcMessage) {
    type = e->errType;
    code = e->errCode;
    msg = e->errMsg ? *e->errMsg : std::u16string(u"Unclassified Error");
    if (e->errStack) {
      stack = *e->errStack;
      hasStack = true;
    }
  } else {
    eventOf(rc, e->blk->reason, &type, &code);
    msg = eventText(type, code);
  }
  jstring m = newString(env, msg);
  if (!m) {
    DescribeClear(env);
    fprintf(stderr, "Unable to create exception message\n");
    return;
  }
  jobject x = env->NewObject(e->clsExc, e->ctorExc, m);
  env->DeleteLocalRef(m);
  if (!x) {
    DescribeClear(env);
    fprintf(stderr, "Unable to create exception\n");
    return;
  }
  env->SetIntField(x, e->fType, type);
  env->SetIntField(x, e->fCode, code);
  if (hasStack) {
    jclass sc = env->FindClass("java/lang/String");
    jobjectArray a = sc ? env->NewObjectArray(jsize(stack.size()), sc, nullptr) : nullptr;
    for (size_t i = 0; a && i < stack.size(); ++i) {
      jstring s = newString(env, stack[i]);
      if (!s) break;
      env->SetObjectArrayElement(a, jsize(i), s);
      env->DeleteLocalRef(s);
    }
    // A failure while building the stack lines is cleared, so the exception is still thrown,
    // possibly with fewer lines or none.
    DescribeClear(env);
    if (a) env->SetObjectField(x, e->fStack, a);
    if (a) env->DeleteLocalRef(a);
    if (sc) env->DeleteLocalRef(sc);
  }
  if (env->Throw(static_cast<jthrowable>(x)) != 0) {
    fprintf(stderr, "Throw of KALO Exception failed\n");
    env->DeleteLocalRef(x);
  }
}

// The refusal of a thread that finds the environment claimed by another: thrown without a look
// at the environment, whose request block belongs to the call in progress.
void throwBusy(JNIEnv* env) {
  jclass c = env->FindClass("com/qor/kalo/Kaloexception");
  jmethodID ctor = c ? env->GetMethodID(c, "<init>", "(Ljava/lang/String;)V") : nullptr;
  jfieldID type = c ? env->GetFieldID(c, "Type", "I") : nullptr, code = c ? env->GetFieldID(c, "Code", "I") : nullptr;
  // Each step runs only if the earlier ones succeeded, so a single test of x covers every failure,
  // and the else branch clears whatever exception the failed lookup left.
  jstring m = ctor && type && code ? newString(env, eventText(1, kReasonResource)) : nullptr;
  jobject x = m ? env->NewObject(c, ctor, m) : nullptr;
  if (x) {
    env->SetIntField(x, type, 1);
    env->SetIntField(x, code, kReasonResource);
    env->Throw(static_cast<jthrowable>(x));
    env->DeleteLocalRef(x);
  } else {
    DescribeClear(env);
  }
  if (m) env->DeleteLocalRef(m);
  if (c) env->DeleteLocalRef(c);
}

// The claim of one native on the environment it names (see ClaimKaloEnv); refused, it throws.
class EnvClaim {
 public:
  // Keeps the handle number and not a pointer to the environment, because in KaloStop the claim is
  // released after RemoveKaloEnv has run. A stored 0 means there is no claim, and nothing is
  // released.
  EnvClaim(JNIEnv* env, int32_t handle) : handle_(ClaimKaloEnv(handle) ? handle : 0) {
    if (!handle_) throwBusy(env);
  }
  ~EnvClaim() {
    if (handle_) ReleaseKaloEnv(handle_);
  }
  EnvClaim(const EnvClaim&) = delete;
  EnvClaim& operator=(const EnvClaim&) = delete;
  explicit operator bool() const { return handle_ != 0; }

 private:
  int32_t handle_;
};

// A refusal thrown at once: the busy interpreter, a bad argument.
void refuse(JNIEnv* env, KaloEnv* e, int rc, int reason) {
  // The block is reset after the throw, so the refusal stays in the Java exception and is not
  // mistaken for the result of a later request.
  SetRc(e, rc, reason);
  throwKaloException(env, e);
  SetRc(e, 0, 0);
}

// The environment a native names; a wrong one gives nullptr (a message when it is not one).
KaloEnv* envOf(jint handle, const char* fn) {
  KaloEnv* e = EnvByHandle(handle);
  // Only a handle whose masked upper bits do not match is reported on stderr. One that has the
  // right form but names no environment gives nullptr silently.
  if (!e && (handle & 0x7F000000) != 0x4A000000)
    fprintf(stderr, "KaloEnv does not have valid eyecatcher in function %s\n", fn);
  return e;
}

// The prologue every native shares: the environment an interpreter handle or a Kaloobject's
// holder names, ready for a request, with the Java side's floating-point state kept for the call
// and put back on every way out. When it is false the failure has been thrown (or reported) and
// the native returns at once.
class NativeCall {
 public:
  // With kInterp the handle names the environment directly. With kObject it names a holder, whose
  // environment is used and whose copied entry stays available in holder for the native.
  enum Named { kInterp, kObject };
  NativeCall(JNIEnv* env, Named named, jint handle, const char* fn) {
    int32_t named_env = handle;
    if (named == kObject) {
      if (!holderOf(handle, &holder)) {
        fprintf(stderr, "Kaloobject is not valid in function %s\n", fn);
        return;
      }
      // A stale holder ends the call without an exception: e stays null and the native returns its
      // zero or null result.
      if (!(named_env = holder.env)) return;
    }
    // The claim must come before the environment is looked up or its fields are touched, since
    // another thread may be using it. If it is refused, throwBusy has already thrown.
    claim_.emplace(env, named_env);
    if (!*claim_) return;
    e = named == kInterp ? envOf(handle, fn) : EnvByHandle(holder.env);
    if (!e) return;
    side_.emplace(e);
    // While a request is running, ready is 0, and a native that needs the interpreter is refused
    // with a system limit. The test looks at the environment, so it has to follow the claim.
    if (!e->ready) {
      refuse(env, e, kRcSystemLimit, kReasonResource);
      side_.reset();
      e = nullptr;
    }
  }
  explicit operator bool() const { return e != nullptr; }

  // The holder's object; an empty view with the failure thrown.
  ObjView value(JNIEnv* env) const {
    // The view refers to the held object, which still belongs to the holder, so callers must not
    // free it.
    ObjView v = FetchRiValue(e, holder.ri);
    if (!v.o) {
      throwKaloException(env, e);
      SetRc(e, 0, 0);
    }
    return v;
  }

  KaloEnv* e = nullptr;
  Holder holder{};

 private:
  std::optional<EnvClaim> claim_;  // released last, after the floating-point state is back
  std::optional<JavaSide> side_;
};

// Takes over ri: from here on KaloFree on the returned handle is what frees it. Handles start at
// 1, which leaves 0 free as the failure result of make.
int32_t newHolder(JNIEnv* env, KaloEnv* e, int32_t ri, int global) {
  std::lock_guard<std::mutex> g(gHolderLock);
  int32_t h = gNextHolder++;
  if (gNextHolder <= 0) gNextHolder = 1;
  gHolders[h] = Holder{ri, global, e->handle};
  (void)env;
  return h;
}

// Wraps ri in a new Java object whose handle is h. On failure only the table entry is taken back;
// ri remains the caller's to free, as execute does.
jobject newKaloobject(JNIEnv* env, KaloEnv* e, int32_t ri, jobject interp) {
  int32_t h = newHolder(env, e, ri, 0);
  jobject o = env->NewObject(e->clsObject, e->ctorObject, h, interp);
  if (!o) {
    std::lock_guard<std::mutex> g(gHolderLock);
    gHolders.erase(h);
  }
  return o;
}

// The first line of a message object and all its lines, trailing blanks removed.
void readMessage(KaloEnv* e, int32_t msg) {
  ObjView v;
  int32_t c = GetRiData(e, msg, 5, &v);
  if (!c) return;
  // A scalar or vector is treated as a single row of nelm() characters; only a matrix has several
  // rows, stored one after another, so element k of row r is at r * cols + k.
  int64_t rows = 1, cols = v.nelm();
  if (v.rank() == 2) {
    rows = v.dims()[0];
    cols = v.dims()[1];
  }
  auto* lines = new std::vector<std::u16string>();
  for (int64_t r = 0; r < rows; ++r) {
    std::u16string line;
    for (int64_t k = 0; k < cols; ++k) {
      uint32_t u;
      memcpy(&u, v.data() + 4 * (r * cols + k), 4);
      line.push_back(char16_t(u & 0xFFFF));
    }
    if (r == 0) e->errMsg = new std::u16string(line);
    while (!line.empty() && line.back() == u' ') line.pop_back();
    lines->push_back(line);
  }
  // Only a matrix supplies stack lines, which the environment then owns. For a single-line message
  // the vector is not needed and is deleted.
  if (v.rank() == 2) e->errStack = lines;
  else delete lines;
  PiBlock keep = *e->blk;
  keep.code = 0;
  *e->blk = keep;
  FreeRi(e, c);
}

// One EXECUTEFN for Java; 0 and the result ri, or 1 with the failure in the block.
int executeForJava(KaloEnv* e, JNIEnv* env, int32_t fn, int32_t right, int32_t left, int32_t* result) {
  // The block and JNI pointers are saved around the request, because APL code may call Java and
  // come back into this bridge with others. Both are put back before the result is read.
  PiBlock* blk = e->blk;
  JNIEnv* prevJni = e->jni;
  e->jni = env;
  int16_t rc = SendRequest(e, PI_EXECUTEFN, fn, right, left);
  e->jni = prevJni;
  e->blk = blk;
  *result = 0;
  if (rc == 0) {
    *result = int32_t(e->blk->word1);
    return 0;
  }
  if (rc == kRcMessage) {
    // Reading and freeing the message object may overwrite the block, so it is copied first and
    // restored after. throwKaloException then still sees kRcMessage.
    PiBlock copy = *e->blk;
    int32_t msg = int32_t(copy.word1);
    if (msg > 0) {
      readMessage(e, msg);
      FreeRi(e, msg);
    }
    *e->blk = copy;
    e->errType = int32_t(copy.word2);
    e->errCode = int32_t(copy.word3);
  }
  return 1;
}

jint startInterp(JNIEnv* env, jobject self, jobjectArray args) {
  KaloEnv* e = NewKaloEnv("JAVALINK");
  if (!e) {
    fprintf(stderr, "Can't allocate storage for KALO-Java interface environment.\n");
    return 0;
  }
  JavaSide side(e);
  env->GetJavaVM(&e->vm);
  if (FindKaloClasses(e, env) != 0) {
    FreeKaloClasses(e, env);
    FreeKaloEnv(e);
    return 0;
  }
  jsize n = args ? env->GetArrayLength(args) : 0;
  // argv has a fixed first entry, so Java argument i is at i + 1. With two arguments argc is 3,
  // and calloc makes a fourth, null entry that ends the list.
  e->argc = 1 + n;
  e->argv = static_cast<char**>(calloc(size_t(e->argc) + 1, sizeof(char*)));
  bool ok = e->argv != nullptr;
  if (!ok) fprintf(stderr, "KaloStart: Can't allocate argv\n");
  if (ok && !(e->argv[0] = strdup("KALO Programming Interface"))) {
    fprintf(stderr, "KaloStart: Can't allocate argv[0]\n");
    ok = false;
  }
  for (jsize i = 0; ok && i < n; ++i) {
    jstring s = static_cast<jstring>(env->GetObjectArrayElement(args, i));
    const char* t = s ? env->GetStringUTFChars(s, nullptr) : nullptr;
    // A null element is refused as an unusable argument.
    if (!t || !(e->argv[i + 1] = strdup(t))) {
      fprintf(stderr, "KaloStart: Can't allocate argv[%li]\n", long(i) + 1);
      DescribeClear(env);
      ok = false;
    }
    // strdup has already copied the text, so the Java characters and the local reference can go in
    // every round, also when the argument was refused.
    if (t) env->ReleaseStringUTFChars(s, t);
    if (s) env->DeleteLocalRef(s);
  }
  if (!ok) {
    FreeKaloClasses(e, env);
    FreeKaloEnv(e);
    return 0;
  }
  // The start request carries the environment handle, the argument count and the argument array;
  // the instance it returns is kept for KaloStop.
  e->block.code = PI_START;
  e->block.word1 = e->handle;
  e->block.word2 = e->argc;
  e->block.word3 = reinterpret_cast<intptr_t>(e->argv);
  if (kalopi(&e->block) != 0) {
    FreeKaloClasses(e, env);
    FreeKaloEnv(e);
    return 0;
  }
  e->instance = e->block.instance;
  // The object passed in is only valid during this call, so a global reference is kept until
  // KaloStop. The environment is registered before ready is set and before Java receives the
  // handle.
  e->curInterp = env->NewGlobalRef(self);
  AddKaloEnv(e);
  e->ready = 1;
  return e->handle;
}

int32_t riOfObject(JNIEnv* env, KaloEnv* e, jobject o) {
  Holder h;
  // -1 covers a null object, an unknown handle, a stale holder and an object of another
  // interpreter. It differs from 0, which execute uses for an argument that is not there.
  if (!o || !holderOf(env->GetIntField(o, e->fObjData), &h) || h.env != e->handle) return -1;
  return h.ri;
}

// Runs a function with up to two arguments. The Java objects come in APL order: with three they
// are left, function, right; with two, function, right; with one, only the function.
jobject execute(JNIEnv* env, jobject self, jint henv, jobject a, jobject b, jobject c, int count) {
  NativeCall call(env, NativeCall::kInterp, henv, "KaloExecute");
  if (!call) return nullptr;
  KaloEnv* e = call.e;
  // A null or foreign Kaloobject is refused, never read through.
  int32_t ra = riOfObject(env, e, a), rb = count > 1 ? riOfObject(env, e, b) : 0,
          rc = count > 2 ? riOfObject(env, e, c) : 0;
  if (ra < 0 || rb < 0 || rc < 0) {
    refuse(env, e, kRcDomain, 0);
    return nullptr;
  }
  int32_t fn = ra, right = rb, left = 0;
  if (count == 3) {
    left = ra;
    fn = rb;
    right = rc;
  }
  // Until ready is set again, other natives entering through NativeCall are refused for this
  // environment. Nothing between here and that line returns early, and a new exit would have to
  // restore ready.
  e->ready = 0;
  // Calls can nest when APL calls Java, which executes again. The outer interpreter object is
  // therefore kept and put back, and running is a count instead of a flag.
  jobject prev = e->curInterp;
  e->curInterp = env->NewGlobalRef(self);
  int32_t result = 0;
  ++e->running;
  int failed = executeForJava(e, env, fn, right, left, &result);
  --e->running;
  env->DeleteGlobalRef(e->curInterp);
  e->curInterp = prev;
  jobject out = nullptr;
  // A function without a result gives null with no exception. A failure also gives null, but with
  // an exception pending.
  if (failed) {
    throwKaloException(env, e);
  } else if (result > 0) {
    out = newKaloobject(env, e, result, self);
    // Without a Java object there is no holder left to free the result later, so it is freed here.
    if (!out) FreeRi(e, result);
  }
  SetRc(e, 0, 0);
  e->ready = 1;
  return out;
}

}  // namespace

// Marks the environment's holders as stale but keeps their entries. Their Kaloobjects may still
// live in Java, so KaloCheckObjData can report them unusable and KaloFree can erase them later.
void DetachHolders(int32_t envHandle) {
  std::lock_guard<std::mutex> g(gHolderLock);
  for (auto& [h, holder] : gHolders)
    if (holder.env == envHandle) holder.env = 0;
}

// ---- Kalointerp -------------------------------------------------------------------------------

JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kalointerp_KaloStart___3Ljava_lang_String_2(JNIEnv* env, jobject self,
                                                                                           jobjectArray args) {
  return startInterp(env, self, args);
}

JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kalointerp_KaloStart__(JNIEnv* env, jobject self) {
  return startInterp(env, self, nullptr);
}

JAVALINK_EXPORT void JNICALL Java_com_qor_kalo_Kalointerp_KaloStop(JNIEnv* env, jobject, jint henv) {
  // Declared first so that it is destroyed last: the environment stays claimed until RemoveKaloEnv
  // has finished.
  EnvClaim claim(env, henv);
  if (!claim) return;
  KaloEnv* e = envOf(henv, "KaloStop");
  if (!e) return;
  {
    JavaSide side(e);
    if (e->instance) {
      // Java code called from APL sees the environment ready, but the instance it would end is
      // running that very call.
      if (!e->ready || e->running) {
        refuse(env, e, kRcSystemLimit, kReasonResource);
        return;
      }
      // The stop request may lead back into Java, so jni has to be that of the stopping thread,
      // not the one used by an earlier call.
      e->jni = env;
      e->block.code = PI_STOP;
      e->block.instance = e->instance;
      kalopi(&e->block);
      e->instance = 0;
    }
    if (e->curInterp) env->DeleteGlobalRef(e->curInterp);
    e->curInterp = nullptr;
    FreeKaloClasses(e, env);
    // The state is put back here by hand and the guard disarmed, so nothing restores it from the
    // environment again once this native removes it.
    RestoreFloatingPoint(&e->javaExc);
    side.e = nullptr;
  }
  RemoveKaloEnv(e);
}

JAVALINK_EXPORT jboolean JNICALL Java_com_qor_kalo_Kalointerp_KaloIsInterruptPending(JNIEnv* env, jobject, jint henv) {
  NativeCall call(env, NativeCall::kInterp, henv, "KaloIsInterruptPending");
  if (!call) return JNI_FALSE;
  KaloEnv* e = call.e;
  // Events are processed first, so that an interrupt which has just arrived can show up in the
  // signals asked for next. This is only a poll, so a failing request is printed and answered with
  // false, not thrown.
  if (int rc = SendRequest(e, PI_DOAP1EVENTS); rc != 0) {
    fprintf(stderr, "DOAP1EVENTS failed.  Rc: %li.  Ignoring error", long(rc));
    SetRc(e, 0, 0);
    return JNI_FALSE;
  }
  if (int rc = SendRequest(e, PI_GETSIGNALS, 1); rc != 0) {
    fprintf(stderr, "GETSIGNALS failed.  Rc: %li.  Ignoring error", long(rc));
    SetRc(e, 0, 0);
    return JNI_FALSE;
  }
  return e->blk->word1 == 2 ? JNI_TRUE : JNI_FALSE;
}

JAVALINK_EXPORT jobject JNICALL Java_com_qor_kalo_Kalointerp_KaloExecute__ILcom_qor_kalo_Kaloobject_2(JNIEnv* env,
                                                                                                      jobject self,
                                                                                                      jint h,
                                                                                                      jobject x) {
  return execute(env, self, h, x, nullptr, nullptr, 1);
}

JAVALINK_EXPORT jobject JNICALL
Java_com_qor_kalo_Kalointerp_KaloExecute__ILcom_qor_kalo_Kaloobject_2Lcom_qor_kalo_Kaloobject_2(JNIEnv* env,
                                                                                                jobject self, jint h,
                                                                                                jobject f, jobject r) {
  return execute(env, self, h, f, r, nullptr, 2);
}

JAVALINK_EXPORT jobject JNICALL
Java_com_qor_kalo_Kalointerp_KaloExecute__ILcom_qor_kalo_Kaloobject_2Lcom_qor_kalo_Kaloobject_2Lcom_qor_kalo_Kaloobject_2(
    JNIEnv* env, jobject self, jint h, jobject l, jobject f, jobject r) {
  return execute(env, self, h, l, f, r, 3);
}

JAVALINK_EXPORT void JNICALL Java_com_qor_kalo_Kalodebug_KaloDumpObject(JNIEnv* env, jclass, jstring label,
                                                                        jint value) {
  if (!label) return;
  // The length is read before GetStringCritical, because no other JNI call may be made between
  // that call and its release. For the same reason the text is only copied in between and
  // converted afterwards.
  jsize n = env->GetStringLength(label);
  const jchar* t = env->GetStringCritical(label, nullptr);
  if (!t) {
    DescribeClear(env);
    return;
  }
  std::u16string s(reinterpret_cast<const char16_t*>(t), size_t(n));
  env->ReleaseStringCritical(label, t);
  std::string u8;
  for (char16_t c : s) {
    // Each char becomes one, two or three UTF-8 bytes by its size: U+00E9 gives C3 A9 and U+20AC
    // gives E2 82 AC.
    if (c < 0x80) u8.push_back(char(c));
    else if (c < 0x800) {
      u8.push_back(char(0xC0 | (c >> 6)));
      u8.push_back(char(0x80 | (c & 0x3F)));
    } else {
      u8.push_back(char(0xE0 | (c >> 12)));
      u8.push_back(char(0x80 | ((c >> 6) & 0x3F)));
      u8.push_back(char(0x80 | (c & 0x3F)));
    }
  }
  fprintf(stderr, "%s Object: %08X\n", u8.c_str(), unsigned(value));
}

// ---- Kaloobject makers --------------------------------------------------------------------------

namespace {

// The common frame of the makers: a valid, ready environment, a conversion, a holder.
template <class Convert>
jint make(JNIEnv* env, jint henv, const char* fn, Convert convert) {
  // convert returns a new object that the holder takes over, or 0 with the code set. It may set
  // global to 1 when the object's value is a global reference handle that must be removed with it.
  NativeCall call(env, NativeCall::kInterp, henv, fn);
  if (!call) return 0;
  KaloEnv* e = call.e;
  int global = 0;
  int32_t ri = convert(e, &global);
  if (!ri) {
    // A conversion that fails without a code would otherwise throw nothing, because
    // throwKaloException ignores code 0, and Java would receive handle 0 without an explanation.
    if (Rc(e) == 0) SetRc(e, kRcDomain, 0);
    throwKaloException(env, e);
    SetRc(e, 0, 0);
    return 0;
  }
  return newHolder(env, e, ri, global);
}

jint makeScalar(JNIEnv* env, jint henv, const char* fn, jvalue v, const char* sig) {
  return make(env, henv, fn, [&](KaloEnv* e, int*) { return JavaValueToKaloRi(e, env, v, sig, 0); });
}

}  // namespace

// The suffix completes the JNI name of one overload, so it must match the Java parameter type
// exactly. The whole union is zeroed before its one field is set.
#define KALO_MAKER(suffix, jtype, field, sig)                                                                \
  JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kaloobject_KaloCreate__Lcom_qor_kalo_Kalointerp_2I##suffix( \
      JNIEnv* env, jclass, jobject, jint henv, jtype x) {                                                    \
    jvalue v;                                                                                                \
    v.j = 0;                                                                                                 \
    v.field = x;                                                                                             \
    return makeScalar(env, henv, "KaloCreate", v, sig);                                                      \
  }

KALO_MAKER(Z, jboolean, z, "Z")
KALO_MAKER(B, jbyte, b, "B")
KALO_MAKER(C, jchar, c, "C")
KALO_MAKER(D, jdouble, d, "D")
KALO_MAKER(F, jfloat, f, "F")
KALO_MAKER(I, jint, i, "I")
KALO_MAKER(J, jlong, j, "J")
KALO_MAKER(S, jshort, s, "S")

JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kaloobject_KaloCreate__Lcom_qor_kalo_Kalointerp_2ILjava_lang_String_2(
    JNIEnv* env, jclass, jobject, jint henv, jstring s) {
  // A null string is not checked here; JavaStringToRi refuses it with a system limit.
  jvalue v;
  v.l = s;
  return makeScalar(env, henv, "KaloCreate", v, "Ljava/lang/String;");
}

JAVALINK_EXPORT jint JNICALL
Java_com_qor_kalo_Kaloobject_KaloCreate__Lcom_qor_kalo_Kalointerp_2ILjava_lang_Object_2Ljava_lang_String_2(
    JNIEnv* env, jclass, jobject, jint henv, jobject o, jstring type) {
  return make(env, henv, "KaloCreate", [&](KaloEnv* e, int*) -> int32_t {
    const char* t = type ? env->GetStringUTFChars(type, nullptr) : nullptr;
    if (!t) {
      DescribeClear(env);
      SetRc(e, kRcSystemLimit, kReasonResource);
      return 0;
    }
    // Turns a Java class name into a signature: "java.lang.String" becomes "Ljava/lang/String;",
    // and "[I" stays as it is. In "[Ljava.lang.String;" only the dots change.
    std::string sig = t[0] == '[' ? std::string(t) : "L" + std::string(t) + ";";
    env->ReleaseStringUTFChars(type, t);
    for (char& ch : sig)
      if (ch == '.') ch = '/';
    // The conversion reads the object as the type names it (a String's characters, an array's
    // elements): an object of another class is refused before it is read as one.
    if (o && (sig[0] == '[' || sig == "Ljava/lang/String;")) {
      jclass c = env->FindClass(sig[0] == '[' ? sig.c_str() : "java/lang/String");
      if (!c) {
        // FindClass fails both for a malformed type and for a class that cannot be found. The
        // first letter after the brackets decides: "[X" is a syntax error, "[Lno/Such;" a system
        // limit.
        env->ExceptionClear();
        size_t at = sig.find_first_not_of('[');
        if (at == std::string::npos || !strchr("BCDFIJSZL", sig[at])) {
          fprintf(stderr, "Signature contains unknown type. Signature: %s\n", sig.c_str());
          SetRc(e, kRcSyntax, 2);
        } else {
          SetRc(e, kRcSystemLimit, kReasonResource);
        }
        return 0;
      }
      bool fits = env->IsInstanceOf(o, c);
      env->DeleteLocalRef(c);
      if (!fits) {
        SetRc(e, kRcDomain, 0);
        return 0;
      }
    }
    jvalue v;
    v.l = o;
    return JavaValueToKaloRi(e, env, v, sig.c_str(), 0);
  });
}

JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kaloobject_KaloCreate__Lcom_qor_kalo_Kalointerp_2ILjava_lang_Object_2Z(
    JNIEnv* env, jclass, jobject, jint henv, jobject o, jboolean) {
  return make(env, henv, "KaloCreate", [&](KaloEnv* e, int* global) -> int32_t {
    int32_t h = AddReference(env, kGlobalRefs, o);
    // A handle of 0 is accepted only when the object itself is null; for a real object it means
    // the reference was not recorded.
    if (h < 0 || (!h && o)) {
      SetRc(e, kRcSystemLimit, kReasonResource);
      return 0;
    }
    jvalue v;
    v.i = h;
    // The handle is stored as a plain integer scalar. Setting global afterwards tells KaloFree to
    // read the integer back and remove the reference; if no object was made, the reference is
    // removed at once.
    int32_t ri = JavaValueToKaloRi(e, env, v, "I", 0);
    if (!ri) RemoveReference(env, kGlobalRefs, h);
    else *global = 1;
    return ri;
  });
}

JAVALINK_EXPORT jint JNICALL
Java_com_qor_kalo_Kaloobject_KaloCreate__Lcom_qor_kalo_Kalointerp_2ILcom_qor_kalo_Kalocdr_2(JNIEnv* env, jclass,
                                                                                            jobject, jint henv,
                                                                                            jobject cdr) {
  return make(env, henv, "KaloCreate", [&](KaloEnv* e, int*) -> int32_t {
    jbyteArray bytes = cdr ? static_cast<jbyteArray>(env->GetObjectField(cdr, e->fCdr)) : nullptr;
    if (!bytes) {
      SetRc(e, kRcValue, 1);
      return 0;
    }
    jsize n = env->GetArrayLength(bytes);
    jbyte* p = env->GetByteArrayElements(bytes, nullptr);
    if (!p) {
      DescribeClear(env);
      env->DeleteLocalRef(bytes);
      SetRc(e, kRcSystemLimit, kReasonResource);
      return 0;
    }
    // The bytes go to the validating reader with their real length.
    int32_t ri = CdrToRi(e, reinterpret_cast<const uint8_t*>(p), size_t(n));
    // Released without copying back, as the bytes were only read. This happens before ri is
    // checked, so it covers failure as well.
    env->ReleaseByteArrayElements(bytes, p, JNI_ABORT);
    env->DeleteLocalRef(bytes);
    if (!ri && Rc(e) == 0) SetRc(e, kRcDomain, 0);
    return ri;
  });
}

// ---- Kaloobject readers and inspectors ----------------------------------------------------------

namespace {

// Serves every typed reader; the caller picks the union field that belongs to sig. On failure the
// union is zero, so Java gets 0, false or null with the exception pending.
jvalue coerce(JNIEnv* env, jint h, const char* sig) {
  jvalue v;
  v.j = 0;
  NativeCall call(env, NativeCall::kObject, h, "KaloCoerce");
  if (!call) return v;
  KaloEnv* e = call.e;
  v = KaloRiToJavaValue(e, env, call.holder.ri, sig);
  if (Rc(e) != 0) {
    throwKaloException(env, e);
    v.j = 0;
  }
  SetRc(e, 0, 0);
  return v;
}

// What ask reads from a held object's value; 0 when the handle or the value fails (the failure
// thrown).
template <class Ask>
jint askValue(JNIEnv* env, jint h, const char* fn, Ask ask) {
  NativeCall call(env, NativeCall::kObject, h, fn);
  if (!call) return 0;
  ObjView v = call.value(env);
  if (!v.o) return 0;
  return ask(v);
}

}  // namespace

#define KALO_READER(name, jtype, field, sig)                                                       \
  JAVALINK_EXPORT jtype JNICALL Java_com_qor_kalo_Kaloobject_##name(JNIEnv* env, jclass, jint h) { \
    return coerce(env, h, sig).field;                                                              \
  }

KALO_READER(booleanKaloCoerce, jboolean, z, "Z")
KALO_READER(byteKaloCoerce, jbyte, b, "B")
KALO_READER(charKaloCoerce, jchar, c, "C")
KALO_READER(doubleKaloCoerce, jdouble, d, "D")
KALO_READER(floatKaloCoerce, jfloat, f, "F")
KALO_READER(intKaloCoerce, jint, i, "I")
KALO_READER(longKaloCoerce, jlong, j, "J")
KALO_READER(shortKaloCoerce, jshort, s, "S")

#define KALO_OBJECT_READER(name, jtype, sig)                                                       \
  JAVALINK_EXPORT jtype JNICALL Java_com_qor_kalo_Kaloobject_##name(JNIEnv* env, jclass, jint h) { \
    return static_cast<jtype>(coerce(env, h, sig).l);                                              \
  }

KALO_OBJECT_READER(stringKaloCoerce, jstring, "Ljava/lang/String;")
KALO_OBJECT_READER(booleanarrayKaloCoerce, jbooleanArray, "[Z")
KALO_OBJECT_READER(bytearrayKaloCoerce, jbyteArray, "[B")
KALO_OBJECT_READER(chararrayKaloCoerce, jcharArray, "[C")
KALO_OBJECT_READER(doublearrayKaloCoerce, jdoubleArray, "[D")
KALO_OBJECT_READER(floatarrayKaloCoerce, jfloatArray, "[F")
KALO_OBJECT_READER(intarrayKaloCoerce, jintArray, "[I")
KALO_OBJECT_READER(longarrayKaloCoerce, jlongArray, "[J")
KALO_OBJECT_READER(shortarrayKaloCoerce, jshortArray, "[S")
KALO_OBJECT_READER(stringarrayKaloCoerce, jobjectArray, "[Ljava/lang/String;")

JAVALINK_EXPORT jbyteArray JNICALL Java_com_qor_kalo_Kaloobject_cdrKaloCoerce(JNIEnv* env, jclass, jint h) {
  // Copies the object into a byte vector on the C++ side first and only then makes the Java array,
  // so a failed conversion leaves nothing in Java to release.
  NativeCall call(env, NativeCall::kObject, h, "cdrKaloCoerce");
  if (!call) return nullptr;
  KaloEnv* e = call.e;
  std::vector<uint8_t> cdr;
  if (!RiToNewCdr(e, call.holder.ri, &cdr)) {
    throwKaloException(env, e);
    SetRc(e, 0, 0);
    return nullptr;
  }
  jbyteArray a = env->NewByteArray(jsize(cdr.size()));
  if (!a) {
    // The exception left by NewByteArray must be cleared first, because refuse makes Java objects
    // of its own to throw.
    DescribeClear(env);
    refuse(env, e, kRcSystemLimit, kReasonResource);
    return nullptr;
  }
  env->SetByteArrayRegion(a, 0, jsize(cdr.size()), reinterpret_cast<const jbyte*>(cdr.data()));
  return a;
}

JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kaloobject_KaloType(JNIEnv* env, jclass, jint h) {
  return askValue(env, h, "KaloType", [](ObjView& v) { return v.type(); });
}

JAVALINK_EXPORT jint JNICALL Java_com_qor_kalo_Kaloobject_KaloRank(JNIEnv* env, jclass, jint h) {
  return askValue(env, h, "KaloRank", [](ObjView& v) { return v.rank(); });
}

JAVALINK_EXPORT jintArray JNICALL Java_com_qor_kalo_Kaloobject_KaloShape(JNIEnv* env, jclass, jint h) {
  NativeCall call(env, NativeCall::kObject, h, "KaloShape");
  if (!call) return nullptr;
  KaloEnv* e = call.e;
  ObjView v = call.value(env);
  if (!v.o) return nullptr;
  int rank = v.rank();
  std::vector<jint> dims(v.dims(), v.dims() + rank);
  // For a vector the length is taken from nelm() and not from dims(). A scalar has rank 0 and
  // gives an empty array.
  if (rank == 1) dims[0] = v.nelm();
  jintArray a = env->NewIntArray(rank);
  if (!a) {
    DescribeClear(env);
    refuse(env, e, kRcSystemLimit, kReasonResource);
    return nullptr;
  }
  env->SetIntArrayRegion(a, 0, rank, dims.data());
  return a;
}

// True means the object can no longer be used, either because the handle is unknown or because its
// environment has gone. It needs no claim, so it also answers while the interpreter is busy.
JAVALINK_EXPORT jboolean JNICALL Java_com_qor_kalo_Kaloobject_KaloCheckObjData(JNIEnv*, jclass, jint h) {
  Holder holder;
  if (!holderOf(h, &holder)) return JNI_TRUE;
  return holder.env == 0 ? JNI_TRUE : JNI_FALSE;
}

JAVALINK_EXPORT void JNICALL Java_com_qor_kalo_Kaloobject_KaloFree(JNIEnv* env, jclass, jint h) {
  Holder holder;
  if (!holderOf(h, &holder)) return;
  // A stale holder skips this block, since the interpreter that owned its object has gone; only
  // the table entry is erased.
  if (holder.env) {
    EnvClaim claim(env, holder.env);
    if (!claim) return;
    KaloEnv* e = EnvByHandle(holder.env);
    if (e) {
      JavaSide side(e);
      if (!e->ready) {
        // Returning here keeps the entry, so a refused free loses nothing and can be repeated once
        // the interpreter is ready.
        refuse(env, e, kRcSystemLimit, kReasonResource);
        return;
      }
      // The handle is stored only as the object's value, so it must be read and removed before the
      // object is freed.
      if (holder.global) {
        jvalue v = KaloRiToJavaValue(e, env, holder.ri, "I");
        if (Rc(e) == 0) RemoveReference(env, kGlobalRefs, v.i);
        SetRc(e, 0, 0);
      }
      FreeRi(e, holder.ri);
      SetRc(e, 0, 0);
    }
  }
  std::lock_guard<std::mutex> g(gHolderLock);
  gHolders.erase(h);
}

// ---- the built-in operations of processor 14 ---------------------------------------------------

JAVALINK_EXPORT void CallBuiltin(KaloEnv* e, JNIEnv* env, int target, int32_t right) {
  PiBlock* b = e->blk;
  if (target == 1) {
    int32_t h = e->curInterp ? AddReference(env, kLocalRefs, e->curInterp) : 0;
    if (h < 0) return SetRc(e, kRcSystemLimit, kReasonResource);
    jvalue v;
    v.i = h;
    int32_t ri = JavaValueToKaloRi(e, env, v, "I", 1);
    if (!ri) {
      RemoveReference(env, kLocalRefs, h);
      return;
    }
    b->result_ri = ri;
    return;
  }
  ObjView v = FetchRiValue(e, right);
  if (!v.o) return;
  // The count is tested before the rank, so a 2 by 3 matrix is a length error and a 1 by 1 matrix
  // a rank error.
  if (v.nelm() != 1) return SetRc(e, kRcLength, 0);
  if (v.rank() > 1) return SetRc(e, kRcRank, 0);
  int64_t ref = 0;
  switch (v.type()) {
    case 0: ref = (v.data()[0] >> 7) & 1; break;
    case 1:
    case 6: {
      int32_t x;
      memcpy(&x, v.data(), 4);
      ref = x;
      break;
    }
    case 2:
    case 3: {
      double re, im = 0;
      memcpy(&re, v.data(), 8);
      if (v.type() == 3) memcpy(&im, v.data() + 8, 8);
      // Whole numbers up to 2^32-1 are accepted, so a handle may also be written as an unsigned
      // number. The cast below folds the upper half to negative values: 4294967295 becomes -1.
      if (im != 0 || re != std::floor(re) || re > 4294967295.0 || re < -2147483648.0) return SetRc(e, kRcDomain, 0);
      ref = int64_t(re);
      break;
    }
    default: return SetRc(e, kRcDomain, 0);
  }
  int32_t h = int32_t(ref);
  if (target == 2 || target == 3) {
    // Handle 0 stands for null and removes nothing, which counts as success. An unknown handle is
    // a domain error.
    if (h != 0 && !RemoveReference(env, target == 2 ? kLocalRefs : kGlobalRefs, h)) return SetRc(e, kRcDomain, 0);
    return SetRc(e, 0, 0);
  }
  // The source may be a local or a global handle. The result is a separate global handle, to be
  // removed in its own right with target 3, and 0 stays 0.
  jobject r = h ? ReferenceOf(h, kLocalRefs | kGlobalRefs) : nullptr;
  if (h && !r) return SetRc(e, kRcDomain, 0);
  int32_t g = r ? AddReference(env, kGlobalRefs, r) : 0;
  if (g < 0) return SetRc(e, kRcSystemLimit, kReasonResource);
  jvalue x;
  x.i = g;
  int32_t ri = JavaValueToKaloRi(e, env, x, "I", 1);
  if (!ri) {
    // No object carries the new handle, so it is removed; the code JavaValueToKaloRi set is left
    // to report the failure.
    if (g) RemoveReference(env, kGlobalRefs, g);
    return;
  }
  b->result_ri = ri;
}
