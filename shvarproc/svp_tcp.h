// TCP/IP coupling, internal: the "XDA " and "PSR " records, the record reader, and what the
// request code calls when a partner is on another machine.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kalo/shvarproc.h"

namespace svp {

struct SCB;
struct PCB;

// Kinds of a request handed to the process that owns a connection (anchor offset 332).
enum RemoteKind { RK_SHARE = 1, RK_ACV = 2, RK_REF = 3, RK_SPEC = 4, RK_RETRACT = 5 };

// Is side k of s held by a processor on another machine (a proxy)?
bool proxy_side(const SCB* s, int k);
// Sends the record of `kind` for s to the proxy holding side k: directly when this process
// owns the connection, else through the owner. Called under the machine-wide lock.
// 0, -1 (send failed), 1 (cipher failure).
int send_remote(int kind, SCB* s, int k);
// A new offer of `offerer` (side 0 of s) to a processor on another machine: asks that
// machine's port server for the port, connects, identifies and sends the Share. The offer
// stays waiting when any of it fails. Called under the machine-wide lock.
void open_remote(SCB* s, PCB* offerer);
// Ends this process's connections and waits a bounded time for their receive threads.
void tcp_close_connections();
// Forgets a connection of this process in every variable side and proxy that names it.
void forget_socket(int fd);
// Releases the cipher routine a proxy loaded in this process.
void release_proxy_cipher(PCB* p);

}  // namespace svp

namespace svp::xda {

constexpr size_t kHead = 10;       // what the reader looks at first
constexpr size_t kRecord = 600;    // every record but Specify
constexpr size_t kOpHead = 88;     // Specify: head before the name
constexpr size_t kNameArea = 512;  // name area of the fixed records
constexpr size_t kPsr = 24;
// Room a cipher may add to a value on the wire.
constexpr uint32_t kCipherSlack = 4096;

enum Kind : uint8_t { KIND_OP = 1, KIND_IDENT = 2 };
enum Type : uint8_t { T_SHARE = 3, T_SETACV = 5, T_REF = 6, T_SPEC = 7, T_RETRACT = 8, T_IDENT = 10, T_REJECT = 11 };

inline uint32_t get32be(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void put32be(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// A ProcId as the 40-byte network identification and back.
void net_ident(uint8_t out[40], const ProcId& id);
ProcId from_net_ident(const uint8_t in[40]);

// Padded length of a name in a Specify record.
inline uint32_t padded_name(uint32_t n) { return (n + 3) & ~3u; }

// Fixed 600-byte operation record (Share, set access control, Reference, Retract).
void build_op(uint8_t out[kRecord], uint8_t type, uint32_t mytok, uint32_t theirtok, const char* name, uint8_t acv);
// Head and padded name of a Specify record whose value is vlen bytes (plain: its length
// before enciphering, 0 when it is not enciphered).
std::vector<uint8_t> build_spec_head(uint32_t mytok, uint32_t theirtok, const char* name, uint32_t vlen,
                                     uint32_t plain);
// Identification (type 10) or its rejection (type 11: sender and target unused).
void build_ident(uint8_t out[kRecord], uint8_t type, const ProcId* sender, const ProcId* target, bool nofailref);
void build_psr(uint8_t out[kPsr], uint8_t command, const char* user8, uint16_t port);

// A record taken apart. Pointers point into the record.
struct Record {
  uint8_t kind = 0, type = 0;
  // operation records
  uint32_t sender_tok = 0, receiver_tok = 0;  // tokens as they lie on the wire
  std::string name;
  uint8_t acv = 0;
  const uint8_t* value = nullptr;
  uint32_t vlen = 0;
  uint32_t plain = 0;  // Specify: length before enciphering, 0 when not enciphered
  // identification
  const uint8_t* sender = nullptr;  // 40 bytes
  const uint8_t* target = nullptr;  // 40 bytes
  bool nofailref = false;
};

// Results of reading and checking.
enum Check {
  XR_OK = 0,
  XR_IGNORED,  // a kind or type that carries nothing for us
  XR_CLOSED,   // the peer closed the connection
  XR_RECV,     // receive error
  XR_NOTXDA,   // no "XDA " eyecatcher
  XR_LENGTH,   // a record length that does not fit its kind
  XR_NAME,     // name length or name bytes wrong
  XR_VALUE,    // Specify: value length or plain length wrong
  XR_NOMEM,
};

// Largest record the reader takes when one value may hold maxsv bytes.
inline uint64_t max_record(uint32_t maxsv) { return kOpHead + 256 + uint64_t(maxsv) + kCipherSlack; }

// Checks every length and offset of the len bytes at rec and takes the record apart.
Check decode(const uint8_t* rec, size_t len, uint32_t maxsv, Record* out);

// Where the reader takes its bytes from: fills exactly n bytes, or returns 0 when the peer
// closed the stream first, or a negative errno.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int read_exact(uint8_t* buf, size_t n) = 0;
};

// Reads one whole record into buf (which grows as needed); *len is its length. *err gets
// the errno of a receive error. Before the peer has identified itself (identified false) no
// record longer than an identification is taken, so an unknown peer cannot make the reader
// reserve room for a value.
Check read_record(ByteSource& src, std::vector<uint8_t>& buf, size_t* len, uint32_t maxsv, int* err,
                  bool identified = true);

}  // namespace svp::xda
