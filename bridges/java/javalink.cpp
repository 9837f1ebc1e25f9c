// javalink's core: the environment table, the Java reference table, starting and ending the VM,
// the bridge classes, the signal and floating-point state, and how a request reaches the
// interpreter. Both tables are process-wide and locked; an integer from Java or APL is a handle
// into them, looked up and checked before anything is read through it.
#include "javalink.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace {

// Environments: numbers with a marker in the high bits, so that another caller's context word
// is not taken for one by accident.
constexpr int32_t kEnvMark = 0x4A000000;
// Guards both the list and the number counter, but not the contents of the records; a pointer
// taken from the list is used after the lock is released.
std::mutex gEnvLock;
std::vector<KaloEnv*> gEnvs;  // in creation order
int32_t gNextEnv = 1;
bool gVmByProcessor = false;  // the VM was made here for processor 14

// The thread working in each environment and how deep its claims go.
struct Claim {
  std::thread::id owner;
  // The owner counts only while this is above zero; a fresh entry at depth 0 belongs to no thread.
  int depth = 0;
};
std::mutex gClaimLock;
std::unordered_map<int32_t, Claim> gClaims;

// Java references held by APL: handle -> (global reference, list).
struct RefEntry {
  // A global reference owned by this table until RemoveReference or emptyReferences takes the
  // entry out.
  jobject ref;
  // One RefList bit: ReferenceOf tests it against a mask, RemoveReference wants an exact match.
  int list;
};
std::mutex gRefLock;
std::unordered_map<int32_t, RefEntry> gRefs;
int32_t gNextRef = 1;

// The position of a signal here is also its index in ExceptionEnv::handler, so saving and
// restoring must walk the same order.
const int kSwitched[3] = {SIGINT, SIGTERM, SIGQUIT};

typedef jint (*GetDefaultArgsFn)(void*);
typedef jint (*CreateVmFn)(JavaVM**, void**, void*);

std::string javaHome() {
  // An empty JAVA_HOME counts as unset. A set one is taken without looking for libjvm.so, so a
  // wrong path shows up only when StartJava tries to load it.
  if (const char* h = getenv("JAVA_HOME"); h && *h) return h;
  for (const char* c : {"/usr/lib/jvm/java-17-openjdk-amd64", "/usr/lib/jvm/default-java"})
    if (access((std::string(c) + "/lib/server/libjvm.so").c_str(), R_OK) == 0) return c;
  return "/usr/lib/jvm/java-17-openjdk-amd64";
}

}  // namespace

// ---- environments -----------------------------------------------------------------------------

KaloEnv* NewKaloEnv(const char* eye) {
  // Zeroed memory is the starting state the rest relies on: null pointers, no VM, no stored error.
  // It comes from calloc, so the record is released with free, not delete.
  KaloEnv* e = static_cast<KaloEnv*>(calloc(1, sizeof(KaloEnv)));
  if (!e) return nullptr;
  // Copies exactly eight bytes with no terminator, so the caller must pass at least eight and
  // comparisons must use memcmp.
  memcpy(e->eyecatcher, eye, 8);
  // SendRequest tells the embedded block from a borrowed one by this address, so a record must not
  // be copied or moved.
  e->blk = &e->block;
  std::lock_guard<std::mutex> g(gEnvLock);
  // The low 24 bits carry the counter: the first environment gets 0x4A000001, the second
  // 0x4A000002.
  e->handle = kEnvMark | (gNextEnv++ & 0xFFFFFF);
  return e;
}

// Until this call EnvByHandle cannot find the environment, although NewKaloEnv has already
// numbered it.
void AddKaloEnv(KaloEnv* e) {
  std::lock_guard<std::mutex> g(gEnvLock);
  gEnvs.push_back(e);
}

// Resets the pointers after deleting, so it can run before each request and again when the record
// is freed.
static void freeLastError(KaloEnv* e) {
  delete e->errMsg;
  delete e->errStack;
  e->errMsg = nullptr;
  e->errStack = nullptr;
  e->errType = e->errCode = 0;
}

