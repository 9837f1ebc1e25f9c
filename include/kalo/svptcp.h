// TCP/IP coupling of shared variable processors on different machines (libshvarproc.so;
// libshvarlocal.so has the same entry points, doing nothing).
//
// Records between machines begin with "XDA "; the port server (svpeersrv) speaks 24-byte
// "PSR " records: "PSR ", the command at 4, the port at 6 (16 bits, big-endian), the user id
// at 8 (8 characters, blank-padded). The reply to a query is such a record with the port of
// the TCP/IP server of that user, 0 when there is none.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// PSR commands. Register and withdraw are sent by the TCP/IP server (svtcpsrv) about its own
// port; the port server takes them, and shutdown, only from its own machine.
enum { PSR_QUERY = 1, PSR_REGISTER = 2, PSR_WITHDRAW = 3, PSR_SHUTDOWN = 6 };

// Argument of a receive thread: a block from malloc, freed by NewXda.
typedef struct XdaArg {
  int32_t socket;   // the connection
  uint32_t event;   // handle of the connection's event in this process; 0 for a connection
                    // this process opened itself
  char evname[20];  // the event's name, by which other processes hand requests over
} XdaArg;

// Body of a receive thread: serves the connection until it closes, then signs its proxy off.
void NewXda(XdaArg* arg);

// Send one record for variable `scb` (an SCB in this process's view of the shared memory) on
// the connection of `side`, the remote partner's side. 0, -1 send failed, 1 (putspecx)
// cipher failure. Called with the machine-wide lock held, by its holder or on its behalf.
int putsharex(void* side, void* scb);
int putrefx(void* side, void* scb);
int putspecx(void* side, void* scb);
int putacvx(void* side, void* scb);
int putretractx(void* side, void* scb);

// Sends a 24-byte PSR record to the port server of this machine at `port`. 0 or the error.
int pssend(const void* psr, int port);

// This machine's address in host byte order: the setting SVPADDRESS when given, else the
// first IPv4 address of the host name. 0, -2 (no address), -3 (a build without TCP/IP) or
// the error.
int getsysid(uint32_t* addr);
// The same address in network byte order, 0 when there is none.
uint32_t getIPaddr(void);

// In the process that owns connections (the TCP/IP server): performs the request another
// process handed over in the shared memory and answers it. Returns the put routine's result,
// or 2 when nothing was pending.
int svphandover(void);

// Closes every connection of this process and waits a bounded time for their receive
// threads to sign their proxies off.
void svpxdaclose(void);

#ifdef __cplusplus
}
#endif
