// Bracket indexing, indexed assignment and ⌷ share one engine.
#pragma once
// The analyser calls the engine: IndexList, IndexArray (A[I;J;…], a new normalised array) and
// IndexAssign (A[I;J;…]←V in place when nobody else holds the value) are declared there.
#include "../analyser/dispatch.h"
