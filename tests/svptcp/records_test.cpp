// The "XDA " and "PSR " records as the library builds and reads them.
#include <gtest/gtest.h>

#include <cstring>

#include "net.h"
#include "svp_tcp.h"

using namespace svp::xda;
using net::be32;
using net::Bytes;

namespace {

// Checks record layouts at fixed byte offsets, then passes built records to decode and read_record
// and compares their result codes. The builders make sound records; the cases for refusal
// overwrite single fields or change the size. Memory takes the place of a connection, so that
// read_record can take several records from one byte vector.
class Memory : public ByteSource {
 public:
  explicit Memory(Bytes b) : b_(std::move(b)) {}
  int read_exact(uint8_t* buf, size_t n) override {
    // at_ never passes the end, so the unsigned subtraction cannot wrap. A request for more than
    // is left returns 0, copies nothing and leaves at_ unchanged.
    if (b_.size() - at_ < n) return 0;
    std::memcpy(buf, b_.data() + at_, n);
    at_ += n;
    return 1;
  }

 private:
  Bytes b_;
  size_t at_ = 0;
};

}  // namespace

TEST(XdaRecords, SpecifyPadsTheNameToFourBytes) {
  // 8 characters: no terminating NUL, the value at 96; 9 characters: the value at 100.
  for (auto [name, at] : {std::pair<const char*, size_t>{"ABCDEFGH", 96}, {"ABCDEFGHI", 100}, {"A", 92}}) {
    Bytes value = {0xAA, 0xBB, 0xCC};
    // The builder gets only the value's length, 3; the caller must append the bytes. The length
    // field already counts them: for "A" it is 92 + 3 = 95 while the head holds 92 bytes.
    Bytes rec = build_spec_head(0x01020304, 0x0A0B0C0D, name, 3, 0);
    rec.insert(rec.end(), value.begin(), value.end());
    ASSERT_EQ(rec.size(), at + 3) << name;
    EXPECT_EQ(be32(rec, 4), at + 3) << name;
    EXPECT_EQ(rec[8], 1);
    EXPECT_EQ(rec[9], 7);
    EXPECT_EQ(net::le32(rec, 28), 0x01020304u);  // tokens as they lie in memory
    EXPECT_EQ(net::le32(rec, 32), 0x0A0B0C0Du);
    // The name's length counts neither the padding nor a NUL.
    EXPECT_EQ(be32(rec, 48), strlen(name));
    EXPECT_EQ(be32(rec, 52), 3u);
    EXPECT_EQ(be32(rec, 60), 0u);
    EXPECT_EQ(std::memcmp(rec.data() + 88, name, strlen(name)), 0);
    EXPECT_EQ(rec[at], 0xAA) << name;
    Record r;
    ASSERT_EQ(decode(rec.data(), rec.size(), 1 << 20, &r), XR_OK) << name;
    EXPECT_EQ(r.name, name);
    // The decoded value points into the record and is no copy, so rec must outlive the use of r.
    EXPECT_EQ(r.value, rec.data() + at);
    EXPECT_EQ(r.vlen, 3u);
  }
}