// Releases only the record, its argv and its stored error. The VM, the class references and the
// list entry are untouched, so a listed environment must go through RemoveKaloEnv. The argv
// strings must come from malloc.
void FreeKaloEnv(KaloEnv* e) {
  if (!e) return;
  freeLastError(e);
  if (e->argv) {
    for (int i = 0; i < e->argc; ++i) free(e->argv[i]);
    free(e->argv);
  }
  free(e);
}

// Detaching the holders is the natives' part (they own the holder table).
void DetachHolders(int32_t envHandle);

void RemoveKaloEnv(KaloEnv* e) {
  if (!e) return;
  // Holders go first, while the handle can still be looked up; then the record leaves the list,
  // and only then is it freed, so no later lookup can return a dead pointer.
  DetachHolders(e->handle);
  {
    std::lock_guard<std::mutex> g(gEnvLock);
    for (size_t i = 0; i < gEnvs.size(); ++i)
      if (gEnvs[i] == e) {
        gEnvs.erase(gEnvs.begin() + long(i));
        break;
      }
  }
  FreeKaloEnv(e);
}

// The pointer stays valid only until RemoveKaloEnv; the lock covers the search, not the caller's
// use of the result.
KaloEnv* EnvByHandle(int32_t handle) {
  std::lock_guard<std::mutex> g(gEnvLock);
  for (KaloEnv* e : gEnvs)
    if (e->handle == handle) return e;
  return nullptr;
}

bool ClaimKaloEnv(int32_t handle) {
  std::lock_guard<std::mutex> g(gClaimLock);
  // A missing handle gets an entry at depth 0, which passes the test below. If thread A claims
  // twice, depth is 2, and thread B is refused until A has released twice.
  Claim& c = gClaims[handle];
  if (c.depth > 0 && c.owner != std::this_thread::get_id()) return false;
  c.owner = std::this_thread::get_id();
  ++c.depth;
  return true;
}

// Does not check which thread calls, so it must be paired one to one with claims that returned
// true. At depth 0 the entry is erased, which opens the environment to other threads.
void ReleaseKaloEnv(int32_t handle) {
  std::lock_guard<std::mutex> g(gClaimLock);
  auto it = gClaims.find(handle);
  if (it != gClaims.end() && --it->second.depth <= 0) gClaims.erase(it);
}

// The environment of a Java-started interpreter that names it as its caller context: it must be
// listed, made by KaloStart and own that very instance.
KaloEnv* KaloEnvOfContext(intptr_t context, uintptr_t instance) {
  if (context == 0) return nullptr;
  KaloEnv* e = EnvByHandle(int32_t(context));
  if (!e || memcmp(e->eyecatcher, "JAVALINK", 8) != 0 || e->instance != instance) return nullptr;
  return e;
}

JNIEnv* KaloEnvJni(KaloEnv* e) {
  if (!e || !e->vm) return e ? e->jni : nullptr;
  void* p = nullptr;
  // A JNIEnv belongs to one thread, so with a VM known the current thread's own is asked for; a
  // thread not attached to the VM gets null.
  if (e->vm->GetEnv(&p, JNI_VERSION_1_4) == JNI_OK) return static_cast<JNIEnv*>(p);
  return nullptr;
}

// ---- the reference table ----------------------------------------------------------------------

int32_t AddReference(JNIEnv* env, int list, jobject ref) {
  // Zero stands for a Java null and -1 for a failed global reference, so real handles start at 1.
  if (!ref) return 0;
  jobject g = env->NewGlobalRef(ref);
  if (!g) {
    DescribeClear(env);
    return -1;
  }
  std::lock_guard<std::mutex> lk(gRefLock);
  int32_t h = gNextRef++;
  // After 0x3FFFFFFF has been given out the counter stands at 0x40000000 and goes back to 1,
  // keeping handles positive.
  if (gNextRef <= 0 || gNextRef > 0x3FFFFFFF) gNextRef = 1;
  gRefs[h] = RefEntry{g, list};
  return h;
}

