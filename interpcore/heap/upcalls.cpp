// The slots of this layer's calls into the layers above it (upcall.h); each is filled as the
// library loads by the file that has the body.
#include "assocsvc.h"
#include "refs.h"
#include "stackelem.h"

namespace kalo {

decltype(GetAssociatedVariable) GetAssociatedVariable;
decltype(AssociatedArrayOperation) AssociatedArrayOperation;
decltype(AssociatedCall) AssociatedCall;
decltype(AssociatedOperatorCall) AssociatedOperatorCall;
decltype(ReassociateName) ReassociateName;
decltype(AssociatedProcessor) AssociatedProcessor;
decltype(ReleaseProcessor) ReleaseProcessor;
decltype(PushResult) PushResult;
decltype(NamespaceReleaseSymbols) NamespaceReleaseSymbols;
decltype(NamespaceReleaseChains) NamespaceReleaseChains;

}  // namespace kalo
