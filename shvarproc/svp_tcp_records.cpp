// The "XDA " and "PSR " records: building them, and reading and checking what arrives.
// Nothing here touches a socket, so the reader can be driven from memory.
#include <cstring>
#include <new>

#include "svp_tcp.h"

namespace svp::xda {

// The integers go out big-endian at offsets 0, 4, 8 and 12 and the user id at 24. Bytes 16 to 23
// and 32 to 39 stay zero from the memset.
void net_ident(uint8_t out[40], const ProcId& id) {
  std::memset(out, 0, 40);
  put32be(out, static_cast<uint32_t>(id.pparent));
  put32be(out + 4, static_cast<uint32_t>(id.parent));
  put32be(out + 8, static_cast<uint32_t>(id.proc));
  put32be(out + 12, id.addr);
  std::memcpy(out + 24, id.userid, 8);
}

// Reads the offsets net_ident writes and ignores the gaps between them. Fields of ProcId that do
// not travel come back zero.
ProcId from_net_ident(const uint8_t in[40]) {
  ProcId id{};
  id.pparent = static_cast<int32_t>(get32be(in));
  id.parent = static_cast<int32_t>(get32be(in + 4));
  id.proc = static_cast<int32_t>(get32be(in + 8));
  id.addr = get32be(in + 12);
  std::memcpy(id.userid, in + 24, 8);
  return id;
}

// len is the length of the whole record, these ten bytes included, since decode compares it with
// the byte count it was given.
static void head(uint8_t* out, uint32_t len, uint8_t kind, uint8_t type) {
  std::memcpy(out, "XDA ", 4);
  put32be(out + 4, len);
  out[8] = kind;
  out[9] = type;
}

// Tokens are only handed back by the peer, so they travel as they lie in memory.
static void put_tokens(uint8_t* out, uint32_t mine, uint32_t theirs) {
  // The sender's own token always comes first, so decode finds sender_tok at 28 and receiver_tok
  // at 32 whichever end built the record.
  std::memcpy(out + 28, &mine, 4);
  std::memcpy(out + 32, &theirs, 4);
}

void build_op(uint8_t out[kRecord], uint8_t type, uint32_t mytok, uint32_t theirtok, const char* name, uint8_t acv) {
  std::memset(out, 0, kRecord);
  head(out, kRecord, KIND_OP, type);
  put_tokens(out, mytok, theirtok);
  // A longer name is cut to 255 bytes, so the zeroed name area supplies the NUL that decode
  // insists on. An empty name is built without complaint but decode answers it with XR_NAME.
  size_t n = strnlen(name, 255);
  put32be(out + 48, static_cast<uint32_t>(n));
  if (type == T_SHARE || type == T_SETACV) out[56] = acv & 15;
  std::memcpy(out + kOpHead, name, n);
}

std::vector<uint8_t> build_spec_head(uint32_t mytok, uint32_t theirtok, const char* name, uint32_t vlen,
                                     uint32_t plain) {
  uint32_t n = static_cast<uint32_t>(strnlen(name, 255));
  std::vector<uint8_t> out(kOpHead + padded_name(n), 0);
  // The length covers the value although the vector does not hold it, so the value must follow
  // directly on the wire. A 5-byte name is padded to 8, giving a 96-byte vector; with vlen 100 the
  // record length is 196.
  head(out.data(), static_cast<uint32_t>(out.size()) + vlen, KIND_OP, T_SPEC);
  put_tokens(out.data(), mytok, theirtok);
  put32be(out.data() + 48, n);
  put32be(out.data() + 52, vlen);
  put32be(out.data() + 60, plain);
  std::memcpy(out.data() + kOpHead, name, n);
  return out;
}

void build_ident(uint8_t out[kRecord], uint8_t type, const ProcId* sender, const ProcId* target, bool nofailref) {
  std::memset(out, 0, kRecord);
  head(out, kRecord, KIND_IDENT, type);
  // A rejection ends here, before the two pointers are used, so they may be null for it.
  if (type != T_IDENT) return;
  net_ident(out + 32, *sender);
  net_ident(out + 72, *target);
  out[120] = nofailref ? 1 : 0;
}

void build_psr(uint8_t out[kPsr], uint8_t command, const char* user8, uint16_t port) {
  std::memset(out, 0, kPsr);
  std::memcpy(out, "PSR ", 4);
  out[4] = command;
  out[6] = uint8_t(port >> 8);
  out[7] = uint8_t(port);
  // user8 must supply eight bytes and needs no NUL; a null pointer leaves the field zero.
  if (user8) std::memcpy(out + 8, user8, 8);
}

// A name of n (1 to 255) bytes at p with no NUL among them.
static bool take_name(const uint8_t* p, uint32_t n, std::string& out) {
  if (n < 1 || n > 255 || std::memchr(p, 0, n)) return false;
  out.assign(reinterpret_cast<const char*>(p), n);
  return true;
}

static bool fixed_type(uint8_t kind, uint8_t type) {
  if (kind == KIND_IDENT) return type == T_IDENT || type == T_REJECT;
  return kind == KIND_OP && (type == T_SHARE || type == T_SETACV || type == T_REF || type == T_RETRACT);
}

// On XR_OK the pointers in *out refer to rec, which must outlive them. After any other result the
// fields may be only partly filled, or not touched at all.
Check decode(const uint8_t* rec, size_t len, uint32_t maxsv, Record* out) {
  if (len < kHead || std::memcmp(rec, "XDA ", 4) != 0) return XR_NOTXDA;
  if (get32be(rec + 4) != len || len > max_record(maxsv)) return XR_LENGTH;
  *out = Record{};
  out->kind = rec[8];
  out->type = rec[9];
  if (fixed_type(out->kind, out->type)) {
    if (len != kRecord) return XR_LENGTH;
    if (out->kind == KIND_IDENT) {
      if (out->type == T_IDENT) {
        out->sender = rec + 32;
        out->target = rec + 72;
        out->nofailref = rec[120] != 0;
      }
      return XR_OK;
    }
    std::memcpy(&out->sender_tok, rec + 28, 4);
    std::memcpy(&out->receiver_tok, rec + 32, 4);
    // The bound on n has to be tested first: with n at most 511 the NUL test reads no further than
    // byte 88 + 511 = 599, the last of the record.
    uint32_t n = get32be(rec + 48);
    // The name area must also hold its terminating NUL.
    if (n >= kNameArea || rec[kOpHead + n] != 0 || !take_name(rec + kOpHead, n, out->name)) return XR_NAME;
    out->acv = rec[56] & 15;
    return XR_OK;
  }
  if (out->kind != KIND_OP || out->type != T_SPEC) return XR_IGNORED;
  if (len < kOpHead) return XR_LENGTH;
  std::memcpy(&out->sender_tok, rec + 28, 4);
  std::memcpy(&out->receiver_tok, rec + 32, 4);
  uint32_t n = get32be(rec + 48);
  if (n < 1 || n > 255) return XR_NAME;
  // Computed in 64 bits so that a huge vlen cannot wrap the sum checked below. A 5-byte name puts
  // the value at 96, so vlen 100 fits only a record of 196 bytes.
  uint64_t at = kOpHead + uint64_t(padded_name(n));
  if (at > len || !take_name(rec + kOpHead, n, out->name)) return XR_NAME;
  out->vlen = get32be(rec + 52);
  out->plain = get32be(rec + 60);
  if (out->vlen == 0 || at + out->vlen != len || out->plain > maxsv) return XR_VALUE;
  // An enciphered value may exceed maxsv on the wire, because its plain length was checked
  // instead; a plain value must itself fit.
  if (out->plain == 0 && out->vlen > maxsv) return XR_VALUE;
  out->value = rec + at;
  return XR_OK;
}

Check read_record(ByteSource& src, std::vector<uint8_t>& buf, size_t* len, uint32_t maxsv, int* err, bool identified) {
  *len = 0;
  *err = 0;
  uint8_t h[kHead];
  int rc = src.read_exact(h, kHead);
  if (rc == 0) return XR_CLOSED;
  if (rc < 0) {
    *err = -rc;
    return XR_RECV;
  }
  if (std::memcmp(h, "XDA ", 4) != 0) return XR_NOTXDA;
  uint32_t total = get32be(h + 4);
  // Lengths are checked before anything is allocated or read for them.
  if (total < kHead || total > (identified ? max_record(maxsv) : kRecord)) return XR_LENGTH;
  // Unknown types pass here and are read in full, which leaves the stream at the next record while
  // decode reports XR_IGNORED.
  if (fixed_type(h[8], h[9]) ? total != kRecord : (h[8] == KIND_OP && h[9] == T_SPEC && total < kOpHead))
    return XR_LENGTH;
  try {
    // The buffer never shrinks, so after a short record it may hold old bytes at its end; *len is
    // what counts.
    if (buf.size() < total) buf.resize(total);
  } catch (const std::bad_alloc&) {
    return XR_NOMEM;
  }
  std::memcpy(buf.data(), h, kHead);
  if (total > kHead) {
    rc = src.read_exact(buf.data() + kHead, total - kHead);
    if (rc == 0) return XR_CLOSED;
    if (rc < 0) {
      *err = -rc;
      return XR_RECV;
    }
  }
  *len = total;
  return XR_OK;
}

}  // namespace svp::xda
