// javalink: the bridge between one interpreter instance and a Java VM in the same process. The
// interface environment (KaloEnv), the handle tables that stand between Java/APL integers and
// native records, the request routing, and the conversions shared with processor 14 (assoc014).
// Invariant: Java and APL only ever hold small integers; each is looked up in a locked table
// before use, and every Java reference APL holds is a JNI global reference in the reference table.
#pragma once
#include <jni.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <fenv.h>
#include <vector>

#include <kalo/kalopi.h>

#define JAVALINK_EXPORT extern "C" __attribute__((visibility("default")))
// Shared with assoc014 under their C++ names.
#define JAVALINK_SHARED __attribute__((visibility("default")))

// The signals switched around a passage between the two runtimes (attention and termination
// only: the VM's fault handlers stay in place at all times), and the floating-point state.
struct ExceptionEnv {
  struct sigaction handler[3];
  fenv_t fp;
  int valid;
};

struct KaloEnv {
  char eyecatcher[8];  // "JAVALINK" (started from Java) or "KALO P14" (processor 14)
  int32_t handle;      // this environment's number, as Java and the interpreter see it
  void* vmlib;         // the VM library (processor-14 environments only)
  JNIEnv* jni;         // JNIEnv of the call in progress (a KaloExecute, or the VM's)
  JavaVM* vm;
  ExceptionEnv javaExc;  // the Java side's handlers and floating-point state
  int hosted;            // 1: processor 14's; requests go through the block's service
  int ready;             // 1 when Java may send the interpreter a request
  int argc;
  char** argv;
  uintptr_t instance;        // the interpreter instance (KaloStart environments)
  PiBlock* blk;              // the request block in use
  PiBlock block;             // the embedded request block
  int32_t errType, errCode;  // the last failed execution that brought its own message
  std::u16string* errMsg;
  std::vector<std::u16string>* errStack;  // the message lines, trailing blanks removed
  jclass clsInterp;
  jmethodID ctorInterp;
  jobject curInterp;  // global reference to the current Kalointerp
  jclass clsObject;
  jmethodID ctorObject;
  jfieldID fObjData;
  jclass clsCdr;
  jfieldID fCdr;
  jclass clsExc;
  jmethodID ctorExc, getMessage;
  jfieldID fType, fCode, fStack;
  int running;  // KaloExecute calls in progress (a stop is refused meanwhile)
};

// The lists a Java reference handed to APL may be on.
enum RefList { kLocalRefs = 1, kGlobalRefs = 2 };

// Return codes and reasons the bridge writes itself.
enum : int {
  kRcSystemLimit = 4,
  kRcSyntax = 5,
  kRcValue = 6,
  kRcRank = 9,
  kRcLength = 10,
  kRcDomain = 11,
  kRcIndex = 12,
  kRcValence = 8,
  kRcMessage = 99,
  kReasonResource = 5,
  kReasonCapacity = 7,
  kReasonRepresentation = 12
};

// A view of an interpreter object by its address (valid until the next allocating request).
struct ObjView {
  PiObject* o = nullptr;
  int32_t nelm() const { return o->nelm; }
  int type() const { return o->type; }
  int rank() const { return o->rank; }
  const int32_t* dims() const { return o->dims(); }
  uint8_t* data() const { return o->data(); }
};