TEST(XdaRecords, FixedRecordsAndIdentifications) {
  uint8_t rec[kRecord];
  // Bit 0x10 is set on purpose: 0x1D & 0x0F = 0x0D shows that it is dropped.
  build_op(rec, T_SETACV, 7, 9, "VAR", 0x1D);
  Bytes b(rec, rec + kRecord);
  EXPECT_EQ(be32(b, 4), 600u);
  EXPECT_EQ(b[56], 0x0D);  // the low four bits
  EXPECT_EQ(be32(b, 48), 3u);
  EXPECT_EQ(std::string(b.begin() + 88, b.begin() + 92), std::string("VAR\0", 4));
  Record r;
  ASSERT_EQ(decode(rec, kRecord, 1 << 20, &r), XR_OK);
  EXPECT_EQ(r.type, T_SETACV);
  EXPECT_EQ(r.acv, 0x0D);
  EXPECT_EQ(r.sender_tok, 7u);
  EXPECT_EQ(r.receiver_tok, 9u);

  // Zeroed first, because the memcmp below compares the whole structure.
  ProcId who{};
  who.pparent = 3;
  who.parent = 2;
  who.proc = 1001;
  who.addr = 0x7F000002;
  // Exactly eight bytes, padded with blanks; there is no terminating NUL.
  std::memcpy(who.userid, "kalo    ", 8);
  ProcId them = who;
  them.proc = 145;
  build_ident(rec, T_IDENT, &who, &them, true);
  b.assign(rec, rec + kRecord);
  EXPECT_EQ(be32(b, 32), 3u);
  EXPECT_EQ(be32(b, 36), 2u);
  EXPECT_EQ(be32(b, 40), 1001u);
  EXPECT_EQ(be32(b, 44), 0x7F000002u);
  EXPECT_EQ(std::string(b.begin() + 56, b.begin() + 64), "kalo    ");
  // The second identification starts at 72, laid out like the first at 32: its processor number is
  // 8 bytes in, at 72 + 8 = 80.
  EXPECT_EQ(be32(b, 80), 145u);
  EXPECT_EQ(b[120], 1);
  ASSERT_EQ(decode(rec, kRecord, 1 << 20, &r), XR_OK);
  ProcId back = from_net_ident(r.sender);
  EXPECT_EQ(std::memcmp(&back, &who, sizeof who), 0);
  EXPECT_TRUE(r.nofailref);

  uint8_t psr[kPsr];
  build_psr(psr, 1, "kalo    ", 0x1234);
  // 4 bytes of eyecatcher, 4 of numbers with 0x1234 high byte first, and 8 of user id make 16.
  // memcmp is needed because of the NUL among them.
  EXPECT_EQ(std::memcmp(psr, "PSR \x01\0\x12\x34kalo    ", 16), 0);
}

