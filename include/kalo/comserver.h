// What an in-process server built on the object model declares and reuses: its type library as
// static tables (read through ITypeInfo/ITypeLib made over them), an IDispatch base that binds
// positional, named and defaulted arguments from those tables, and a connection point that fires
// events to its sinks from any thread. The tables must outlive every object made over them.
#pragma once
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "kalo/comkit.h"

struct ComkitParam {
  const char16_t* name;
  VARTYPE vt;            // VT_BYREF marks an [in, out] parameter passed by reference
  USHORT flags;          // PARAMFLAG_*
  int32_t defaultValue;  // with PARAMFLAG_FHASDEFAULT: an I4 default
};
struct ComkitMember {
  DISPID id;
  const char16_t* name;
  INVOKEKIND kind;
  VARTYPE ret;
  const ComkitParam* params;
  int nparams;
  WORD flags;  // FUNCFLAG_*
  const char16_t* doc;
};
struct ComkitField {
  const char16_t* name;
  VARTYPE vt;
  bool constant;  // an enumeration's constant (or a record's constant) with this value
  int32_t value;
};
struct ComkitImpl {
  int type;   // index of the implemented type in the library
  int flags;  // IMPLTYPEFLAG_*
};
struct ComkitType {
  TYPEKIND kind;
  const char16_t* name;
  GUID guid;
  const char16_t* doc;
  const ComkitMember* members;
  int nmembers;
  const ComkitField* fields;
  int nfields;
  const ComkitImpl* impls;
  int nimpls;
};
struct ComkitLibrary {
  GUID guid;
  const char16_t* name;
  const char16_t* helpfile;
  const ComkitType* types;
  int ntypes;
};

extern "C" {
HRESULT ComkitTypeLib(const ComkitLibrary* lib, ITypeLib** out);
HRESULT ComkitTypeInfo(const ComkitLibrary* lib, int index, ITypeInfo** out);
}

constexpr int kComkitMaxParams = 16;

// One call bound to a member: args[i] is the value of declared parameter i (a caller's VARIANT,
// possibly by reference, or one of the defaults), nullptr for an optional one left out.
struct ComkitCall {
  const ComkitMember* member = nullptr;
  VARIANT* args[kComkitMaxParams] = {};
  VARIANT defaults[kComkitMaxParams] = {};
  int nargs = 0;
};
HRESULT ComkitBind(const ComkitType& type, DISPID id, WORD flags, const DISPPARAMS* params, ComkitCall* call);
HRESULT ComkitGetIDs(const ComkitType& type, LPOLESTR* names, UINT count, DISPID* ids);

// Argument readers: by-reference values are followed; numbers and texts are coerced.
VARIANT* ComkitDeref(VARIANT* v);
HRESULT ComkitArgI4(VARIANT* v, int32_t* out);
HRESULT ComkitArgR8(VARIANT* v, double* out);
HRESULT ComkitArgText(VARIANT* v, std::u16string* out);

// IUnknown for an object of one interface I, named by iid: QueryInterface answers IUnknown and I,
// and the last Release deletes the object.
template <class I, const IID& Iid>
class ComkitUnknown : public I {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == Iid) {
      AddRef();
      *out = static_cast<I*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG n = --refs_;
    if (!n) delete this;
    return n;
  }

 protected:
  virtual ~ComkitUnknown() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// An automation object over one dispatch type of a library.
class ComkitObject : public IDispatch {
 public:
  ComkitObject(const ComkitLibrary* lib, int type) : lib_(lib), type_(type) {}
  HRESULT QueryInterface(REFIID iid, void** out) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** out) override;
  HRESULT GetIDsOfNames(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                 UINT* argErr) override;

 protected:
  virtual ~ComkitObject() = default;
  // The member's work; result may be null when the caller wants none.
  virtual HRESULT Call(const ComkitCall& call, VARIANT* result, EXCEPINFO* excep) = 0;
  // Interfaces beyond IUnknown and IDispatch (the answer without a reference).
  virtual void* OtherInterface(REFIID) { return nullptr; }
  // Fills an exception record for DISP_E_EXCEPTION.
  static HRESULT Raise(EXCEPINFO* excep, const char16_t* source, const char16_t* text, SCODE code);

  const ComkitLibrary* lib_;
  int type_;

 private:
  std::atomic<ULONG> refs_{1};
};

// A connection point for one source dispinterface. The container holds the point; the point
// names its container only while the container lives (Detach at its end).
class ComkitConnectionPoint : public ComkitUnknown<IConnectionPoint, IID_IConnectionPoint> {
 public:
  ComkitConnectionPoint(IConnectionPointContainer* container, REFIID iid) : container_(container), iid_(iid) {}
  HRESULT GetConnectionInterface(IID* out) override;
  HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
  HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
  HRESULT Unadvise(DWORD cookie) override;
  HRESULT EnumConnections(IEnumConnections** out) override;
  // Calls every sink with the arguments (in COM's order, last argument first).
  void Fire(DISPID id, VARIANT* args, UINT count);
  // Drops every sink and forgets the container.
  void Detach();

 private:
  virtual ~ComkitConnectionPoint() = default;
  struct Sink {
    DWORD cookie;
    IDispatch* sink;
  };
  std::mutex m_;
  IConnectionPointContainer* container_;
  IID iid_;
  std::vector<Sink> sinks_;
  DWORD next_ = 1;
};

// An enumeration of one or more connection points (each held by reference).
class ComkitEnumPoints : public ComkitUnknown<IEnumConnectionPoints, IID_IEnumConnectionPoints> {
 public:
  explicit ComkitEnumPoints(std::vector<IConnectionPoint*> points);
  HRESULT Next(ULONG count, IConnectionPoint** out, ULONG* got) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumConnectionPoints** out) override;

 private:
  virtual ~ComkitEnumPoints();
  std::vector<IConnectionPoint*> points_;
  size_t at_ = 0;
};
