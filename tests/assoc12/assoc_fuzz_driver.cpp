// Deterministic driver for the name-association fuzz target: mutates sound files of each format
// processor 12 reads and sound descriptors, names files and patterns of processors 11, 12 and 15
// with the fixed-seed generator of the test kit.
//   assoc_fuzz_driver N            runs N inputs (the short run in the test suite)
//   assoc_fuzz_driver --seconds S  runs for S seconds (scripts/fuzz-assoc, under the sanitizers)
//   assoc_fuzz_driver --replay F   runs the one input in file F
// ASSOC_FUZZ_SEED (a number) starts the generator elsewhere, for runs that differ from the last.
// With ASSOC_FUZZ_LAST set, each input is written there before it runs, so the input of a crash
// is at hand. The processors' messages and the session's output go to /dev/null; the sanitizers
// still report on the driver's own standard error. An input that runs for a minute is a hang.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <exception>
#include <string>
#include <vector>

#include "fuzzdrive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" int AssocFuzzTargets(int* files);
extern "C" size_t AssocFuzzCdrFile(uint8_t* out, size_t room);
extern "C" const char* AssocFuzzCheck();
extern "C" void AssocFuzzFinish();
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

using Bytes = std::vector<uint8_t>;

int gErr = 2;

// An input: the target's number, then its bytes.
Bytes input(int target, const void* p, size_t n) {
  Bytes b(n + 1);
  b[0] = uint8_t(target);
  if (n) memcpy(b.data() + 1, p, n);
  return b;
}

Bytes bytes(int target, const std::string& s) { return input(target, s.data(), s.size()); }

template <typename T>
Bytes binary(int target, std::initializer_list<T> values) {
  std::vector<T> v(values);
  return input(target, v.data(), sizeof(T) * v.size());
}

std::vector<Bytes> seeds() {
  int files = 0;
  AssocFuzzTargets(&files);
  std::vector<Bytes> s;
  s.push_back(bytes(0, "alpha\r\nbeta\ngamma\n\n\xC3\xA9t\xC3\xA9\nlast"));
  s.push_back(bytes(0, "one\r\ntwo\r\n\x1a"));
  s.push_back(bytes(1, "a\nbb\nccc\ndddd\ne\nf\ng\n"));
  s.push_back(bytes(2, "abcdefghijklmnopqr"));
  s.push_back(bytes(3, "abcdefghijklmnopqrstuvwx"));
  s.push_back(bytes(4, "hello"));
  s.push_back(binary<uint16_t>(5, {'h', 'i', 0x3B1}));
  s.push_back(binary<uint32_t>(6, {'h', 0x1F600, 'i'}));
  s.push_back(binary<int32_t>(7, {1, -2, 2147483647}));
  s.push_back(binary<double>(8, {1.5, -0.0, 1e300}));
  s.push_back(binary<double>(9, {1, 2, -3, 0.5}));
  uint8_t cdr[65536];
  size_t n = AssocFuzzCdrFile(cdr, sizeof cdr);
  if (n == 0) fprintf(stderr, "assoc fuzz: no CDR file was written for a seed\n");
  s.push_back(input(files - 1, cdr, n));
  int t = files;
  for (const char* d : {"FRW\x01"
                        "d\x01G0 1 * C1 1 *",
                        "FR\x01"
                        "d\x01",
                        "AR\x01"
                        "d\x01",
                        "FCW\x01new\x01G0 1 * C1 2 2 *",
                        "FRW\x01"
                        "d\x01(G0 1 * C1 2 3 4)",
                        "FRWD\x01"
                        "d\x01I4 1 *"})
    s.push_back(bytes(t, d));
  for (const char* p : {"I4 2 3 4", "C1 1 5", "E8 0", "G0 1 2 I4 1 3 C1 1 5", "2 G0 1 2 E4 1 1 I4 1 1", "J16 1 3",
                        "C4 2 2 2", "B1 1 9", "I2 1 4"})
    s.push_back(bytes(t + 1, p));
  s.push_back(bytes(t + 2,
                    ":macro.LIB /usr/lib/x.so\n* a comment\n:nick.add3 :lib.$(LIB) :link.object :rslt.I4 0\n"
                    "   :rarg.I4 1 3\n:nick.FOO :lib.mylib :proc.Foo2 :link.object\n:NICK.BAR\n:LIB.y\n:lib.z\n"));
  s.push_back(bytes(t + 2, ":macro.A x$(B)\n:macro.B yy\n:nick.FOO :lib.$(A)$(B) :path.$(A)\n"));
  for (const char* d : {":lib./usr/lib/x.so :proc.f :rarg.I4 1 2", " ( P11_NAMES ) ", "< x.nam >", "MYNS",
                        ":lib.x :bogus.y :rslt.E8 0"})
    s.push_back(bytes(t + 3, d));
  for (const char* p : {"I4 0\x01I4 1 3\x01G0 1 2 E4 1 1 I4 1 1\x01"
                        "11",
                        "E8 0\x01\x01"
                        "C1 1 5\x01"
                        "10",
                        "C1 0\x01\x01"
                        "3 G0 1 3 I4 1 1 E8 1 1 I4 1 1\x01"
                        "1",
                        "G4 1 1 C1 1 9\x01\x01I4 1 64\x01"})
    s.push_back(bytes(t + 4, p));
  return s;
}