TEST(XdaRecords, EveryLengthIsChecked) {
  auto spec = [](const std::string& name, Bytes value) {
    Bytes rec = build_spec_head(1, 2, name.c_str(), static_cast<uint32_t>(value.size()), 0);
    rec.insert(rec.end(), value.begin(), value.end());
    return rec;
  };
  auto share = [](const char* name) {
    Bytes b(kRecord);
    build_op(b.data(), T_SHARE, 1, 2, name, 0);
    return b;
  };
  struct Case {
    const char* what;
    Bytes rec;
    Check want;
  } cases[] = {
      {"sound share", share("X"), XR_OK},
      {"unknown type",
       [] {
         // 40 bytes end before the name at 88, yet the result is no error: an unknown type is not
         // held to the layout of the known ones.
         Bytes b = net::head(40, 1, 42);
         return b;
       }(),
       XR_IGNORED},
      {"no eyecatcher",
       [&] {
         Bytes b = share("X");
         b[0] = 'Y';
         return b;
       }(),
       XR_NOTXDA},
      {"length field differs",
       [&] {
         Bytes b = share("X");
         // The bytes passed in are still 600, so the field disagrees with the real size.
         be32(b, 4, 599);
         return b;
       }(),
       XR_LENGTH},
      {"share of 601 bytes",
       [&] {
         Bytes b = share("X");
         b.push_back(0);
         // Field and size agree here, so only the fixed size of a share can refuse it.
         be32(b, 4, 601);
         return b;
       }(),
       XR_LENGTH},
      {"empty name",
       [&] {
         Bytes b = share("X");
         be32(b, 48, 0);
         return b;
       }(),
       XR_NAME},
      {"name of 512",
       [&] {
         Bytes b = share("X");
         // 88 + 512 = 600: such a name would reach the record's last byte and leave no room for
         // its NUL.
         be32(b, 48, 512);
         return b;
       }(),
       XR_NAME},
      {"name of 2^32-1",
       [&] {
         Bytes b = share("X");
         // In 32 bits 88 + 0xFFFFFFFF wraps to 87, which would seem to fit; the length must be
         // checked before it is added.
         be32(b, 48, 0xFFFFFFFF);
         return b;
       }(),
       XR_NAME},
      {"name not ended",
       [&] {
         Bytes b = share("X");
         b[89] = 'Y';
         return b;
       }(),
       XR_NAME},
      {"NUL inside the name",
       [&] {
         Bytes b = share("AB");
         b[88] = 0;
         return b;
       }(),
       XR_NAME},
      {"sound spec", spec("X", {1, 2}), XR_OK},
      {"spec value length short",
       [&] {
         Bytes b = spec("X", {1, 2});
         // The record has 94 bytes, but 92 + 1 is 93: a value must end exactly where the record
         // does.
         be32(b, 52, 1);
         return b;
       }(),
       XR_VALUE},
      {"spec value length huge",
       [&] {
         Bytes b = spec("X", {1, 2});
         // Another sum that would wrap in 32 bits: 92 + 0xFFFFFFF0 gives 76.
         be32(b, 52, 0xFFFFFFF0);
         return b;
       }(),
       XR_VALUE},
      {"spec without value", spec("X", {}), XR_VALUE},
      {"spec name past the end",
       [&] {
         Bytes b = spec("X", {1, 2});
         // 88 + 255 = 343 lies far past the 94 bytes present.
         be32(b, 48, 255);
         return b;
       }(),
       XR_NAME},
      {"spec plain beyond MAXSV",
       [&] {
         Bytes b = spec("X", {1, 2});
         be32(b, 60, 2000);
         return b;
       }(),
       XR_VALUE},
      {"spec value beyond MAXSV", spec("X", Bytes(1025, 1)), XR_VALUE},
      {"spec head only",
       [] {
         // Type 7 with 60 bytes stops short of the name at 88, so the length is refused before the
         // name or value is judged.
         Bytes b = net::head(60, 1, 7);
         return b;
       }(),
       XR_LENGTH},
  };
  for (const Case& k : cases) {
    Record r;
    // The limit is 1024, which makes the value of 1025 bytes one too long.
    EXPECT_EQ(decode(k.rec.data(), k.rec.size(), 1024, &r), k.want) << k.what;
  }
}

TEST(XdaRecords, ReaderTakesRecordsOneByOne) {
  Bytes a(kRecord), stream;
  build_op(a.data(), T_RETRACT, 1, 2, "X", 0);
  Bytes sp = build_spec_head(1, 2, "YY", 4, 0);
  sp.insert(sp.end(), {9, 9, 9, 9});
  stream = a;
  stream.insert(stream.end(), sp.begin(), sp.end());
  stream.insert(stream.end(), a.begin(), a.begin() + 100);  // cut short
  Memory m(stream);
  std::vector<uint8_t> buf;
  size_t len = 0;
  int err = 0;
  ASSERT_EQ(read_record(m, buf, &len, 1024, &err), XR_OK);
  EXPECT_EQ(len, kRecord);
  ASSERT_EQ(read_record(m, buf, &len, 1024, &err), XR_OK);
  // "YY" is padded to end at 92, and four value bytes make 96. The record starts at the front of
  // buf again, so len, not buf.size(), tells how much of it counts.
  EXPECT_EQ(len, sp.size());
  EXPECT_EQ(std::memcmp(buf.data(), sp.data(), len), 0);
  // Only 100 of 600 bytes are left: a stream that ends inside a record reads as closed.
  EXPECT_EQ(read_record(m, buf, &len, 1024, &err), XR_CLOSED);

  // A length that no value could need is refused before anything is allocated for it.
  Bytes huge = net::head(10, 1, 7);
  be32(huge, 4, 0xFFFFFFFF);
  Memory h(huge);
  std::vector<uint8_t> small;
  EXPECT_EQ(read_record(h, small, &len, 1024, &err), XR_LENGTH);
  EXPECT_LT(small.size(), 1024u);
}
