// The processor profile: which processors on other machines a local number stands for,
// which incoming peers may connect to which local processors, and their cipher routines.
//
// Every lookup opens the profile afresh, so an edited profile takes effect at once. The
// profile is the setting SVPPRF, else "shvarproc.prf". A name containing '/' is used as it
// stands; any other name is looked up in the program's directory and then on PATH, never in
// the current directory.
#pragma once

#include <cstdint>
#include <string>

#if __has_include(<kalo/shvarproc.h>)
#include <kalo/shvarproc.h>
#else
// Identification of a processor (40 bytes, the layout every block and record uses); the
// processor's own header takes its place once it is there.
struct ProcId {
  int32_t pparent;  // parent's parent processor number
  int32_t parent;   // parent processor number
  int32_t proc;     // processor number
  uint32_t addr;    // IPv4 address, host byte order; 0xFFFFFFFF in an offer: any machine
  uint8_t reserved1[8];
  char userid[8];  // blank-padded; a first "*" in an offer: any user
  uint8_t reserved2[8];
};
#endif
static_assert(sizeof(ProcId) == 40, "ProcId is a 40-byte record");

// Return codes of the lookups.
enum : int {
  PRF_OK = 0,
  PRF_NOTFOUND = 201,  // profile not found
  PRF_NOMATCH = 202,   // no entry matches
  PRF_INVALID = 203,   // profile invalid (bad tag, or an incomplete entry)
  PRF_OPENERR = 204,   // profile found but cannot be opened
  PRF_NOTAUTH = 206,   // peer known but not authorised for the local processor
  PRF_NOCIPHER = 207,  // cipher routine could not be loaded
};

// A user's cipher routine: direction (1 encipher, 0 decipher), input, input length, output,
// output length (in: buffer size; out: length produced). 0 on success; enciphering may answer
// non-zero with the size it needs in *outlen.
typedef int (*SvpCipher)(int direction, const void* in, uint32_t inlen, void* out, uint32_t* outlen);

// Resolved address that stands for "cannot be resolved".
constexpr uint32_t PRF_BADADDR = 0xFFFFFFFFu;

extern "C" {

// The identification of the processor that local number *n (1000 or above) stands for.
// On success *n becomes the entry's number (kept when the entry is the catch-all 0).
int getxid(int* n, ProcId* id);

// Loads the cipher routine of entry n when it matches the remote processor `remote`.
// 0 with or without a routine (*rtn and *lib stay null without one).
int getcrypt(int n, const ProcId* remote, SvpCipher* rtn, void** lib);

// Checks an incoming identification: `ident` is the sender's 40-byte network identification
// (words big-endian), `peer_addr` the real address of the connection (network byte order, as
// getpeername gives it). The address the sender claims is never trusted: the entry must match
// the connection's address together with the claimed user id and processor. On 0 the peer is
// known and authorised for `target`; *entry is its entry number, *rtn/*lib its cipher routine
// (null when the entry names none).
int getsvopid(int* entry, SvpCipher* rtn, void** lib, const ProcId* target, const void* ident, uint32_t peer_addr);

// The entry number of a processor on this machine or another (exact match of its numbers).
int getsvopidx(int* entry, const ProcId* x);

// Writes addr (host byte order) as "%u.%u.%u.%u", most significant byte first; returns the
// length. buf must hold 16 bytes.
int formatIP(char* buf, uint32_t addr);

// A dotted address, else the first IPv4 address of the host name, in network byte order;
// PRF_BADADDR when it cannot be resolved.
uint32_t resolveaddr(const char* text);

}  // extern "C"

namespace svpprof {

// The configured profile name (setting SVPPRF or "shvarproc.prf").
std::string profile_name();

// The lookups against a named profile (the C entry points use profile_name()).
int getxid(const std::string& profile, int* n, ProcId* id);
int getcrypt(const std::string& profile, int n, const ProcId* remote, SvpCipher* rtn, void** lib);
int getsvopid(const std::string& profile, int* entry, SvpCipher* rtn, void** lib, const ProcId* target,
              const void* ident, uint32_t peer_addr);
int getsvopidx(const std::string& profile, int* entry, const ProcId* x);
// Is entry m allowed to connect to the local processor `target`? 0 or PRF_NOTAUTH (or a
// profile error).
int authorise(const std::string& profile, int m, const ProcId* target);

// Releases a cipher library returned by getcrypt or getsvopid.
void release_cipher(void* lib);

// Diagnostic lines go to the monitor; a test may catch them here instead (null: back to
// the monitor).
void set_message_hook(void (*hook)(const char* line));

}  // namespace svpprof