const char* const kTokens[] = {
    "\n",   "\r\n",     "\x1a",         " ",  "(",       ")",      "*",     "0",         "1",
    "2",    "9",        "$(",           ")",  ":macro.", ":nick.", ":lib.", "G0",        "C1",
    "I4",   "E8",       "J16",          "B1", "S",       "-1",     "¯1",    "999999999", "2147483648",
    "\xC3", "\xE2\x8D", "\xF0\x9F\x98", "'",  "C",       "D",      "W",     "R",         "A"};

void putWord(Bytes& b, uint32_t v) {
  if (b.size() < 5) return;
  size_t at = 1 + kt::next() % (b.size() - 4);
  memcpy(b.data() + at, &v, 4);
}

void mutate(Bytes& b) {
  static const uint32_t words[] = {0, 1, 19, 20, 21, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF, 0x2020, 0x4040, 0x20202020};
  size_t body = b.size() - 1;
  switch (kt::next() % 9) {
    case 0:
      if (body) b[1 + kt::next() % body] ^= uint8_t(1 << (kt::next() % 8));
      break;
    case 1:
      if (body) b[1 + kt::next() % body] = uint8_t(kt::next());
      break;
    case 2: {
      const char* t = kTokens[kt::next() % (sizeof kTokens / sizeof kTokens[0])];
      b.insert(b.begin() + long(1 + kt::next() % (body + 1)), t, t + strlen(t));
      break;
    }
    case 3:
      if (body) b.erase(b.begin() + long(1 + kt::next() % body), b.begin() + long(1 + body));
      break;
    case 4:
      if (body) {
        size_t at = 1 + kt::next() % body, n = 1 + kt::next() % std::min<size_t>(8, b.size() - at);
        b.erase(b.begin() + long(at), b.begin() + long(at + n));
      }
      break;
    case 5: putWord(b, words[kt::next() % (sizeof words / sizeof words[0])]); break;
    case 6: putWord(b, uint32_t(kt::next() % (body + 64))); break;
    case 7:
      // A piece repeated: more records, longer lines, deeper macros.
      if (body && b.size() < 32768) {
        size_t at = 1 + kt::next() % body, n = 1 + kt::next() % (b.size() - at);
        Bytes piece(b.begin() + long(at), b.begin() + long(at + n));
        b.insert(b.begin() + long(1 + kt::next() % (body + 1)), piece.begin(), piece.end());
      }
      break;
    default:
      b[0] = uint8_t(kt::next());  // another format for the same bytes
      break;
  }
}

void hang(int) {
  const char text[] = "assoc fuzz: an input ran for a minute (hang); it is in ASSOC_FUZZ_LAST\n";
  if (write(gErr, text, sizeof text - 1) < 0) _exit(3);
  abort();
}

void uncaught() {
  const char text[] = "assoc fuzz: an exception left the interpreter (terminate); the input is in ASSOC_FUZZ_LAST\n";
  if (write(gErr, text, sizeof text - 1) < 0) _exit(3);
  abort();
}

void runOne(const Bytes& b, const char* last) {
  if (last) {
    FILE* f = fopen(last, "wb");
    if (f) {
      fwrite(b.data(), 1, b.size(), f);
      fclose(f);
    }
  }
  alarm(60);
  LLVMFuzzerTestOneInput(b.data(), b.size());
  alarm(0);
}

}  // namespace

int main(int argc, char** argv) {
  long runs = 2000;
  double seconds = 0;
  const char* replay = nullptr;
  if (argc > 2 && strcmp(argv[1], "--seconds") == 0) seconds = atof(argv[2]);
  else if (argc > 2 && strcmp(argv[1], "--replay") == 0) replay = argv[2];
  else if (argc > 1) runs = atol(argv[1]);
  const char* last = getenv("ASSOC_FUZZ_LAST");
  if (const char* seed = getenv("ASSOC_FUZZ_SEED")) kt::fuzzSeed(uint64_t(atoll(seed)));
  // The processors write their messages to standard error: keep the driver's own for reports.
  gErr = dup(2);
  if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(intptr_t(gErr)));
  if (!getenv("ASSOC_FUZZ_VERBOSE")) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    close(null);
  }
  signal(SIGALRM, hang);
  std::set_terminate(uncaught);
  FILE* out = fdopen(dup(gErr), "w");
  if (replay) {
    runOne(kt::readFile(replay), nullptr);
    fprintf(out, "assoc fuzz: replayed %s; heap %s\n", replay, *AssocFuzzCheck() ? AssocFuzzCheck() : "sound");
    AssocFuzzFinish();
    return 0;
  }
  std::vector<Bytes> pool = seeds();
  time_t start = time(nullptr);
  long done = 0;
  for (;; ++done) {
    if (seconds > 0 ? difftime(time(nullptr), start) >= seconds : done >= runs) break;
    Bytes b = pool[size_t(done) % pool.size()];
    int rounds = 1 + int(kt::next() % 4);
    for (int i = 0; i < rounds; ++i) mutate(b);
    runOne(b, last);
    if (done % 200 == 199) {
      if (const char* why = AssocFuzzCheck(); *why) {
        fprintf(out, "assoc fuzz: the workspace is unsound after input %ld: %s\n", done, why);
        fflush(out);
        abort();
      }
    }
    if (seconds > 0 && done % 5000 == 4999) {
      fprintf(out, "assoc fuzz: %ld inputs, %.0f s\n", done + 1, difftime(time(nullptr), start));
      fflush(out);
    }
  }
  const char* why = AssocFuzzCheck();
  fprintf(out, "assoc fuzz: %ld inputs from %zu seeds; workspace %s\n", done, pool.size(), *why ? why : "sound");
  AssocFuzzFinish();
  return *why ? 1 : 0;
}
