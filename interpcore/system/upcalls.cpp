// The slots of this layer's calls into the layers above it (upcall.h); each is filled as the
// library loads by the file that has the body.
#include "sysserv.h"

namespace kalo {

decltype(ExecuteText) ExecuteText;
decltype(ClearStateIndicator) ClearStateIndicator;
decltype(ShowStateIndicator) ShowStateIndicator;
decltype(OfferSessionVariable) OfferSessionVariable;

}  // namespace kalo
