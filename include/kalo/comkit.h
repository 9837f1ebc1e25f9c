// The object model (libcomkit.so): COM's names, numbers and x86-64 layouts for the part of COM
// the system uses. Interfaces are C++ classes whose only virtual functions are COM's slots, in
// COM's order, so an object's first word is its interface table as COM lays it out. Texts are
// UTF-16 (char16_t); BSTRs carry their byte length in the word before the text. Classes are
// found through the class registry in the options store; in-process servers are loaded only
// from the absolute path registered for them.
#pragma once
#include <cstddef>
#include <cstdint>

// ---- Basic types --------------------------------------------------------------------------
using BOOL = int;
using BYTE = uint8_t;
using WORD = uint16_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using LONG = int32_t;
using WCHAR = char16_t;
using ULONG = uint32_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using HRESULT = int32_t;
using SCODE = int32_t;
using VARTYPE = uint16_t;
using DISPID = int32_t;
using MEMBERID = int32_t;
using LCID = uint32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using BSTR = OLECHAR*;
using VARIANT_BOOL = int16_t;
using DATE = double;

// A GUID takes 4 + 2 + 2 + 8 = 16 bytes with no padding. The first three fields are numbers in the
// machine's byte order, while Data4 is a plain byte string, so raw bytes do not read in the order
// of the printed text.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using IID = GUID;
using CLSID = GUID;
using CATID = GUID;
using REFIID = const GUID&;
using REFCLSID = const GUID&;
using REFGUID = const GUID&;
bool operator==(const GUID& a, const GUID& b);
inline bool IsEqualGUID(REFGUID a, REFGUID b) { return a == b; }

// A currency amount is a 64-bit integer count of ten-thousandths: 1.25 is held as int64 12500. Lo
// comes before Hi to match little-endian order, and the sign lives in Hi, so int64 -1 reads as Lo
// 0xFFFFFFFF and Hi -1.
union CY {
  struct {
    uint32_t Lo;
    int32_t Hi;
  };
  int64_t int64;
};

// The value is the 96-bit integer Hi32:Lo64 divided by ten to the power scale, with sign 0x80 for
// negatives. Thus Lo64 12345 with scale 2 is 123.45.
struct DECIMAL {
  // Inside a VARIANT these two bytes are the same storage as vt. Assigning a whole DECIMAL to
  // decVal therefore overwrites the type, and vt has to be set to VT_DECIMAL afterwards.
  USHORT wReserved;
  BYTE scale;
  BYTE sign;
  ULONG Hi32;
  ULONGLONG Lo64;
};