// The lists argument is a mask: 3 accepts a reference on either list, 1 only a local one. The
// result is still owned by the table, so the caller must not delete it.
jobject ReferenceOf(int32_t handle, int lists) {
  std::lock_guard<std::mutex> lk(gRefLock);
  auto it = gRefs.find(handle);
  if (it == gRefs.end() || !(it->second.list & lists)) return nullptr;
  return it->second.ref;
}

// Returns 1 when the entry was removed and 0 when the handle is unknown or on the other list. The
// JNI call is made after the lock is released.
int RemoveReference(JNIEnv* env, int list, int32_t handle) {
  jobject g = nullptr;
  {
    std::lock_guard<std::mutex> lk(gRefLock);
    auto it = gRefs.find(handle);
    if (it == gRefs.end() || it->second.list != list) return 0;
    g = it->second.ref;
    gRefs.erase(it);
  }
  if (env && g) env->DeleteGlobalRef(g);
  return 1;
}

static void emptyReferences(JNIEnv* env) {
  std::unordered_map<int32_t, RefEntry> all;
  {
    std::lock_guard<std::mutex> lk(gRefLock);
    // Swapping empties the table in one step under the lock, so the JNI deletions can run outside
    // it. The handle counter is not reset.
    all.swap(gRefs);
  }
  if (env)
    for (auto& [h, r] : all) env->DeleteGlobalRef(r.ref);
}

// ---- signals and floating point ---------------------------------------------------------------

void SaveExceptionEnvironment(ExceptionEnv* rec) {
  struct sigaction dfl;
  memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  // This changes state as well as saving it: each signal is set to its default action while the
  // former one is stored. A matching restore must follow. The floating-point state below is only
  // read.
  for (int k = 0; k < 3; ++k) sigaction(kSwitched[k], &dfl, &rec->handler[k]);
  fegetenv(&rec->fp);
  rec->valid = 1;
}

void RestoreExceptionEnvironment(const ExceptionEnv* rec) {
  // A record that was zeroed and never filled, such as StartJava's vmState when VM creation fails,
  // is ignored here.
  if (!rec->valid) return;
  for (int k = 0; k < 3; ++k) sigaction(kSwitched[k], &rec->handler[k], nullptr);
  feclearexcept(FE_ALL_EXCEPT);
  fesetenv(&rec->fp);
  // fesetenv also brings back the exception flags held in the record; clearing again drops them
  // while the saved rounding mode stays.
  feclearexcept(FE_ALL_EXCEPT);
}

// Leaves the handler array unfilled but marks the record valid, so pair it with
// RestoreFloatingPoint and not with RestoreExceptionEnvironment, which would install whatever the
// array holds.
void SaveFloatingPoint(ExceptionEnv* rec) {
  fegetenv(&rec->fp);
  rec->valid = 1;
}

void RestoreFloatingPoint(const ExceptionEnv* rec) {
  if (!rec->valid) return;
  feclearexcept(FE_ALL_EXCEPT);
  fesetenv(&rec->fp);
}

// ---- Java helpers -----------------------------------------------------------------------------

bool DescribeClear(JNIEnv* env) {
  if (!env || !env->ExceptionCheck()) return false;
  env->ExceptionDescribe();
  env->ExceptionClear();
  return true;
}

void ClearException(JNIEnv* env) { DescribeClear(env); }

// FindClass gives a local reference that ends with the native call; the environment keeps its
// classes longer, hence the global one. On failure the Java exception stays pending for the caller
// to clear.
static jclass findGlobalClass(JNIEnv* env, const char* name) {
  jclass c = env->FindClass(name);
  if (!c) return nullptr;
  jclass g = static_cast<jclass>(env->NewGlobalRef(c));
  env->DeleteLocalRef(c);
  return g;
}

