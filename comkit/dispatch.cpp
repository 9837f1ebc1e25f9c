// Argument binding for servers built on the tables, the IDispatch base, and connection points.
// Binding maps COM's argument array (positional arguments last-first, named ones in front) onto
// the member's declared parameters and fills optional ones with their defaults; it owns nothing
// but the defaults it made. A connection point fires outside its lock, on sinks it holds.
#include <cstring>
#include <new>

#include "kalo/comserver.h"

// Named arguments are placed first, positional ones next and defaults last, into slots still null.
// An optional parameter without a default stays null in args, and the member has to test for it.
// The args point into params and into call itself, so params must outlive the use of call, and a
// copied ComkitCall would still point at the defaults of the first.
HRESULT ComkitBind(const ComkitType& type, DISPID id, WORD flags, const DISPPARAMS* params, ComkitCall* call) {
  bool put = flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF);
  const ComkitMember* m = nullptr;
  bool known = false;
  for (int i = 0; i < type.nmembers && !m; ++i) {
    const ComkitMember& c = type.members[i];
    if (c.id != id) continue;
    known = true;
    // A put matches only members declared INVOKE_PROPERTYPUT, for PROPERTYPUTREF too; other kinds
    // match on any shared bit, so a call flagged as both method and property get finds either.
    if (put ? c.kind == INVOKE_PROPERTYPUT : (c.kind & flags) != 0) m = &c;
  }
  if (!m) return known ? DISP_E_MEMBERNOTFOUND : DISP_E_MEMBERNOTFOUND;
  if (m->nparams > kComkitMaxParams) return E_UNEXPECTED;
  UINT nargs = params ? params->cArgs : 0, nnamed = params ? params->cNamedArgs : 0;
  if (nnamed > nargs) return E_INVALIDARG;
  call->member = m;
  call->nargs = m->nparams;
  for (int i = 0; i < kComkitMaxParams; ++i) {
    call->args[i] = nullptr;
    VariantInit(&call->defaults[i]);
  }
  UINT first = 0;  // rgvarg entries before it are named
  if (put) {
    // The new value comes as the named argument DISPID_PROPERTYPUT and is the last parameter.
    if (nnamed != 1 || params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT || m->nparams < 1)
      return DISP_E_PARAMNOTOPTIONAL;
    call->args[m->nparams - 1] = &params->rgvarg[0];
    first = 1;
    // nargs is at least 1 here, since the one named argument is counted in it. With two
    // parameters, nargs 2 passes (1 > 1 is false) and nargs 3 is refused.
    if (nargs - 1 > UINT(m->nparams - 1)) return DISP_E_BADPARAMCOUNT;
  } else {
    for (UINT k = 0; k < nnamed; ++k) {
      DISPID p = params->rgdispidNamedArgs[k];
      if (p < 0 || p >= m->nparams || call->args[p]) return DISP_E_PARAMNOTFOUND;
      call->args[p] = &params->rgvarg[k];
    }
    first = nnamed;
    if (nargs - nnamed > UINT(m->nparams)) return DISP_E_BADPARAMCOUNT;
  }
  UINT positional = nargs - first;
  for (UINT k = 0; k < positional; ++k) {
    // With nargs 3 and one named argument, positional is 2: k 0 reads rgvarg[2] for the first
    // parameter, k 1 reads rgvarg[1] for the second, and rgvarg[0] is left to the name.
    VARIANT* v = &params->rgvarg[nargs - 1 - k];
    if (call->args[k]) return DISP_E_PARAMNOTFOUND;  // given both by place and by name
    // A missing positional argument (VT_ERROR DISP_E_PARAMNOTFOUND) counts as left out.
    if (v->vt == VT_ERROR && v->scode == DISP_E_PARAMNOTFOUND) continue;
    call->args[k] = v;
  }
  for (int i = 0; i < m->nparams; ++i) {
    if (call->args[i]) continue;
    const ComkitParam& p = m->params[i];
    if (p.flags & PARAMFLAG_FHASDEFAULT) {
      // Defaults are plain VT_I4 values, so a ComkitCall can be dropped without clearing them.
      call->defaults[i].vt = VT_I4;
      call->defaults[i].lVal = p.defaultValue;
      call->args[i] = &call->defaults[i];
    } else if (!(p.flags & PARAMFLAG_FOPT)) {
      return DISP_E_PARAMNOTOPTIONAL;
    }
  }
  return S_OK;
}