// ---- Status codes ---------------------------------------------------------------------------
constexpr HRESULT HR(uint32_t v) { return static_cast<HRESULT>(v); }
// The top bit of a status marks failure, so HR turns 0x80004002 into the negative number
// -2147467262 and a sign test is enough.
constexpr bool SUCCEEDED(HRESULT h) { return h >= 0; }
constexpr bool FAILED(HRESULT h) { return h < 0; }
constexpr HRESULT S_OK = 0;
// A success code, so SUCCEEDED(S_FALSE) is true. Where S_FALSE means "no", as in
// ComkitClassInCategory, compare the result with S_OK instead.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HR(0x80004001);
constexpr HRESULT E_NOINTERFACE = HR(0x80004002);
constexpr HRESULT E_POINTER = HR(0x80004003);
constexpr HRESULT E_FAIL = HR(0x80004005);
constexpr HRESULT E_UNEXPECTED = HR(0x8000FFFF);
// Codes of the form 0x8007xxxx carry a Win32 error number in the low half: here 5, access denied.
// E_INVALIDARG holds 0x57, which is 87, in the same way.
constexpr HRESULT E_ACCESSDENIED = HR(0x80070005);
constexpr HRESULT E_OUTOFMEMORY = HR(0x8007000E);
constexpr HRESULT E_INVALIDARG = HR(0x80070057);
constexpr HRESULT RPC_E_DISCONNECTED = HR(0x80010108);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HR(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HR(0x80020003);
// Besides being a status, this is the scode of a VT_ERROR argument that stands for an omitted
// optional parameter, by COM's convention.
constexpr HRESULT DISP_E_PARAMNOTFOUND = HR(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = HR(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = HR(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = HR(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = HR(0x80020008);
// The member itself raised an error. The details are in the EXCEPINFO given to Invoke, whose
// strings the caller then has to free.
constexpr HRESULT DISP_E_EXCEPTION = HR(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = HR(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = HR(0x8002000B);
constexpr HRESULT DISP_E_ARRAYISLOCKED = HR(0x8002000D);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HR(0x8002000E);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HR(0x8002000F);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HR(0x8002802B);
constexpr HRESULT CLASS_E_NOAGGREGATION = HR(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HR(0x80040111);
constexpr HRESULT REGDB_E_CLASSNOTREG = HR(0x80040154);
constexpr HRESULT CONNECT_E_NOCONNECTION = HR(0x80040200);
constexpr HRESULT CONNECT_E_ADVISELIMIT = HR(0x80040201);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = HR(0x80040202);
constexpr HRESULT CONNECT_E_OVERRIDDEN = HR(0x80040203);
constexpr HRESULT CO_E_NOTINITIALIZED = HR(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = HR(0x800401F3);
constexpr HRESULT MK_E_UNAVAILABLE = HR(0x800401E3);
constexpr HRESULT CO_E_DLLNOTFOUND = HR(0x8004018E);
constexpr HRESULT CO_E_ERRORINDLL = HR(0x800401F9);

// ---- VARIANT types and dispatch numbers ----------------------------------------------------
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_NULL = 1,
  VT_I2 = 2,
  VT_I4 = 3,
  VT_R4 = 4,
  VT_R8 = 5,
  VT_CY = 6,
  VT_DATE = 7,
  VT_BSTR = 8,
  VT_DISPATCH = 9,
  VT_ERROR = 10,
  VT_BOOL = 11,
  VT_VARIANT = 12,
  VT_UNKNOWN = 13,
  VT_DECIMAL = 14,
  VT_I1 = 16,
  VT_UI1 = 17,
  VT_UI2 = 18,
  VT_UI4 = 19,
  VT_I8 = 20,
  VT_UI8 = 21,
  VT_INT = 22,
  VT_UINT = 23,
  VT_VOID = 24,
  VT_HRESULT = 25,
  VT_PTR = 26,
  VT_SAFEARRAY = 27,
  VT_CARRAY = 28,
  VT_USERDEFINED = 29,
  VT_LPSTR = 30,
  VT_LPWSTR = 31,
  VT_RECORD = 36,
  VT_VECTOR = 0x1000,
  // A flag added to an element type, not a type by itself: an array of variants is 0x2000 + 12 =
  // 0x200C, and the value is then in parray.
  VT_ARRAY = 0x2000,
  // Also a flag: 0x4003 is a reference to a VT_I4, read through plVal. The VARIANT does not own
  // what the pointer leads to, so clearing it leaves the target alone.
  VT_BYREF = 0x4000,
  // Strips the flags to get the base type: 0x200C & 0xFFF is 12, VT_VARIANT. Test VT_ARRAY and
  // VT_BYREF before masking, since they decide which union member is valid.
  VT_TYPEMASK = 0xFFF
};
// True has all 16 bits set, so comparing a boolVal with 1 or with C++ true fails. Test for nonzero
// when reading and store -1 when writing.
constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_UNKNOWN = -1;
// A property put passes the new value as a named argument with this number: cNamedArgs is 1,
// rgdispidNamedArgs[0] is -3 and the value is rgvarg[0].
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr DISPID DISPID_NEWENUM = -4;
constexpr DISPID DISPID_EVALUATE = -5;

// These are bits and may be combined. A caller that cannot tell a method from a property read
// passes DISPATCH_METHOD | DISPATCH_PROPERTYGET, which is 3, so test with & rather than ==.
constexpr WORD DISPATCH_METHOD = 1;
constexpr WORD DISPATCH_PROPERTYGET = 2;
constexpr WORD DISPATCH_PROPERTYPUT = 4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 8;

constexpr LCID LOCALE_SYSTEM_DEFAULT = 2048;
constexpr LCID LOCALE_USER_DEFAULT = 1024;

struct IUnknown;
struct IDispatch;
struct SAFEARRAY;

// The x86-64 VARIANT: 24 bytes, the value union at byte 8 (DECIMAL overlays the whole).
struct VARIANT {
  union {
    struct {
      // Selects the union member that may be read; any other member reinterprets the same bytes.
      // It must hold a valid type before VariantClear sees the VARIANT, because clearing uses it
      // to decide what to free or release.
      VARTYPE vt;
      WORD wReserved1, wReserved2, wReserved3;
      union {
        LONGLONG llVal;
        LONG lVal;
        BYTE bVal;
        SHORT iVal;
        float fltVal;
        double dblVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        CY cyVal;
        DATE date;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        SAFEARRAY* parray;
        BYTE* pbVal;
        SHORT* piVal;
        LONG* plVal;
        LONGLONG* pllVal;
        float* pfltVal;
        double* pdblVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        CY* pcyVal;
        DATE* pdate;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        SAFEARRAY** pparray;
        VARIANT* pvarVal;
        void* byref;
        int8_t cVal;
        USHORT uiVal;
        ULONG ulVal;
        ULONGLONG ullVal;
        int32_t intVal;
        UINT uintVal;
        DECIMAL* pdecVal;
        int8_t* pcVal;
        USHORT* puiVal;
        ULONG* pulVal;
        ULONGLONG* pullVal;
        int32_t* pintVal;
        UINT* puintVal;
        char* pszVal;      // VT_LPSTR
        OLECHAR* pwszVal;  // VT_LPWSTR
        // The two pointers make this the widest member, 16 bytes, and so bring the VARIANT to 8 +
        // 16 = 24 bytes.
        struct {
          void* pvRecord;
          void* pRecInfo;
        } brecord;
      };
    };
    DECIMAL decVal;
  };
};
using VARIANTARG = VARIANT;
// Variants are passed in arrays and by pointer to separately built servers, so a changed size or
// offset would make both sides read different bytes.
static_assert(sizeof(VARIANT) == 24 && offsetof(VARIANT, lVal) == 8, "the x86-64 VARIANT");

// The upper bound is lLbound + cElements - 1: five elements from 1 end at 5. An empty dimension
// from 0 has upper bound -1, so loops over the bounds need signed arithmetic.
struct SAFEARRAYBOUND {
  ULONG cElements;
  LONG lLbound;
};
// The descriptor; rgsabound holds cDims entries, the last dimension first as COM stores them.
struct SAFEARRAY {
  USHORT cDims;
  USHORT fFeatures;
  ULONG cbElements;
  // Counts the outstanding locks. Under COM's rules, destroying an array while this is nonzero
  // fails with DISP_E_ARRAYISLOCKED, so balance each SafeArrayLock with an unlock on error paths
  // too.
  ULONG cLocks;
  void* pvData;
  // Declared with one entry but allocated with cDims of them, so the descriptor takes 24 + 8 ×
  // cDims bytes: 48 for three dimensions. sizeof(SAFEARRAY) is 32, and copying a descriptor by
  // assignment loses the later bounds.
  SAFEARRAYBOUND rgsabound[1];
};
static_assert(offsetof(SAFEARRAY, pvData) == 16 && offsetof(SAFEARRAY, rgsabound) == 24, "the x86-64 SAFEARRAY");
// This flag and the next three mark elements that own a string, a reference or a VARIANT.
// Destroying such an array has to release its elements before the data block is freed.
constexpr USHORT FADF_BSTR = 0x100;
constexpr USHORT FADF_UNKNOWN = 0x200;
constexpr USHORT FADF_DISPATCH = 0x400;
constexpr USHORT FADF_VARIANT = 0x800;
constexpr USHORT FADF_HAVEVARTYPE = 0x80;

// Arguments are stored last first: for f(a, b), rgvarg[0] is b and rgvarg[1] is a. Named arguments
// come at the front of rgvarg, matching rgdispidNamedArgs entry by entry, and are included in
// cArgs.
struct DISPPARAMS {
  VARIANTARG* rgvarg;
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  // When this is not null, the strings may still be unset, and the receiver calls it with this
  // structure before reading them.
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

// ---- Type descriptions -----------------------------------------------------------------------
enum TYPEKIND {
  TKIND_ENUM = 0,
  TKIND_RECORD,
  TKIND_MODULE,
  TKIND_INTERFACE,
  TKIND_DISPATCH,
  TKIND_COCLASS,
  TKIND_ALIAS
};
// The values equal the DISPATCH_ flags, so an invkind can be tested directly against the flags
// word of Invoke.
enum INVOKEKIND { INVOKE_FUNC = 1, INVOKE_PROPERTYGET = 2, INVOKE_PROPERTYPUT = 4, INVOKE_PROPERTYPUTREF = 8 };
enum FUNCKIND { FUNC_VIRTUAL = 0, FUNC_PUREVIRTUAL, FUNC_NONVIRTUAL, FUNC_STATIC, FUNC_DISPATCH };
enum VARKIND { VAR_PERINSTANCE = 0, VAR_STATIC, VAR_CONST, VAR_DISPATCH };
enum CALLCONV { CC_STDCALL = 4 };
enum SYSKIND { SYS_WIN64 = 3 };
constexpr USHORT PARAMFLAG_NONE = 0;
constexpr USHORT PARAMFLAG_FIN = 1;
constexpr USHORT PARAMFLAG_FOUT = 2;
constexpr USHORT PARAMFLAG_FLCID = 4;
constexpr USHORT PARAMFLAG_FRETVAL = 8;
constexpr USHORT PARAMFLAG_FOPT = 0x10;
constexpr USHORT PARAMFLAG_FHASDEFAULT = 0x20;
constexpr WORD FUNCFLAG_FRESTRICTED = 1;
constexpr WORD FUNCFLAG_FHIDDEN = 0x40;
constexpr WORD VARFLAG_FHIDDEN = 0x40;
constexpr int IMPLTYPEFLAG_FDEFAULT = 1;
constexpr int IMPLTYPEFLAG_FSOURCE = 2;
using HREFTYPE = DWORD;

// Declared ahead because the two types refer to each other: TYPEDESC points to an ARRAYDESC, which
// contains a TYPEDESC.
struct ARRAYDESC;
// vt tells which union member is valid; for simple types none is. Descriptions nest: a pointer to
// a BSTR has vt 26 and an lptdesc whose own vt is 8, so readers must follow the chain.
struct TYPEDESC {
  union {
    TYPEDESC* lptdesc;   // VT_PTR, VT_SAFEARRAY
    ARRAYDESC* lpadesc;  // VT_CARRAY
    HREFTYPE hreftype;   // VT_USERDEFINED
  };
  VARTYPE vt;
};
struct ARRAYDESC {
  TYPEDESC tdescElem;
  USHORT cDims;
  SAFEARRAYBOUND rgbounds[1];
};
struct PARAMDESCEX {
  ULONG cBytes;
  VARIANT varDefaultValue;
};
// pparamdescex is meaningful when wParamFlags has PARAMFLAG_FHASDEFAULT; check the flag before
// following the pointer.
struct PARAMDESC {
  PARAMDESCEX* pparamdescex;
  USHORT wParamFlags;
};
struct ELEMDESC {
  TYPEDESC tdesc;
  PARAMDESC paramdesc;
};
// One function or property accessor. A property's get and put share a memid and differ in invkind,
// so look members up by both. lprgelemdescParam has cParams entries, and elemdescFunc describes
// the return value.
struct FUNCDESC {
  MEMBERID memid;
  SCODE* lprgscode;
  ELEMDESC* lprgelemdescParam;
  FUNCKIND funckind;
  INVOKEKIND invkind;
  CALLCONV callconv;
  SHORT cParams;
  SHORT cParamsOpt;
  SHORT oVft;
  SHORT cScodes;
  ELEMDESC elemdescFunc;
  WORD wFuncFlags;
};
struct VARDESC {
  MEMBERID memid;
  LPOLESTR lpstrSchema;
  // varkind chooses the member: lpvarValue is a pointer for VAR_CONST, and otherwise the same
  // bytes hold the offset oInst and must not be followed.
  union {
    ULONG oInst;
    VARIANT* lpvarValue;  // VAR_CONST
  };
  ELEMDESC elemdescVar;
  WORD wVarFlags;
  VARKIND varkind;
};
struct TYPEATTR {
  GUID guid;
  LCID lcid;
  DWORD dwReserved;
  MEMBERID memidConstructor;
  MEMBERID memidDestructor;
  LPOLESTR lpstrSchema;
  ULONG cbSizeInstance;
  TYPEKIND typekind;
  WORD cFuncs;
  WORD cVars;
  WORD cImplTypes;
  WORD cbSizeVft;
  WORD cbAlignment;
  WORD wTypeFlags;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  TYPEDESC tdescAlias;
  // Kept as raw bytes to preserve the structure's size. It starts at offset 80, after the 16-byte
  // tdescAlias, and brings TYPEATTR to 96 bytes.
  uint8_t idldescType[16];
};
struct TLIBATTR {
  GUID guid;
  LCID lcid;
  SYSKIND syskind;
  WORD wMajorVerNum;
  WORD wMinorVerNum;
  WORD wLibFlags;
};

// ---- Interfaces ------------------------------------------------------------------------------
extern "C" const IID IID_NULL, IID_IUnknown, IID_IDispatch, IID_ITypeInfo, IID_ITypeLib, IID_IClassFactory,
    IID_IConnectionPointContainer, IID_IConnectionPoint, IID_IEnumConnectionPoints, IID_IEnumConnections,
    IID_IProvideClassInfo, IID_IProvideClassInfo2;
extern "C" const CATID CATID_Programmable, CATID_Control, CATID_Insertable;

struct ITypeInfo;
struct ITypeLib;
struct ITypeComp;

// There is deliberately no virtual destructor: it would take slots in the interface table and
// shift the slots of derived interfaces. Objects are ended through Release, not delete.
struct IUnknown {
  // On success the returned pointer carries a reference that the caller must release. Asking for
  // IID_IUnknown must give the same pointer every time, since COM compares objects by it.
  virtual HRESULT QueryInterface(REFIID iid, void** out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};

struct IDispatch : IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) = 0;
  virtual HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  // On a bad argument, *argErr gets its index in rgvarg, which counts from the last argument: in a
  // three-argument call, index 0 is the third.
  virtual HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep, UINT* argErr) = 0;
};

struct ITypeInfo : IUnknown {
  // The structure stays the property of the type info. Return it through ReleaseTypeAttr on the
  // same object; function and variable descriptions follow the same pattern with their own release
  // methods.
  virtual HRESULT GetTypeAttr(TYPEATTR** out) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** out) = 0;
  virtual HRESULT GetFuncDesc(UINT index, FUNCDESC** out) = 0;
  virtual HRESULT GetVarDesc(UINT index, VARDESC** out) = 0;
  virtual HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* got) = 0;
  // The handle has meaning just for this type info. Pass it to GetRefTypeInfo on the same object
  // to reach the interface it names.
  virtual HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) = 0;
  virtual HRESULT GetImplTypeFlags(UINT index, int* flags) = 0;
  virtual HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
  virtual HRESULT Invoke(void* instance, MEMBERID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                         UINT* argErr) = 0;
  virtual HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT GetDllEntry(MEMBERID id, INVOKEKIND kind, BSTR* dll, BSTR* name, WORD* ordinal) = 0;
  virtual HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) = 0;
  virtual HRESULT AddressOfMember(MEMBERID id, INVOKEKIND kind, void** out) = 0;
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT GetMops(MEMBERID id, BSTR* mops) = 0;
  virtual HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) = 0;
  virtual void ReleaseTypeAttr(TYPEATTR* attr) = 0;
  virtual void ReleaseFuncDesc(FUNCDESC* desc) = 0;
  virtual void ReleaseVarDesc(VARDESC* desc) = 0;
};

struct ITypeLib : IUnknown {
  // Returns the count itself, unlike the IDispatch method of the same name, which returns a status
  // and writes the count through a pointer.
  virtual UINT GetTypeInfoCount() = 0;
  virtual HRESULT GetTypeInfo(UINT index, ITypeInfo** out) = 0;
  virtual HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) = 0;
  virtual HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) = 0;
  virtual HRESULT GetLibAttr(TLIBATTR** out) = 0;
  virtual HRESULT GetTypeComp(ITypeComp** out) = 0;
  virtual HRESULT GetDocumentation(int index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) = 0;
  virtual HRESULT IsName(LPOLESTR name, ULONG hash, BOOL* found) = 0;
  virtual HRESULT FindName(LPOLESTR name, ULONG hash, ITypeInfo** infos, MEMBERID* ids, USHORT* found) = 0;
  virtual void ReleaseTLibAttr(TLIBATTR* attr) = 0;
};