// Returns a copy the caller must free, or null when the property is unset or a step fails. Each
// step runs only if the one before succeeded, because most JNI calls are not allowed with an
// exception pending.
static char* getSystemProperty(JNIEnv* env, const char* name) {
  jclass sys = env->FindClass("java/lang/System");
  if (!sys) {
    DescribeClear(env);
    return nullptr;
  }
  char* out = nullptr;
  jmethodID m = env->GetStaticMethodID(sys, "getProperty", "(Ljava/lang/String;)Ljava/lang/String;");
  jstring key = m ? env->NewStringUTF(name) : nullptr;
  jstring v = key ? static_cast<jstring>(env->CallStaticObjectMethod(sys, m, key)) : nullptr;
  if (v) {
    const char* t = env->GetStringUTFChars(v, nullptr);
    if (t) {
      out = strdup(t);
      env->ReleaseStringUTFChars(v, t);
    }
    env->DeleteLocalRef(v);
  }
  DescribeClear(env);
  if (key) env->DeleteLocalRef(key);
  env->DeleteLocalRef(sys);
  return out;
}

int FindKaloClasses(KaloEnv* e, JNIEnv* env) {
  // The chain stops at the first failure, so no lookup follows a pending exception, and classes
  // come before their members. Classes already found stay in the environment for FreeKaloClasses
  // to release.
  bool ok = (e->clsExc = findGlobalClass(env, "com/qor/kalo/Kaloexception")) &&
            (e->clsInterp = findGlobalClass(env, "com/qor/kalo/Kalointerp")) &&
            (e->clsObject = findGlobalClass(env, "com/qor/kalo/Kaloobject")) &&
            (e->clsCdr = findGlobalClass(env, "com/qor/kalo/Kalocdr")) &&
            (e->fCode = env->GetFieldID(e->clsExc, "Code", "I")) &&
            (e->fType = env->GetFieldID(e->clsExc, "Type", "I")) &&
            (e->fStack = env->GetFieldID(e->clsExc, "Stack", "[Ljava/lang/String;")) &&
            (e->fObjData = env->GetFieldID(e->clsObject, "ObjData", "I")) &&
            (e->fCdr = env->GetFieldID(e->clsCdr, "Cdr", "[B")) &&
            (e->ctorInterp = env->GetMethodID(e->clsInterp, "<init>", "(I)V")) &&
            (e->ctorExc = env->GetMethodID(e->clsExc, "<init>", "(Ljava/lang/String;)V")) &&
            (e->getMessage = env->GetMethodID(e->clsExc, "getMessage", "()Ljava/lang/String;")) &&
            (e->ctorObject = env->GetMethodID(e->clsObject, "<init>", "(ILcom/qor/kalo/Kalointerp;)V"));
  if (ok) return 0;
  // The exception must be cleared before getSystemProperty makes further JNI calls.
  DescribeClear(env);
  fprintf(stderr, "KALO Processor 14 could not find KALO classes.  Check classpath.\n");
  if (char* cp = getSystemProperty(env, "java.class.path")) {
    fprintf(stderr, "Current classpath: '%s'\n", cp);
    free(cp);
  }
  return 1;
}

void FreeKaloClasses(KaloEnv* e, JNIEnv* env) {
  if (!e || !env) return;
  // Nulling each pointer makes a second call harmless. The field and method IDs are left as they
  // were and must not be used once their classes are released.
  for (jclass* c : {&e->clsInterp, &e->clsExc, &e->clsObject, &e->clsCdr}) {
    if (*c) env->DeleteGlobalRef(*c);
    *c = nullptr;
  }
}

// ---- the Java VM --------------------------------------------------------------------------------

// The Java level as the leading number of the specification version: "1.4" and "17" pass,
// "1.3" and "1.10" (read as 1.1) do not.
bool JavaLevelAccepted(const char* text) { return strtod(text, nullptr) >= 1.4; }

// With a null class path, "512m" and "/opt/k" the result is -Djava.class.path=., -Xrs, -Xmx512m
// and -Djava.library.path=/opt/k; an empty string drops its option.
std::vector<std::string> JavaOptions(const char* classpath, const std::string& xmx, const std::string& libdir) {
  std::vector<std::string> opts{std::string("-Djava.class.path=") + (classpath ? classpath : "."), "-Xrs"};
  if (!xmx.empty()) opts.push_back("-Xmx" + xmx);
  // The bridge's classes load javalink by name: the VM is told where this very library lies.
  if (!libdir.empty()) opts.push_back("-Djava.library.path=" + libdir);
  return opts;
}

