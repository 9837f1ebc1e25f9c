// The slots of this layer's calls into the layers above it (upcall.h); each is filled as the
// library loads by the file that has the body.
#include "nssvc.h"

namespace kalo {

decltype(NamespaceCloseAll) NamespaceCloseAll;
decltype(CopyNamespaceObject) CopyNamespaceObject;
decltype(TraceNamespaceSwitch) TraceNamespaceSwitch;
decltype(SvReference) SvReference;
decltype(SvAssign) SvAssign;
decltype(SvRetractName) SvRetractName;
decltype(SvIndexedAccess) SvIndexedAccess;

}  // namespace kalo