JAVALINK_EXPORT jint JNI_OnLoad(JavaVM* vm, void* reserved);
JAVALINK_EXPORT void JNI_OnUnload(JavaVM* vm, void* reserved);
JAVALINK_EXPORT int StartJava(KaloEnv* e);
JAVALINK_EXPORT void StopJava(KaloEnv* e);
JAVALINK_EXPORT int FindKaloClasses(KaloEnv* e, JNIEnv* env);
JAVALINK_EXPORT void FreeKaloClasses(KaloEnv* e, JNIEnv* env);
JAVALINK_EXPORT void AddKaloEnv(KaloEnv* e);
JAVALINK_EXPORT void RemoveKaloEnv(KaloEnv* e);
JAVALINK_EXPORT void FreeKaloEnv(KaloEnv* e);
JAVALINK_EXPORT void SaveExceptionEnvironment(ExceptionEnv* rec);
JAVALINK_EXPORT void RestoreExceptionEnvironment(const ExceptionEnv* rec);
JAVALINK_EXPORT void ClearException(JNIEnv* env);
JAVALINK_EXPORT jvalue KaloRiToJavaValue(KaloEnv* e, JNIEnv* env, int32_t ri, const char* sig);
JAVALINK_EXPORT int32_t JavaValueToKaloRi(KaloEnv* e, JNIEnv* env, jvalue v, const char* sig, int flag);
JAVALINK_EXPORT jvalue* KaloRiToJavaValueArray(KaloEnv* e, JNIEnv* env, int32_t ri, const char* sig);
JAVALINK_EXPORT void FreeValueArrayElements(JNIEnv* env, jvalue* values, const char* sig);
JAVALINK_EXPORT KaloEnv* NewKaloEnv(const char* eyecatcher);
JAVALINK_EXPORT KaloEnv* KaloEnvOfContext(intptr_t context, uintptr_t instance);
JAVALINK_EXPORT JNIEnv* KaloEnvJni(KaloEnv* e);
JAVALINK_EXPORT void CallBuiltin(KaloEnv* e, JNIEnv* env, int target, int32_t right);
JAVALINK_EXPORT int32_t AddReference(JNIEnv* env, int list, jobject ref);
JAVALINK_EXPORT jobject ReferenceOf(int32_t handle, int lists);
JAVALINK_EXPORT int RemoveReference(JNIEnv* env, int list, int32_t handle);

// Shared by javalink and assoc014.
JAVALINK_SHARED int16_t SendRequest(KaloEnv* e, int code, intptr_t w1 = 0, intptr_t w2 = 0, intptr_t w3 = 0,
                                    bool keepError = false);
JAVALINK_SHARED void SetRc(KaloEnv* e, int code, int reason);
JAVALINK_SHARED int Rc(const KaloEnv* e);
JAVALINK_SHARED void FreeRi(KaloEnv* e, int32_t ri);
JAVALINK_SHARED ObjView FetchRiValue(KaloEnv* e, int32_t ri);
JAVALINK_SHARED int32_t ArraySpace(KaloEnv* e, int64_t n, int rank, int type, ObjView* view);
JAVALINK_SHARED int32_t GetRiData(KaloEnv* e, int32_t ri, int type, ObjView* view);
JAVALINK_SHARED int32_t CdrToRi(KaloEnv* e, const uint8_t* cdr, size_t len, bool keepError = false);
JAVALINK_SHARED bool RiToNewCdr(KaloEnv* e, int32_t ri, std::vector<uint8_t>* out, bool keepError = false);
JAVALINK_SHARED bool DescribeClear(JNIEnv* env);
// The VM's options: class path (CLASSPATH, else "."), -Xrs, -Xmx when javaxmx is set, and where
// javalink lies; and whether a java.specification.version is recent enough.
JAVALINK_SHARED std::vector<std::string> JavaOptions(const char* classpath, const std::string& xmx,
                                                     const std::string& libdir);
JAVALINK_SHARED bool JavaLevelAccepted(const char* text);
// The floating-point half of the exception environment alone: what every passage between the two
// runtimes switches. Attention and termination signals are left to their owners (the VM runs with
// -Xrs and an interpreter started through kalopi installs no console handlers), so an attention
// during a Java call is still seen by the interpreter rather than ending the process.
JAVALINK_SHARED void SaveFloatingPoint(ExceptionEnv* rec);
JAVALINK_SHARED void RestoreFloatingPoint(const ExceptionEnv* rec);
JAVALINK_SHARED KaloEnv* EnvByHandle(int32_t handle);
// One thread at a time works in an environment: a native or a processor-14 call claims its
// handle for as long as it runs. The thread that holds the claim may claim again (Java called
// from APL calling back); any other thread is refused, never let into the running instance.
JAVALINK_SHARED bool ClaimKaloEnv(int32_t handle);
JAVALINK_SHARED void ReleaseKaloEnv(int32_t handle);
JAVALINK_SHARED int FitsJavaType(char letter, double re, double im);
JAVALINK_SHARED jstring RiToJavaString(JNIEnv* env, KaloEnv* e, int32_t ri);
JAVALINK_SHARED int32_t JavaStringToRi(KaloEnv* e, JNIEnv* env, jstring s);
