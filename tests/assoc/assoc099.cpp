// Name-association processor 99, for tests only: it serves a few fixed objects chosen by the
// number its names are associated with, and logs every call it gets (in memory, readable as the
// variable of descriptor 4, and appended to the file named by KALO_ASSOC099_LOG when set).
//   1 ADD: dyadic function, the sum of two integer scalars (through a result prototype)
//   2 REFUSE: function that fails with its own message (return code 99)
//   3 V: variable kept here (integer vector): reference and assign
//   4 LOG: variable, the log so far as a character vector (calls of ADD not logged)
//   5 SHRINK: function that shrinks its own record through a call-back
//   6 RESTORE: function that replaces its own record through a call-back
//   7 CONST: niladic function with a result
//   8: association refused (return code 11)
//   9 NSQ: niladic function, what the interpreter says of the namespace whose table is active
//   10 LOOK: monadic function, (ri processor token) of the record of the name given, or ⍬
//   11 TWICE: monadic operator, F TWICE R is F F R (and L F TWICE R is L F L F R)
//   12 AFTER: dyadic operator, F AFTER G R is F G R (monadic only); with an array as its right
//      operand the result is that array
//   a character vector: a namespace, the workspace file of that path mapped read-only
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <kalo/kaloassoc.h>

namespace {

std::string gLog;
std::vector<int32_t> gValue{1, 2, 3};

void note(const std::string& line) {
  gLog += line;
  gLog += ';';
  if (const char* f = getenv("KALO_ASSOC099_LOG")) {
    if (FILE* out = fopen(f, "a")) {
      fprintf(out, "%s\n", line.c_str());
      fclose(out);
    }
  }
}

int16_t service(KaloAssocRecord* r, int16_t code, intptr_t w1, intptr_t w2 = 0, intptr_t w3 = 0) {
  PiBlock* b = &r->block;
  b->code = code;
  b->word1 = w1;
  b->word2 = w2;
  b->word3 = w3;
  return b->service(b);
}

// A new array through the request service: its ri, and its data address in *data.
int32_t newArray(KaloAssocRecord* r, int64_t n, int rank, int type, uint8_t** data) {
  PiBlock saved = r->block;
  int32_t ri = 0;
  if (service(r, PI_ARRAYSPACE, n, rank, type) == 0) {
    ri = int32_t(r->block.word1);
    *data = reinterpret_cast<uint8_t*>(r->block.word3);
  }
  r->block = saved;
  return ri;
}

bool integerOf(const void* object, int32_t* v) {
  const uint8_t* o = static_cast<const uint8_t*>(object);
  if (!o || o[13] != 0) return false;
  if (o[12] == 1) {
    memcpy(v, o + 16, 4);
    return true;
  }
  if (o[12] == 0) {
    *v = (o[16] >> 7) & 1;
    return true;
  }
  return false;
}

// A character vector of the first row of the character matrix m (a call-back's error message),
// trailing blanks removed; m is released. 0 without room.
int32_t firstRow(KaloAssocRecord* r, int32_t m) {
  PiBlock saved = r->block;
  std::string row;
  if (service(r, PI_ADDRESS, m) == 0) {
    const uint8_t* o = reinterpret_cast<const uint8_t*>(r->block.word2);
    if (o && o[12] == 4 && o[13] == 2) {
      int32_t rows, cols;
      memcpy(&rows, o + 16, 4);
      memcpy(&cols, o + 20, 4);
      if (rows > 0) row.assign(reinterpret_cast<const char*>(o + 24), size_t(cols));
    }
  }
  service(r, PI_FREE, m);
  while (!row.empty() && row.back() == ' ') row.pop_back();
  int32_t ri = 0;
  if (service(r, PI_CHARSPACE, intptr_t(row.size())) == 0) {
    ri = int32_t(r->block.word1);
    if (!row.empty()) memcpy(reinterpret_cast<void*>(r->block.word2), row.data(), row.size());
  }
  r->block = saved;
  return ri;
}

int32_t descriptorOf(KaloAssocRecord* r, std::string* path) {
  const uint8_t* o = static_cast<const uint8_t*>(r->block.left_address);
  int32_t d = 0;
  if (integerOf(o, &d)) return d;
  if (o && o[12] == 4 && o[13] == 1) {
    int32_t n;
    memcpy(&n, o + 8, 4);
    path->assign(reinterpret_cast<const char*>(o + 20), size_t(n));
    return -1;
  }
  return 0;
}

void fail(KaloAssocRecord* r, int code, int reason) {
  r->block.code = int16_t(code);
  r->block.reason = int16_t(reason);
}

void associate(KaloAssocRecord* r) {
  std::string path;
  int32_t d = descriptorOf(r, &path);
  std::string name = r->name ? std::string(reinterpret_cast<const char*>(r->name), r->name_length) : std::string();
  note("associate " + name + " " + (d < 0 ? path : std::to_string(d)));
  r->interface_token = d;
  switch (d) {
    case 1:
    case 2:
    case 5:
    case 6: {
      r->kind = 3;
      r->call_flags = 1 | (2 << 1);
      if (d == 1) {
        uint8_t* data;
        r->ri_result_proto = newArray(r, 1, 0, 1, &data);
        if (!r->ri_result_proto) return fail(r, 3, 0);
      }
      if (d == 5 || d == 6) r->call_flags = 0 | (1 << 1);
      break;
    }
    case 3:
    case 4: r->kind = 2; break;
    case 7:
    case 9:
      r->kind = 3;
      r->call_flags = 1;
      break;
    case 10:
      r->kind = 3;
      r->call_flags = 1 | (1 << 1);
      break;
    case 11:
    case 12:
      // An operator: a kind of its own keeps the type written here.
      r->kind = 4;
      r->type = d == 11 ? 67 : 68;
      r->call_flags = uint8_t(1 | 8 | (d == 11 ? 2 : 4));
      break;
    case -1: {
      int fd = open(path.c_str(), O_RDONLY);
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0) {
        if (fd >= 0) close(fd);
        return fail(r, 22, 0);
      }
      void* m = mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      close(fd);
      if (m == MAP_FAILED) return fail(r, 22, 0);
      // The mapping lives as long as the process: a test never maps many.
      r->kind = 0;
      r->handle = reinterpret_cast<intptr_t>(m);
      r->ns_stamp = 7;
      break;
    }
    default: return fail(r, 11, 0);
  }
  if (d >= 0) r->handle = 1000 + d;
  r->block.code = 0;
  r->block.reason = 0;
}

