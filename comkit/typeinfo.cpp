// Type information over a server's static tables: ITypeLib for the library and ITypeInfo for one
// of its types, made on demand and counted like any object. Descriptions handed out (TYPEATTR,
// FUNCDESC, VARDESC, TLIBATTR) are single blocks that their Release function frees whole.
#include <cstdlib>
#include <cstring>
#include <new>

#include "kalo/comserver.h"

namespace {

// Compares without regard to case for the letters a to z only; other characters must match
// exactly. The end is compared like a character, so "Cell" and "Cells" differ at the fifth
// position. Neither pointer may be null.
bool SameName(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    char16_t x = *a, y = *b;
    if (x >= 'a' && x <= 'z') x = char16_t(x - 32);
    if (y >= 'a' && y <= 'z') y = char16_t(y - 32);
    if (x != y) return false;
    if (!x) return true;
  }
}

class TypeLib;

// A view of one row of the library's type table. It copies nothing and refers to the tables
// directly, so they must outlive it. Other types are reached by their index in the same library.
class TypeInfo final : public ComkitUnknown<ITypeInfo, IID_ITypeInfo> {
 public:
  // The index is used unchecked to bind t_, so ComkitTypeInfo tests the range before it constructs
  // one.
  TypeInfo(const ComkitLibrary* lib, int index) : lib_(lib), index_(index), t_(lib->types[index]) {}
  HRESULT GetTypeAttr(TYPEATTR** out) override {
    if (!out) return E_POINTER;
    auto* a = static_cast<TYPEATTR*>(calloc(1, sizeof(TYPEATTR)));
    if (!a) return E_OUTOFMEMORY;
    a->guid = t_.guid;
    a->typekind = t_.kind;
    // Counts table rows, not distinct names: ISheet reports 6 functions, because the get and put
    // forms of Name and Cells are separate rows.
    a->cFuncs = WORD(t_.nmembers);
    a->cVars = WORD(t_.nfields);
    a->cImplTypes = WORD(t_.nimpls);
    a->memidConstructor = a->memidDestructor = DISPID_UNKNOWN;
    a->wMajorVerNum = 1;
    *out = a;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  // The index is a position in the member table, not a DISPID; the DISPID is returned in memid.
  HRESULT GetFuncDesc(UINT index, FUNCDESC** out) override {
    if (!out) return E_POINTER;
    if (index >= UINT(t_.nmembers)) return TYPE_E_ELEMENTNOTFOUND;
    const ComkitMember& m = t_.members[index];
    size_t n = size_t(m.nparams);
    // One block: the description, its parameters, their pointed-to types and default values.
    size_t size = sizeof(FUNCDESC) + n * (sizeof(ELEMDESC) + sizeof(TYPEDESC) + sizeof(PARAMDESCEX));
    // Zeroed memory matters: fields not set below must read as zero or null.
    auto* block = static_cast<char*>(calloc(1, size));
    if (!block) return E_OUTOFMEMORY;
    auto* f = reinterpret_cast<FUNCDESC*>(block);
    // The parts follow one another in the order used for the size. With two parameters that is the
    // header, two ELEMDESCs, two TYPEDESCs and two PARAMDESCEXs. The pointers set below lead into
    // the same block, so none of them may be freed separately.
    auto* params = reinterpret_cast<ELEMDESC*>(block + sizeof(FUNCDESC));
    auto* pointed = reinterpret_cast<TYPEDESC*>(params + n);
    auto* defaults = reinterpret_cast<PARAMDESCEX*>(pointed + n);
    f->memid = m.id;
    f->funckind = FUNC_DISPATCH;
    f->invkind = m.kind;
    f->callconv = CC_STDCALL;
    f->cParams = SHORT(n);
    // Null for a member without parameters, where params would point just past the end of the
    // block.
    f->lprgelemdescParam = n ? params : nullptr;
    f->elemdescFunc.tdesc.vt = m.ret;
    f->wFuncFlags = m.flags;
    for (size_t i = 0; i < n; ++i) {
      const ComkitParam& p = m.params[i];
      // Type information writes a by-reference parameter as a pointer to its base type: VT_VARIANT
      // | VT_BYREF becomes VT_PTR with a pointed-to type of VT_VARIANT.
      if (p.vt & VT_BYREF) {
        pointed[i].vt = VARTYPE(p.vt & ~VT_BYREF);
        params[i].tdesc.vt = VT_PTR;
        params[i].tdesc.lptdesc = &pointed[i];
      } else {
        params[i].tdesc.vt = p.vt;
      }
      params[i].paramdesc.wParamFlags = p.flags;
      // Default values are described as VT_I4 here. A parameter that is optional without a
      // default, such as the name given to Add, keeps a null pparamdescex.
      if (p.flags & PARAMFLAG_FHASDEFAULT) {
        defaults[i].cBytes = sizeof(PARAMDESCEX);
        defaults[i].varDefaultValue.vt = VT_I4;
        defaults[i].varDefaultValue.lVal = p.defaultValue;
        params[i].paramdesc.pparamdescex = &defaults[i];
      }
    }
    *out = f;
    return S_OK;
  }
  HRESULT GetVarDesc(UINT index, VARDESC** out) override {
    if (!out) return E_POINTER;
    if (index >= UINT(t_.nfields)) return TYPE_E_ELEMENTNOTFOUND;
    const ComkitField& fld = t_.fields[index];
    auto* block = static_cast<char*>(calloc(1, sizeof(VARDESC) + sizeof(VARIANT)));
    if (!block) return E_OUTOFMEMORY;
    auto* v = reinterpret_cast<VARDESC*>(block);
    // Fields have no id in the table, so the position plus one serves. GetNames and
    // GetDocumentation turn it back with id - 1, and all three must keep the same rule.
    v->memid = DISPID(index + 1);
    v->elemdescVar.tdesc.vt = fld.vt;
    if (fld.constant) {
      v->varkind = VAR_CONST;
      // The constant's VARIANT lies right behind the description, in the same allocation.
      v->lpvarValue = reinterpret_cast<VARIANT*>(block + sizeof(VARDESC));
      v->lpvarValue->vt = VT_I4;
      v->lpvarValue->lVal = fld.value;
    } else {
      v->varkind = VAR_PERINSTANCE;
      // Each field is reported with a slot of eight bytes, so Text in CellRef, at index 2, gets
      // offset 16.
      v->oInst = ULONG(index * 8);
    }
    *out = v;
    return S_OK;
  }
  // Gives the member's name first and then its parameters, from the first row with that id. For
  // Cells this is the get row: Cells, Row, Column; with max 2 it stops after Row. The caller owns
  // the strings.
  HRESULT GetNames(MEMBERID id, BSTR* names, UINT max, UINT* got) override {
    if (!names || !got) return E_POINTER;
    *got = 0;
    for (int i = 0; i < t_.nmembers; ++i) {
      const ComkitMember& m = t_.members[i];
      if (m.id != id) continue;
      if (max > 0) names[(*got)++] = SysAllocString(m.name);
      for (int k = 0; k < m.nparams && *got < max; ++k) names[(*got)++] = SysAllocString(m.params[k].name);
      return S_OK;
    }
    // Reached when no member has the id; the fields of enums and records are numbered from 1.
    if (id >= 1 && id <= t_.nfields) {
      if (max > 0) names[(*got)++] = SysAllocString(t_.fields[id - 1].name);
      return S_OK;
    }
    return TYPE_E_ELEMENTNOTFOUND;
  }
  // The handle is simply the type's index in the library, which GetRefTypeInfo takes back.
  HRESULT GetRefTypeOfImplType(UINT index, HREFTYPE* out) override {
    if (!out) return E_POINTER;
    if (index >= UINT(t_.nimpls)) return TYPE_E_ELEMENTNOTFOUND;
    *out = HREFTYPE(t_.impls[index].type);
    return S_OK;
  }
  HRESULT GetImplTypeFlags(UINT index, int* flags) override {
    if (!flags) return E_POINTER;
    if (index >= UINT(t_.nimpls)) return TYPE_E_ELEMENTNOTFOUND;
    *flags = t_.impls[index].flags;
    return S_OK;
  }
  HRESULT GetIDsOfNames(LPOLESTR* names, UINT count, MEMBERID* ids) override {
    return ComkitGetIDs(t_, names, count, ids);
  }
  HRESULT Invoke(void*, MEMBERID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  // DISPID_UNKNOWN asks about the type itself, and any other id about a member or, failing that, a
  // field. Each out pointer may be null if that part is not wanted.
  HRESULT GetDocumentation(MEMBERID id, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    const char16_t* n = nullptr;
    const char16_t* d = nullptr;
    if (id == DISPID_UNKNOWN) {
      n = t_.name;
      d = t_.doc;
    } else {
      // The search stops at the first row that matches, so a property's get row supplies the text
      // when it stands before the put row.
      for (int i = 0; i < t_.nmembers && !n; ++i)
        if (t_.members[i].id == id) n = t_.members[i].name, d = t_.members[i].doc;
      if (!n && id >= 1 && id <= t_.nfields) n = t_.fields[id - 1].name;
      if (!n) return TYPE_E_ELEMENTNOTFOUND;
    }
    if (name) *name = SysAllocString(n);
    if (doc) *doc = d ? SysAllocString(d) : nullptr;
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = lib_->helpfile ? SysAllocString(lib_->helpfile) : nullptr;
    return S_OK;
  }
  HRESULT GetDllEntry(MEMBERID, INVOKEKIND, BSTR*, BSTR*, WORD*) override { return E_NOTIMPL; }
  HRESULT GetRefTypeInfo(HREFTYPE ref, ITypeInfo** out) override {
    if (ref >= HREFTYPE(lib_->ntypes)) return TYPE_E_ELEMENTNOTFOUND;
    return ComkitTypeInfo(lib_, int(ref), out);
  }
  HRESULT AddressOfMember(MEMBERID, INVOKEKIND, void**) override { return E_NOTIMPL; }
  HRESULT CreateInstance(IUnknown*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT GetMops(MEMBERID, BSTR*) override { return E_NOTIMPL; }
  // Defined below TypeLib, because it has to construct one.
  HRESULT GetContainingTypeLib(ITypeLib** lib, UINT* index) override;
  void ReleaseTypeAttr(TYPEATTR* attr) override { free(attr); }
  void ReleaseFuncDesc(FUNCDESC* desc) override { free(desc); }
  void ReleaseVarDesc(VARDESC* desc) override { free(desc); }

 private:
  virtual ~TypeInfo() = default;
  const ComkitLibrary* lib_;
  int index_;
  const ComkitType& t_;
};

// The library as a whole: it answers from the tables and makes a new TypeInfo for each request,
// keeping none.
class TypeLib final : public ComkitUnknown<ITypeLib, IID_ITypeLib> {
 public:
  explicit TypeLib(const ComkitLibrary* lib) : lib_(lib) {}
  UINT GetTypeInfoCount() override { return UINT(lib_->ntypes); }
  HRESULT GetTypeInfo(UINT index, ITypeInfo** out) override {
    if (index >= UINT(lib_->ntypes)) return TYPE_E_ELEMENTNOTFOUND;
    return ComkitTypeInfo(lib_, int(index), out);
  }
  HRESULT GetTypeInfoType(UINT index, TYPEKIND* kind) override {
    if (!kind) return E_POINTER;
    if (index >= UINT(lib_->ntypes)) return TYPE_E_ELEMENTNOTFOUND;
    *kind = lib_->types[index].kind;
    return S_OK;
  }
  HRESULT GetTypeInfoOfGuid(REFGUID guid, ITypeInfo** out) override {
    for (int i = 0; i < lib_->ntypes; ++i)
      if (lib_->types[i].guid == guid) return ComkitTypeInfo(lib_, i, out);
    // Cleared so that a caller who overlooks the error does not use a stale pointer.
    if (out) *out = nullptr;
    return TYPE_E_ELEMENTNOTFOUND;
  }
  HRESULT GetLibAttr(TLIBATTR** out) override {
    if (!out) return E_POINTER;
    auto* a = static_cast<TLIBATTR*>(calloc(1, sizeof(TLIBATTR)));
    if (!a) return E_OUTOFMEMORY;
    a->guid = lib_->guid;
    a->syskind = SYS_WIN64;
    a->wMajorVerNum = 1;
    *out = a;
    return S_OK;
  }
  HRESULT GetTypeComp(ITypeComp**) override { return E_NOTIMPL; }
  // A negative index asks about the library itself, which has a name and a help file but no
  // description of its own.
  HRESULT GetDocumentation(int index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
    if (index >= lib_->ntypes) return TYPE_E_ELEMENTNOTFOUND;
    const char16_t* n = index < 0 ? lib_->name : lib_->types[index].name;
    const char16_t* d = index < 0 ? nullptr : lib_->types[index].doc;
    if (name) *name = SysAllocString(n);
    if (doc) *doc = d ? SysAllocString(d) : nullptr;
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = lib_->helpfile ? SysAllocString(lib_->helpfile) : nullptr;
    return S_OK;
  }
  HRESULT IsName(LPOLESTR, ULONG, BOOL*) override { return E_NOTIMPL; }
  HRESULT FindName(LPOLESTR, ULONG, ITypeInfo**, MEMBERID*, USHORT*) override { return E_NOTIMPL; }
  void ReleaseTLibAttr(TLIBATTR* attr) override { free(attr); }

 private:
  virtual ~TypeLib() = default;
  const ComkitLibrary* lib_;
};

// Each call makes a new TypeLib over the same tables, so two answers for one library are different
// objects. The index tells the caller where this type stands in it.
HRESULT TypeInfo::GetContainingTypeLib(ITypeLib** lib, UINT* index) {
  if (!lib) return E_POINTER;
  *lib = new (std::nothrow) TypeLib(lib_);
  if (!*lib) return E_OUTOFMEMORY;
  if (index) *index = UINT(index_);
  return S_OK;
}

}  // namespace

extern "C" HRESULT ComkitTypeLib(const ComkitLibrary* lib, ITypeLib** out) {
  if (!lib || !out) return E_POINTER;
  *out = new (std::nothrow) TypeLib(lib);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// Every TypeInfo is made here, so this is the one range check protecting the table access in its
// constructor. On any failure after the null test, out is left null.
extern "C" HRESULT ComkitTypeInfo(const ComkitLibrary* lib, int index, ITypeInfo** out) {
  if (!lib || !out) return E_POINTER;
  *out = nullptr;
  if (index < 0 || index >= lib->ntypes) return TYPE_E_ELEMENTNOTFOUND;
  *out = new (std::nothrow) TypeInfo(lib, index);
  return *out ? S_OK : E_OUTOFMEMORY;
}

// The first name is a member and the rest are its parameters, whose ids are their positions. For
// Cells, Row, Column on ISheet the answer is 7, 0, 1. An unknown name gets DISPID_UNKNOWN and the
// search goes on, so the caller sees which names failed.
HRESULT ComkitGetIDs(const ComkitType& type, LPOLESTR* names, UINT count, DISPID* ids) {
  if (!names || !ids || !count) return E_INVALIDARG;
  const ComkitMember* found = nullptr;
  for (int i = 0; i < type.nmembers && !found; ++i)
    if (SameName(type.members[i].name, names[0])) found = &type.members[i];
  HRESULT h = S_OK;
  ids[0] = found ? found->id : DISPID_UNKNOWN;
  if (!found) h = DISP_E_UNKNOWNNAME;
  // Parameter names are those of any member of the name (the get and put forms share them).
  for (UINT k = 1; k < count; ++k) {
    ids[k] = DISPID_UNKNOWN;
    // Without a member there is nothing to look parameters up in, so they all stay unknown.
    for (int i = 0; found && i < type.nmembers && ids[k] == DISPID_UNKNOWN; ++i) {
      const ComkitMember& m = type.members[i];
      // Every row sharing the id is searched, not just the first. Value of Cells is missing from
      // the get row but is found at position 2 in the put row.
      if (m.id != found->id) continue;
      for (int p = 0; p < m.nparams; ++p)
        if (SameName(m.params[p].name, names[k])) ids[k] = p;
    }
    if (ids[k] == DISPID_UNKNOWN) h = DISP_E_UNKNOWNNAME;
  }
  return h;
}