struct IClassFactory : IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** out) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};

struct IConnectionPointContainer;
struct IEnumConnections;
struct IConnectionPoint : IUnknown {
  virtual HRESULT GetConnectionInterface(IID* out) = 0;
  virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) = 0;
  // The connection point keeps a reference to the sink until Unadvise gets the cookie. When the
  // sink also holds the source, neither is freed before that call.
  virtual HRESULT Advise(IUnknown* sink, DWORD* cookie) = 0;
  virtual HRESULT Unadvise(DWORD cookie) = 0;
  virtual HRESULT EnumConnections(IEnumConnections** out) = 0;
};
struct IEnumConnectionPoints : IUnknown {
  // Returns S_FALSE when fewer than count items were left, so use *got rather than SUCCEEDED to
  // see how many pointers were filled. The caller releases those.
  virtual HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* got) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumConnectionPoints** out) = 0;
};
struct IConnectionPointContainer : IUnknown {
  virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** out) = 0;
  virtual HRESULT FindConnectionPoint(REFIID iid, IConnectionPoint** out) = 0;
};
struct IProvideClassInfo : IUnknown {
  virtual HRESULT GetClassInfo(ITypeInfo** out) = 0;
};
constexpr DWORD GUIDKIND_DEFAULT_SOURCE_DISP_IID = 1;
// Deriving from IProvideClassInfo keeps GetClassInfo in slot 3 and puts GetGUID in slot 4, so a
// pointer to this interface also serves callers of the older one.
struct IProvideClassInfo2 : IProvideClassInfo {
  virtual HRESULT GetGUID(DWORD kind, GUID* out) = 0;
};