static const char* createText(jint rc) {
  switch (rc) {
    case -1: return "JNI_ERR - Unknown error.";
    case -2: return "JNI_EDETACHED - Thread detached from the VM.";
    case -3: return "JNI_EVERSION - JNI version error.  Ensure that Java version 1.4 or later is available";
    case -4: return "JNI_ENOMEM - Not enough memory.";
    case -5: return "JNI_EEXIST - VM already created.  Only one VM can be created per process.";
    case -6: return "JNI_EINVAL - Invalid arguments.";
    default: return nullptr;
  }
}

// Returns 0 on success and 1 after printing the reason. A failure after the attach leaves e->vm
// set, so StopJava can still end the VM.
int StartJava(KaloEnv* e) {
  std::string lib = javaHome() + "/lib/server/libjvm.so";
  e->vmlib = dlopen(lib.c_str(), RTLD_NOW | RTLD_GLOBAL);
  if (!e->vmlib) {
    fprintf(stderr, "Can't load Java library %s\n", lib.c_str());
    return 1;
  }
  auto getArgs = reinterpret_cast<GetDefaultArgsFn>(dlsym(e->vmlib, "JNI_GetDefaultJavaVMInitArgs"));
  if (!getArgs) {
    fprintf(stderr, "Can't locate Java routine %s\n", "JNI_GetDefaultJavaVMInitArgs");
    return 1;
  }
  auto create = reinterpret_cast<CreateVmFn>(dlsym(e->vmlib, "JNI_CreateJavaVM"));
  if (!create) {
    fprintf(stderr, "Can't locate Java routine %s\n", "JNI_CreateJavaVM");
    return 1;
  }
  const char* cp = getenv("CLASSPATH");
  std::string xmx;
  if (e->blk && e->blk->service) {
    static const char kOpt[] = "javaxmx";
    // The block may belong to a processor call in progress, so it is put back whole. The reply
    // comes in word1 and must be read before that.
    PiBlock saved = *e->blk;
    e->blk->code = PI_GETENVOPT;
    e->blk->word1 = reinterpret_cast<intptr_t>(kOpt);
    int16_t rc = e->blk->service(e->blk);
    char* v = reinterpret_cast<char*>(e->blk->word1);
    *e->blk = saved;
    if (rc != 0) {
      fprintf(stderr, "KALO GETENVOPT service failed.  Rc: %li\n", long(rc));
      return 1;
    }
    if (v) {
      xmx = v;
      free(v);
    }
  }
  std::string dir;
  Dl_info self{};
  // The address of a function in this library leads to the library's path: "/opt/k/x.so" gives
  // "/opt/k", and a path without a slash gives no directory option.
  if (dladdr(reinterpret_cast<void*>(&StartJava), &self) && self.dli_fname) {
    dir = self.dli_fname;
    size_t slash = dir.rfind('/');
    dir = slash == std::string::npos ? std::string() : dir.substr(0, slash);
  }
  std::vector<std::string> opts = JavaOptions(cp, xmx, dir);
  std::vector<JavaVMOption> jopts(opts.size());
  // These point into the strings of opts, which must stay unchanged until the VM has been created.
  for (size_t i = 0; i < opts.size(); ++i) jopts[i] = JavaVMOption{const_cast<char*>(opts[i].c_str()), nullptr};
  JavaVMInitArgs args;
  args.version = JNI_VERSION_1_4;
  args.nOptions = jint(jopts.size());
  args.options = jopts.data();
  args.ignoreUnrecognized = JNI_TRUE;
  if (jint rc = getArgs(&args); rc < 0) {
    fprintf(stderr, "Can't get default Java VM initialization args. Rc: %li\n", long(rc));
    return 1;
  }
  // Set again because the call above is handed the structure and may have written over these
  // fields.
  args.nOptions = jint(jopts.size());
  args.options = jopts.data();
  // The VM is made on a thread of its own with an ordinary stack, which then leaves it; the
  // calling (interpreter) thread joins the VM afterwards.
  ExceptionEnv local;
  SaveExceptionEnvironment(&local);
  gVmByProcessor = true;
  JavaVM* vm = nullptr;
  jint rc = 0;
  ExceptionEnv vmState{};
  std::thread maker([&] {
    JNIEnv* env = nullptr;
    rc = create(&vm, reinterpret_cast<void**>(&env), &args);
    if (rc >= 0) {
      // Saving puts the signals back to default, so the restore follows at once; the net effect is
      // a copy of the VM's own state in vmState.
      SaveExceptionEnvironment(&vmState);
      RestoreExceptionEnvironment(&vmState);
      vm->DetachCurrentThread();
    }
  });
  // After the join vm, rc and vmState can be read here without a lock.
  maker.join();
  e->javaExc = vmState;
  RestoreExceptionEnvironment(&local);
  if (rc < 0) {
    fprintf(stderr, "Processor 14 cannot create the Java VM.\n");
    fprintf(stderr, "JNI_CreateJavaVM Rc: ");
    if (const char* t = createText(rc)) fprintf(stderr, "%s", t);
    else fprintf(stderr, "%i", int(rc));
    fprintf(stderr, "\n");
    return 1;
  }
  JNIEnv* env = nullptr;
  // The JNIEnv made on the other thread cannot be used here; attaching gives this thread its own.
  if (vm->AttachCurrentThread(reinterpret_cast<void**>(&env), nullptr) != JNI_OK) {
    fprintf(stderr, "Processor 14 cannot create the Java VM.\n");
    return 1;
  }
  e->vm = vm;
  e->jni = env;
  ExceptionEnv mine;
  SaveExceptionEnvironment(&mine);
  // Java code runs under the VM's handlers and floating-point state, and the interpreter's are put
  // back right after.
  RestoreExceptionEnvironment(&e->javaExc);
  char* level = getSystemProperty(env, "java.specification.version");
  RestoreExceptionEnvironment(&mine);
  if (!level) {
    fprintf(stderr, "KALO Processor 14 unable to validate Java level.\n");
    return 1;
  }
  bool ok = JavaLevelAccepted(level);
  free(level);
  if (!ok) {
    fprintf(stderr, "KALO Processor 14 requires Java 1.4 or later.\n");
    return 1;
  }
  return 0;
}