VARIANT* ComkitDeref(VARIANT* v) {
  while (v && v->vt == (VT_BYREF | VT_VARIANT)) v = v->pvarVal;
  return v;
}

// Converts into a local variant, so out is written only on success. VT_I4 owns no memory and needs
// no VariantClear.
HRESULT ComkitArgI4(VARIANT* v, int32_t* out) {
  VARIANT t;
  VariantInit(&t);
  HRESULT h = VariantChangeType(&t, ComkitDeref(v), 0, VT_I4);
  if (SUCCEEDED(h)) *out = t.lVal;
  return h;
}

HRESULT ComkitArgR8(VARIANT* v, double* out) {
  VARIANT t;
  VariantInit(&t);
  HRESULT h = VariantChangeType(&t, ComkitDeref(v), 0, VT_R8);
  if (SUCCEEDED(h)) *out = t.dblVal;
  return h;
}

HRESULT ComkitArgText(VARIANT* v, std::u16string* out) {
  VARIANT t;
  VariantInit(&t);
  HRESULT h = VariantChangeType(&t, ComkitDeref(v), 0, VT_BSTR);
  if (SUCCEEDED(h)) {
    // The length comes from the BSTR itself, so embedded zero units are kept; a null BSTR has
    // length 0 and gives an empty string.
    out->assign(t.bstrVal ? t.bstrVal : u"", SysStringLen(t.bstrVal));
    VariantClear(&t);
  }
  return h;
}

// ---- ComkitObject -------------------------------------------------------------------------------

HRESULT ComkitObject::QueryInterface(REFIID iid, void** out) {
  if (!out) return E_POINTER;
  void* p = nullptr;
  // IUnknown and IDispatch get the same pointer, which keeps the object's COM identity.
  if (iid == IID_IUnknown || iid == IID_IDispatch) p = static_cast<IDispatch*>(this);
  else p = OtherInterface(iid);
  *out = p;
  if (!p) return E_NOINTERFACE;
  AddRef();
  return S_OK;
}

ULONG ComkitObject::AddRef() { return ++refs_; }

ULONG ComkitObject::Release() {
  ULONG n = --refs_;
  if (!n) delete this;
  return n;
}

HRESULT ComkitObject::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

HRESULT ComkitObject::GetTypeInfo(UINT index, LCID, ITypeInfo** out) {
  if (!out) return E_POINTER;
  if (index != 0) return DISP_E_BADINDEX;
  return ComkitTypeInfo(lib_, type_, out);
}

HRESULT ComkitObject::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return ComkitGetIDs(lib_->types[type_], names, count, ids);
}

// A binding failure leaves result untouched. The ComkitCall lives in this stack frame, so a
// pointer to one of its defaults must not be kept after Call returns.
HRESULT ComkitObject::Invoke(DISPID id, REFIID iid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* excep, UINT*) {
  if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
  ComkitCall call;
  HRESULT h = ComkitBind(lib_->types[type_], id, flags, params, &call);
  if (FAILED(h)) return h;
  if (result) VariantInit(result);
  // A property put with a result slot gives nothing back.
  return Call(call, (flags & DISPATCH_PROPERTYPUT) ? nullptr : result, excep);
}

// Returns DISP_E_EXCEPTION whatever code is; the caller finds code in excep->scode and has to free
// the two strings.
HRESULT ComkitObject::Raise(EXCEPINFO* excep, const char16_t* source, const char16_t* text, SCODE code) {
  if (excep) {
    memset(excep, 0, sizeof *excep);
    excep->bstrSource = SysAllocString(source);
    excep->bstrDescription = SysAllocString(text);
    excep->scode = code;
  }
  return DISP_E_EXCEPTION;
}

// ---- Connection points --------------------------------------------------------------------------

HRESULT ComkitConnectionPoint::GetConnectionInterface(IID* out) {
  if (!out) return E_POINTER;
  *out = iid_;
  return S_OK;
}

HRESULT ComkitConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> g(m_);
  *out = container_;
  if (!container_) return E_UNEXPECTED;
  container_->AddRef();
  return S_OK;
}