// ---- The library's functions -----------------------------------------------------------------
extern "C" {
// Strings
BSTR SysAllocString(const OLECHAR* s);
// The explicit length allows zero units inside the text. Release the result with SysFreeString,
// because the block starts before the pointer, at the length word.
BSTR SysAllocStringLen(const OLECHAR* s, UINT len);  // s may be null: len zero units
void SysFreeString(BSTR s);
UINT SysStringLen(BSTR s);
void* CoTaskMemAlloc(size_t n);
void CoTaskMemFree(void* p);

// Variants
void VariantInit(VARIANT* v);
// Frees or releases what vt says the VARIANT owns. A fresh stack VARIANT must go through
// VariantInit first, or random type bits would make this free a random pointer.
HRESULT VariantClear(VARIANT* v);
HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
// Differs from VariantCopy for VT_BYREF sources: the value behind the reference is copied, so the
// result does not depend on the caller's storage.
HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src);
// Numbers, booleans and texts among themselves (VARIANT_ALPHABOOL and the like are not kept).
HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE vt);

// Safe arrays: dimension 1 is the first bound given to Create; the descriptor keeps the bounds
// last dimension first, index arrays list the last dimension first, and it runs fastest in memory.
SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, const SAFEARRAYBOUND* bounds);
SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lbound, ULONG count);
HRESULT SafeArrayDestroy(SAFEARRAY* a);
UINT SafeArrayGetDim(SAFEARRAY* a);
UINT SafeArrayGetElemsize(SAFEARRAY* a);
HRESULT SafeArrayGetVartype(SAFEARRAY* a, VARTYPE* vt);
// dim counts from 1, opposite to the descriptor's order: dimension d is rgsabound[cDims - d], so
// in a two-dimensional array dimension 1 is rgsabound[1].
HRESULT SafeArrayGetLBound(SAFEARRAY* a, UINT dim, LONG* out);
HRESULT SafeArrayGetUBound(SAFEARRAY* a, UINT dim, LONG* out);
HRESULT SafeArrayLock(SAFEARRAY* a);
HRESULT SafeArrayUnlock(SAFEARRAY* a);
// Gives an address inside the array's own data, not a copy. Hold a lock while using it, so the
// data is not freed underneath.
HRESULT SafeArrayPtrOfIndex(SAFEARRAY* a, LONG* indexes, void** out);
HRESULT SafeArrayGetElement(SAFEARRAY* a, LONG* indexes, void* out);
// By COM's convention, value points to the element, except for BSTR and interface arrays, where it
// is the BSTR or interface pointer itself.
HRESULT SafeArrayPutElement(SAFEARRAY* a, LONG* indexes, void* value);
HRESULT SafeArrayCopy(SAFEARRAY* a, SAFEARRAY** out);