void StopJava(KaloEnv* e) {
  // Must come before the VM is destroyed, since deleting global references needs a live JNIEnv.
  // The table is process-wide, so references added through other environments go too.
  emptyReferences(KaloEnvJni(e));
  if (e->vm) {
    ExceptionEnv local;
    SaveExceptionEnvironment(&local);
    RestoreExceptionEnvironment(&e->javaExc);
    // Blocks until no other non-daemon Java thread is left.
    e->vm->DestroyJavaVM();
    RestoreExceptionEnvironment(&local);
    e->vm = nullptr;
    e->jni = nullptr;
  }
  // The VM library stays loaded: a VM cannot be made twice in one process, and unloading it
  // under threads it may have left would not be safe.
  e->vmlib = nullptr;
}

jint JNI_OnLoad(JavaVM*, void*) {
  // Without the signal-chaining library the interpreter's fault handler would displace the VM's
  // (a VM made for processor 14 finds the interpreter's handler in place and chains to it).
  if (!gVmByProcessor && !dlsym(RTLD_DEFAULT, "JVM_begin_signal_setting"))
    fprintf(stderr, "javalink: libjsig.so is not preloaded; start Java with LD_PRELOAD=$JAVA_HOME/lib/libjsig.so\n");
  return JNI_VERSION_1_4;
}

void JNI_OnUnload(JavaVM*, void*) {}

// ---- requests -----------------------------------------------------------------------------------

void SetRc(KaloEnv* e, int code, int reason) {
  e->blk->code = int16_t(code);
  e->blk->reason = int16_t(reason);
}

// Reads the outcome of the latest request; the next one overwrites it, as it does the reply words.
int Rc(const KaloEnv* e) { return e->blk->code; }

