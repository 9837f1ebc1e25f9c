// The exports of comlink: the external function COM, entered with the request block of its
// association (1 associate, 0 call, -1 expunge), which answers in the block and returns 0; and
// the VARIANT conversions it uses.
#pragma once
#include <kalo/comkit.h>
#include <kalo/kalopi.h>

namespace comlink {
struct InterfaceContext;
}
using comlink::InterfaceContext;

// One event of an object, as the bridge queues it (its first word is 1).
struct QueuedEvent;

extern "C" {

int COM(PiBlock* b);

// Events for a GUI processor. ComEventWindow makes the frame of the variable window (the
// window's "KALO Property - Frame handle") take the events of the block's environment as
// WM_COMEVENT (0x1010), wparam the record; WAIT is refused from then on; 0 done. The receiver
// claims the record with ClaimQueuedEvent, which answers null for anything the environment did
// not post, so a forged or stale message never names memory. BuildEvent leaves the event's
// array in the block's result (result_ri, code 0) through the block's service; FreeQueuedEvent
// releases a claimed record. Records never claimed are freed when the environment ends.
int ComEventWindow(PiBlock* b, uint32_t window);
QueuedEvent* ClaimQueuedEvent(PiBlock* b, uintptr_t record);
int BuildEvent(PiBlock* b, QueuedEvent* e);
void FreeQueuedEvent(QueuedEvent* e);

// The automation interface: an interpreter started in the caller's process and driven on the
// caller's thread. Values cross as locators (ri numbers); one handed out carries a reference the
// client gives back with FreeLocator. Every request records its outcome for GetET, GetMsg and
// GetStack. VARIANT results are written to the caller's VARIANT, whose address is answered.
InterfaceContext* StartKalo(const VARIANT* args);  // null, or a one-dimensional array of texts
int StopKalo(InterfaceContext* c);
int CallKalo(InterfaceContext* c);  // the context's block as the client filled it
int32_t ExecuteExpression(InterfaceContext* c, int32_t expression);
int32_t ExecuteMonadic(InterfaceContext* c, int32_t function, int32_t right);
int32_t ExecuteDyadic(InterfaceContext* c, int32_t left, int32_t function, int32_t right);
int Assign(InterfaceContext* c, int32_t name, int32_t value);  // 1 done
int Expunge(InterfaceContext* c, int32_t name);                // 1 when the name was erased
// ⎕NA with the left pair (item1 item2) on names: its one-number answer, else 0.
int Associate(InterfaceContext* c, int32_t item1, int32_t item2, int32_t names);
int FreeLocator(InterfaceContext* c, int32_t locator);
VARIANT* GetET(VARIANT* out, InterfaceContext* c);
VARIANT* GetMsg(VARIANT* out, InterfaceContext* c);
VARIANT* GetStack(VARIANT* out, InterfaceContext* c);

// The conversions, for a client's context or for a request block whose instance word holds the
// environment COM made: a new object of the VARIANT (its ri, or 0 on failure), and the VARIANT of
// an object (cleared first; 0, or 1 with a VARIANT of type ERROR). Interfaces cross as handles of
// the context's own table.
int32_t VariantToLocator(void* context, const VARIANT* v);
int16_t LocatorToVariant(void* context, int32_t ri, VARIANT* out);
}