// Class identifiers and the class registry
HRESULT CLSIDFromString(LPCOLESTR text, CLSID* out);
// The braced text has 38 characters, so room must be at least 39 units and a successful call
// returns 39.
int StringFromGUID2(REFGUID g, LPOLESTR out, int room);  // units written with the 0; 0 when no room
HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* out);
HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* out);  // CoTaskMemFree
constexpr DWORD USERCLASSTYPE_FULL = 1;
HRESULT OleRegGetUserType(REFCLSID clsid, DWORD form, LPOLESTR* out);  // CoTaskMemFree

// Activation
constexpr DWORD COINIT_APARTMENTTHREADED = 2;
constexpr DWORD CLSCTX_INPROC_SERVER = 1;
constexpr DWORD CLSCTX_LOCAL_SERVER = 4;
// The sum 1 + 4 + 16: in-process, local and, in COM's numbering, remote servers.
constexpr DWORD CLSCTX_SERVER = 21;
constexpr DWORD REGCLS_SINGLEUSE = 0;
constexpr DWORD REGCLS_MULTIPLEUSE = 1;
HRESULT CoInitialize(void* reserved);
// S_FALSE, for a thread already initialized, still counts as success, and it too needs its
// matching CoUninitialize.
HRESULT CoInitializeEx(void* reserved, DWORD model);
void CoUninitialize(void);
HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* server, REFIID iid, void** out);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** out);
HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* factory, DWORD context, DWORD flags, DWORD* cookie);
HRESULT CoRevokeClassObject(DWORD cookie);
void CoFreeUnusedLibraries(void);