int16_t SendRequest(KaloEnv* e, int code, intptr_t w1, intptr_t w2, intptr_t w3, bool keepError) {
  // Helpers that work while an error is being reported pass keepError, so its message and stack
  // survive their requests.
  if (!keepError) freeLastError(e);
  PiBlock* b = e->blk;
  b->code = int16_t(code);
  b->reason = 0;
  b->word1 = w1;
  b->word2 = w2;
  b->word3 = w3;
  // The embedded block goes to kalopi with this environment's instance; a block the interpreter
  // handed us (a processor call in progress) goes back through its own service.
  if (b == &e->block) {
    b->instance = e->instance;
    return kalopi(b);
  }
  return b->service ? b->service(b) : int16_t(PI_SYSTEM_ERROR);
}

void FreeRi(KaloEnv* e, int32_t ri) {
  if (ri <= 0) return;
  // Freeing must not hide an earlier failure: if the block held code 11, it holds 11 again
  // afterwards. If it held 0, the outcome of the free is dropped, and the reply words are no
  // longer the earlier ones, so read them first.
  PiBlock saved = *e->blk;
  SendRequest(e, PI_FREE, ri, 0, 0, true);
  if (saved.code != 0) *e->blk = saved;
  else SetRc(e, 0, 0);
}

ObjView FetchRiValue(KaloEnv* e, int32_t ri) {
  ObjView v;
  // On failure, or for a handle of zero or less, the view's pointer stays null. Its accessors do
  // not test for that, so callers must check o first.
  if (ri > 0 && SendRequest(e, PI_ADDRESS, ri, 0, 0, true) == 0) v.o = reinterpret_cast<PiObject*>(e->blk->word2);
  return v;
}

int32_t ArraySpace(KaloEnv* e, int64_t n, int rank, int type, ObjView* view) {
  // The new array's handle comes back in word1 and its address in word2. On failure the result is
  // 0 and the view is not touched.
  if (SendRequest(e, PI_ARRAYSPACE, intptr_t(n), rank, type, true) != 0) {
    fprintf(stderr, "ARRAYSPACE failed.  request: %li reason: %li\n", long(e->blk->code), long(e->blk->reason));
    return 0;
  }
  if (view) view->o = reinterpret_cast<PiObject*>(e->blk->word2);
  return int32_t(e->blk->word1);
}

int32_t GetRiData(KaloEnv* e, int32_t ri, int type, ObjView* view) {
  // Returns 0 on failure without printing; the code and reason stay in the block for the caller.
  if (SendRequest(e, PI_CONVERT, ri, type, 0, true) != 0) return 0;
  if (view) view->o = reinterpret_cast<PiObject*>(e->blk->word2);
  return int32_t(e->blk->word1);
}

int32_t CdrToRi(KaloEnv* e, const uint8_t* cdr, size_t len, bool keepError) {
  if (SendRequest(e, PI_CDRIN, 0, reinterpret_cast<intptr_t>(cdr), intptr_t(len), keepError) != 0) return 0;
  return int32_t(e->blk->word1);
}

bool RiToNewCdr(KaloEnv* e, int32_t ri, std::vector<uint8_t>* out, bool keepError) {
  // Asks twice: a probe that declares a capacity of only four bytes learns the needed size from
  // word2, then a buffer of that size receives the data.
  uint8_t probe[8] = {};
  uint32_t four = 4;
  memcpy(probe, &four, 4);
  if (SendRequest(e, PI_CDROUT, ri, reinterpret_cast<intptr_t>(probe), 0, keepError) != 0) return false;
  size_t need = size_t(e->blk->word2);
  // Sizes under 8 or over 2147483648 are refused with code 4, reason 7; the upper bound also lets
  // the size fit the 32-bit capacity field.
  if (need < 8 || need > (size_t(1) << 31)) {
    SetRc(e, kRcSystemLimit, kReasonCapacity);
    return false;
  }
  out->assign(need, 0);
  uint32_t cap = uint32_t(need);
  // The buffer's first four bytes tell the interpreter its capacity: for a need of 40, a 40-byte
  // buffer starting with the number 40.
  memcpy(out->data(), &cap, 4);
  // The first request has already applied the caller's keepError choice. If this one fails, out
  // has been resized but must not be used.
  if (SendRequest(e, PI_CDROUT, ri, reinterpret_cast<intptr_t>(out->data()), 0, true) != 0) return false;
  return true;
}