void use(KaloAssocRecord* r) {
  int32_t d = r->interface_token;
  int op = r->block.reason;
  if (d != 1) note("use " + std::to_string(d) + " " + std::to_string(op));
  r->block.code = 0;
  r->block.reason = 0;
  switch (d) {
    case 1: {
      int32_t a, b;
      if (!integerOf(r->block.left_address, &a) || !integerOf(r->block.right_address, &b)) return fail(r, 11, 0);
      uint8_t* z = static_cast<uint8_t*>(r->block.result_address);
      if (!z) return fail(r, 2, 0);
      int32_t s = a + b;
      memcpy(z + 16, &s, 4);
      return;
    }
    case 2: {
      static const char text[] = "ASSOC099 REFUSES";
      PiBlock saved = r->block;
      if (service(r, PI_CHARSPACE, sizeof text - 1) != 0) return fail(r, 3, 0);
      int32_t ri = int32_t(r->block.word1);
      memcpy(reinterpret_cast<void*>(r->block.word2), text, sizeof text - 1);
      r->block = saved;
      r->block.code = 99;
      r->block.word1 = ri;
      r->block.word2 = 5;
      r->block.word3 = 4;
      return;
    }
    case 3: {
      if (op == KALO_OP_REFERENCE) {
        uint8_t* data;
        int32_t ri = newArray(r, int64_t(gValue.size()), 1, 1, &data);
        if (!ri) return fail(r, 3, 0);
        if (!gValue.empty()) memcpy(data, gValue.data(), 4 * gValue.size());
        r->block.result_ri = ri;
        return;
      }
      if (op == KALO_OP_ASSIGN) {
        const uint8_t* o = static_cast<const uint8_t*>(r->block.right_address);
        if (!o || o[12] != 1 || o[13] > 1) return fail(r, 11, 0);
        int32_t n;
        memcpy(&n, o + 8, 4);
        gValue.assign(size_t(n), 0);
        if (n) memcpy(gValue.data(), o + 16 + 4 * o[13], 4 * size_t(n));
        return;
      }
      return fail(r, 11, 0);
    }
    case 4: {
      if (op != KALO_OP_REFERENCE) return fail(r, 11, 0);
      PiBlock saved = r->block;
      if (service(r, PI_CHARSPACE, intptr_t(gLog.size())) != 0) return fail(r, 3, 0);
      int32_t ri = int32_t(r->block.word1);
      memcpy(reinterpret_cast<void*>(r->block.word2), gLog.data(), gLog.size());
      r->block = saved;
      r->block.result_ri = ri;
      return;
    }
    case 5: {
      // Shrinks the record: the interpreter must not copy this call's record back.
      r->type = 0;
      PiBlock saved = r->block;
      service(r, PI_RESIZE, r->ri, 180);
      r->block = saved;
      return;
    }
    case 6: {
      // Replaces the record with this call's copy, marked in the processor's own bytes.
      r->own1[0] = 0x5A;
      r->block.code = 0;
      PiBlock saved = r->block;
      int16_t rc = service(r, PI_RESTORE, 0);
      r->block = saved;
      if (rc != 0) return fail(r, rc, 0);
      return;
    }
    case 7: {
      uint8_t* data;
      int32_t ri = newArray(r, 1, 0, 1, &data);
      if (!ri) return fail(r, 3, 0);
      int32_t v = 42;
      memcpy(data, &v, 4);
      r->block.result_ri = ri;
      return;
    }
    case 9: {
      PiBlock saved = r->block;
      int16_t rc = service(r, PI_NSASSOCIATION, 0);
      int32_t ri = int32_t(r->block.word1);
      r->block = saved;
      if (rc != 0) return fail(r, rc, 0);
      if (ri == 0) {
        uint8_t* data;
        ri = newArray(r, 0, 1, 1, &data);
        if (!ri) return fail(r, 3, 0);
      }
      r->block.result_ri = ri;
      return;
    }
    case 10: {
      const uint8_t* o = static_cast<const uint8_t*>(r->block.right_address);
      if (!o || o[12] != 4 || o[13] > 1) return fail(r, 11, 0);
      int32_t n;
      memcpy(&n, o + 8, 4);
      std::string name(reinterpret_cast<const char*>(o + 16 + 4 * o[13]), size_t(n));
      PiBlock saved = r->block;
      int16_t rc = service(r, PI_ASSOCRECORD, reinterpret_cast<intptr_t>(name.c_str()));
      const KaloAssocRecord* found = reinterpret_cast<const KaloAssocRecord*>(r->block.word1);
      r->block = saved;
      if (rc != 0) return fail(r, rc, 0);
      int32_t v[3] = {0, 0, 0};
      if (found) {
        v[0] = found->ri;
        v[1] = found->processor_number;
        v[2] = found->interface_token;
      }
      uint8_t* data;
      int32_t ri = newArray(r, found ? 3 : 0, 1, 1, &data);
      if (!ri) return fail(r, 3, 0);
      if (found) memcpy(data, v, sizeof v);
      r->block.result_ri = ri;
      return;
    }
    case 11:
    case 12: {
      int32_t f = r->reserved2[0], g = r->reserved2[1];
      int32_t left = r->block.left_ri, x = r->block.right_ri;
      PiBlock saved = r->block;
      int32_t held = 0;
      int16_t rc = 0;
      if (d == 12) {
        const uint8_t* go = nullptr;
        if (service(r, PI_ADDRESS, g) == 0) go = reinterpret_cast<const uint8_t*>(r->block.word2);
        if (go && go[12] != 4) {
          // An array operand is the result as it came.
          r->block = saved;
          if (service(r, PI_ADDREF, g) != 0) return fail(r, 2, 0);
          r->block = saved;
          r->block.result_ri = g;
          return;
        }
        rc = service(r, PI_EXECUTEFN, g, x);
        held = int32_t(r->block.word1);
        if (!rc) rc = service(r, PI_EXECUTEFN, f, held);
      } else {
        rc = service(r, PI_EXECUTEFN, f, x, left);
        held = int32_t(r->block.word1);
        if (!rc) rc = service(r, PI_EXECUTEFN, f, held, left);
      }
      int32_t z = int32_t(r->block.word1);
      intptr_t c = r->block.word2, s = r->block.word3;
      if (held && held != z) service(r, PI_FREE, held);
      if (rc == 99) {
        // The operand's error: its message's first line becomes this call's own message.
        int32_t text = firstRow(r, z);
        r->block = saved;
        if (!text) return fail(r, 3, 0);
        r->block.code = 99;
        r->block.word1 = text;
        r->block.word2 = c;
        r->block.word3 = s;
        return;
      }
      r->block = saved;
      if (rc != 0) return fail(r, rc, 0);
      r->block.result_ri = z;
      return;
    }
    default: return fail(r, 11, 0);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void assoc099(KaloAssocRecord* r) {
  int state = r->block.code;
  switch (state) {
    case KALO_ASSOC_INIT:
      note("init");
      r->block.word1 = 0x99;
      r->block.code = r->block.reason = 0;
      return;
    case KALO_ASSOC_ASSOCIATE: return associate(r);
    case KALO_ASSOC_USE:
      if (r->block.word1 != 0x99) return fail(r, 2, 1);
      return use(r);
    case KALO_ASSOC_TERMINATE:
      note("terminate");
      r->block.code = r->block.reason = 0;
      return;
    case KALO_ASSOC_FREE:
      note("free " + std::to_string(r->interface_token));
      r->block.code = r->block.reason = 0;
      return;
    default: return fail(r, 4, 5);
  }
}