// The running-object table of this process. A weak entry holds no reference.
constexpr DWORD ACTIVEOBJECT_STRONG = 0;
// The object's owner must call RevokeActiveObject before the object is destroyed, or the table
// would be left with a dangling pointer.
constexpr DWORD ACTIVEOBJECT_WEAK = 1;
HRESULT RegisterActiveObject(IUnknown* object, REFCLSID clsid, DWORD flags, DWORD* cookie);
HRESULT RevokeActiveObject(DWORD cookie, void* reserved);
HRESULT GetActiveObject(REFCLSID clsid, void* reserved, IUnknown** out);

// The system text of a status code ("" when there is none), a new BSTR.
BSTR ComkitStatusText(HRESULT status);
}

// ---- The class registry ---------------------------------------------------------------------
// One class as the registry keeps it; texts are UTF-8.
struct ComkitClass {
  CLSID clsid{};
  // The limit is in bytes: 260 of UTF-8 plus the terminating zero, so a text of three-byte
  // characters holds at most 86.
  char progid[261]{};
  char viprogid[261]{};
  char usertype[261]{};
  char server[1024]{};  // absolute path of the in-process server
  CATID categories[8]{};
  // Says how many entries of categories count, from 0 to 8; the zero GUIDs after them are unused
  // room.
  int ncategories = 0;
};