HRESULT ComkitConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
  if (!sink || !cookie) return E_POINTER;
  *cookie = 0;
  // The sink is asked before the lock is taken, since QueryInterface runs its code. One that lacks
  // iid_ may still offer plain IDispatch, whose Invoke is what Fire calls.
  IDispatch* d = nullptr;
  if (FAILED(sink->QueryInterface(iid_, reinterpret_cast<void**>(&d))) &&
      FAILED(sink->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&d))))
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard<std::mutex> g(m_);
  // Tested under the lock so that no sink joins after Detach has emptied the list.
  if (!container_) {
    d->Release();
    return CONNECT_E_CANNOTCONNECT;
  }
  *cookie = next_++;
  sinks_.push_back({*cookie, d});
  return S_OK;
}

HRESULT ComkitConnectionPoint::Unadvise(DWORD cookie) {
  IDispatch* d = nullptr;
  {
    std::lock_guard<std::mutex> g(m_);
    for (size_t i = 0; i < sinks_.size(); ++i)
      if (sinks_[i].cookie == cookie) {
        d = sinks_[i].sink;
        sinks_.erase(sinks_.begin() + long(i));
        break;
      }
  }
  if (!d) return CONNECT_E_NOCONNECTION;
  // Released after the lock is dropped, because a last Release may run a destructor that calls
  // back into this point.
  d->Release();
  return S_OK;
}

HRESULT ComkitConnectionPoint::EnumConnections(IEnumConnections**) { return E_NOTIMPL; }

// args goes to Invoke as it stands, so the caller supplies it last argument first. A sink's result
// is ignored, and a failing one does not stop the rest. The extra reference keeps a sink alive if
// a handler unadvises it during the round; it still gets this event.
void ComkitConnectionPoint::Fire(DISPID id, VARIANT* args, UINT count) {
  std::vector<IDispatch*> now;
  {
    std::lock_guard<std::mutex> g(m_);
    for (const Sink& s : sinks_) {
      s.sink->AddRef();
      now.push_back(s.sink);
    }
  }
  for (IDispatch* d : now) {
    DISPPARAMS p{args, nullptr, count, 0};
    d->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &p, nullptr, nullptr, nullptr);
    d->Release();
  }
}

// From here on Advise refuses and GetConnectionPointContainer returns E_UNEXPECTED. The sinks are
// swapped out and released outside the lock, as in Unadvise.
void ComkitConnectionPoint::Detach() {
  std::vector<Sink> gone;
  {
    std::lock_guard<std::mutex> g(m_);
    container_ = nullptr;
    gone.swap(sinks_);
  }
  for (const Sink& s : gone) s.sink->Release();
}

ComkitEnumPoints::ComkitEnumPoints(std::vector<IConnectionPoint*> points) : points_(std::move(points)) {
  for (IConnectionPoint* p : points_) p->AddRef();
}

ComkitEnumPoints::~ComkitEnumPoints() {
  for (IConnectionPoint* p : points_) p->Release();
}

// Each pointer handed out carries a reference for the caller. Asked for 3 with 2 left, it fills 2,
// sets got to 2 and returns S_FALSE.
HRESULT ComkitEnumPoints::Next(ULONG count, IConnectionPoint** out, ULONG* got) {
  if (!out) return E_POINTER;
  ULONG n = 0;
  while (n < count && at_ < points_.size()) {
    out[n] = points_[at_++];
    out[n++]->AddRef();
  }
  if (got) *got = n;
  return n == count ? S_OK : S_FALSE;
}

HRESULT ComkitEnumPoints::Skip(ULONG count) {
  // Landing exactly on the end is S_OK; from position 2 of 3, a skip of 2 reaches 4, is set back
  // to 3 and returns S_FALSE.
  at_ += count;
  if (at_ > points_.size()) {
    at_ = points_.size();
    return S_FALSE;
  }
  return S_OK;
}

HRESULT ComkitEnumPoints::Reset() {
  at_ = 0;
  return S_OK;
}

HRESULT ComkitEnumPoints::Clone(IEnumConnectionPoints** out) {
  if (!out) return E_POINTER;
  auto* c = new (std::nothrow) ComkitEnumPoints(points_);
  if (!c) return E_OUTOFMEMORY;
  c->at_ = at_;
  *out = c;
  return S_OK;
}