extern "C" {
// Reads a registry file's bytes into at most `room` classes; 0 and the count in *count, or a
// nonzero status (and *count 0) for bytes that are not a registry. Pure: touches only its output.
int ComkitParseRegistry(const uint8_t* data, size_t size, ComkitClass* out, int room, int* count);
// Writes classes in the registry's form; the bytes needed (the buffer is filled when room allows).
size_t ComkitFormatRegistry(const ComkitClass* classes, int count, char* out, size_t room);
// The registered classes, in the registry's order; the count, or -1 when the store is damaged.
int ComkitListClasses(ComkitClass* out, int room);
// Adds or replaces the class of that CLSID (0, or E_INVALIDARG for a relative server path).
HRESULT ComkitRegisterClass(const ComkitClass* c);
HRESULT ComkitUnregisterClass(REFCLSID clsid);
// S_OK when the registered class belongs to the category, S_FALSE when not.
HRESULT ComkitClassInCategory(REFCLSID clsid, REFGUID catid);
}

// One ComkitClass takes 1,956 bytes, so a full table is 8,011,776 bytes: allocate it on the heap
// rather than on a thread's stack.
constexpr int kComkitMaxClasses = 4096;
// Lower than CDR_MAX_RANK, which is 64, so the rank of a valid CDR item can exceed it.
constexpr int kComkitMaxDims = 60;
