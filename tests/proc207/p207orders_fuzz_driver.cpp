// Deterministic order fuzzer for processor 207: runs mutated order lists on a frame of the
// processor in this process (headless), as values of its shared variable would arrive. Waiting
// orders are ended by keys, buttons, the timer or the close box; the window is closed and
// opened again by the lists themselves and the frame is now and then destroyed and made anew,
// sometimes while an order waits. Every answer must be a sound item with one result per order.
// Files the orders write stay in a scratch folder, the working folder of the run, removed at the
// end. "N" runs N lists (the short run of the test suite); "--seconds S" runs for S seconds
// (scripts/fuzz-p207, under the sanitizers). P207FUZZ_SEED picks another stream of lists and
// P207FUZZ_TRACE prints each list before it runs.
#include <ftw.h>
#include <sys/stat.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "fuzzdrive.h"
#include "kalo/winlayer.h"
#include "p207.h"
#include "p207orders_fuzz.h"

#ifdef KALO_SANITIZE
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

using p207fuzz::V;

std::vector<p207::Item> g_answers;
// The list being run, told when a sanitizer stops the run. Never destroyed: the leak check runs
// after the program's statics are gone.
std::string& g_current = *new std::string;

void catchAnswer(p207::Frame&, const CdrHeader* answer) { g_answers.push_back(p207::CopyItem(answer)); }

void pump() {
  MSG m;
  while (PeekMessageW(&m, HWND{}, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageW(&m);
  }
}

std::string describe(const V& v) {
  std::string s;
  if (v.dims.size() > 1 || (v.dims.empty() && v.kind != V::kReal)) {
    for (uint32_t d : v.dims) s += std::to_string(d) + " ";
    s += "⍴";
  }
  switch (v.kind) {
    case V::kChar: {
      s += v.wide ? "'(4)" : "'";
      for (char c : v.s) {
        if (uint8_t(c) < 32 || uint8_t(c) > 126) {
          char b[8];
          snprintf(b, sizeof b, "\\x%02X", uint8_t(c));
          s += b;
        } else {
          s += c;
        }
        if (s.size() > 200) return s + "...'";
      }
      return s + "'";
    }
    case V::kNested: {
      s += "(";
      for (size_t i = 0; i < v.kids.size(); ++i) s += (i ? " " : "") + describe(v.kids[i]);
      return s + ")";
    }
    default: {
      s += v.kind == V::kInt ? "int(" : v.kind == V::kBool ? "bool(" : v.kind == V::kCmpx ? "cmpx(" : "(";
      for (size_t i = 0; i < v.n.size() && i < 24; ++i) {
        char b[32];
        snprintf(b, sizeof b, "%s%.17g", i ? " " : "", v.n[i]);
        s += b;
      }
      if (v.n.size() > 24) s += " ... (" + std::to_string(v.n.size()) + " numbers)";
      return s + ")";
    }
  }
}

std::string describe(const std::vector<p207fuzz::Pair>& list) {
  std::string s;
  for (const p207fuzz::Pair& p : list)
    s += (p.nameValue ? describe(*p.nameValue) : "'" + p.name + "'") + " " + describe(p.arg) + "\n";
  return s;
}

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "p207 fuzz: %s\n%s", what, g_current.c_str());
  abort();
}

#ifdef KALO_SANITIZE
void tellCurrent() { fprintf(stderr, "p207 fuzz: the list being run:\n%s", g_current.c_str()); }
#endif

struct FrameHolder {
  HWND w{};
  p207::Frame* f = nullptr;
  void make() {
    w = CreateWindowExW(0, u"KALO VE 207 Class", u"", 0x00CF0000, 0, 0, 300, 240, HWND{}, 0, nullptr,
                        p207::ProcessorFrameData());
    f = p207::FrameOf(w);
    if (!f) fail("no frame");
  }
  void destroy() {
    DestroyWindow(w);
    pump();
    w = HWND{}, f = nullptr;
  }
};

std::vector<uint8_t> readAll(const char* name) { return kt::readFile(name); }

void writeAll(const char* name, const std::vector<uint8_t>& b) {
  FILE* fp = fopen(name, "wb");
  if (!fp) return;
  if (!b.empty()) fwrite(b.data(), 1, b.size(), fp);
  fclose(fp);
}

// A sound file damaged: bits flipped, words of the headers overwritten, cut short or grown.
std::vector<uint8_t> damaged(std::vector<uint8_t> b) {
  static const uint32_t words[] = {0,   1,      2,      4,       8,          24,         32,        40,
                                   255, 0x7FFF, 0xFFFF, 0x10000, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF};
  int rounds = 1 + int(kt::next() % 4);
  for (int r = 0; r < rounds && b.size() > 8; ++r) {
    switch (kt::next() % 4) {
      case 0: b[kt::next() % b.size()] ^= uint8_t(1 << (kt::next() % 8)); break;
      case 1: {
        uint32_t v = words[kt::next() % (sizeof words / sizeof words[0])];
        size_t at = kt::next() % (std::min<size_t>(b.size(), 120) - 4);
        memcpy(&b[at], &v, 4);
        break;
      }
      case 2: b.resize(1 + kt::next() % b.size()); break;
      default: b.insert(b.end(), 1 + kt::next() % 64, uint8_t(kt::next())); break;
    }
  }
  return b;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Ends what waits with an event a user could give; the frame is sometimes destroyed instead.
bool endWait(FrameHolder& fh) {
  p207::Frame& f = *fh.f;
  switch (kt::next() % 8) {
    case 0:
    case 1: SendMessageW(f.graphic, WM_CHAR, WPARAM('a' + kt::next() % 26), 1); break;
    case 2:
    case 3: {
      LPARAM at = MAKELPARAM(int(kt::next() % 300), int(kt::next() % 240));
      UINT down = kt::next() % 3 == 0 ? WM_RBUTTONDOWN : WM_LBUTTONDOWN;
      SendMessageW(f.graphic, down, 1, at);
      SendMessageW(f.graphic, down + 1, 0, at);
      break;
    }
    case 4: SendMessageW(fh.w, WM_CLOSE, 0, 0); break;
    case 5: SendMessageW(fh.w, WM_TIMER, p207::kWaitTimerId, 0); break;
    case 6: SendMessageW(f.graphic, WM_KEYDOWN, 0x70 + kt::next() % 4, 1); break;  // a function key
    default:
      if (kt::next() % 4 == 0) {
        fh.destroy();
        fh.make();
        return false;
      }
      SendMessageW(f.graphic, WM_CHAR, 13, 1);
      break;
  }
  pump();
  return true;
}

void checkAnswer(const p207::Item& a, size_t pairs) {
  const CdrHeader* h = a.head();
  int form = -1;
  if (CdrValidate(h, h->size, &form) != CDR_OK || form != CDR_FORM_HOST) fail("an answer that is not a sound item");
  if (h->type != CDR_NESTED || h->rank != 1) fail("an answer that is not a nested vector");
  if (pairs > 1 && h->count != pairs + 1) fail("an answer without a result for every order");
  const CdrHeader* first = CdrSubC(h, 0);
  if (pairs > 1 && (first->type != CDR_NESTED || first->count < 2)) fail("an answer without its summary");
}

}  // namespace

int main(int argc, char** argv) {
  kt::FuzzRun run(argc, argv, 2000);
  // Another stream of lists, for runs side by side.
  if (const char* seed = getenv("P207FUZZ_SEED"); seed && *seed) kt::fuzzSeed(strtoull(seed, nullptr, 10));
  bool trace = getenv("P207FUZZ_TRACE") != nullptr;
#ifdef KALO_SANITIZE
  __sanitizer_set_death_callback(tellCurrent);
#endif

  const char* tmp = getenv("TMPDIR");
  std::string tpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/kalo-p207fuzz-XXXXXX";
  std::vector<char> dir(tpl.begin(), tpl.end());
  dir.push_back(0);
  if (!mkdtemp(dir.data()) || chdir(dir.data()) != 0) {
    perror("scratch folder");
    return 1;
  }
  std::string scratch = dir.data();
  fprintf(stderr, "p207 fuzz: scratch folder %s\n", scratch.c_str());
  // Whatever the orders write lands here: relative names, printed files, saved options.
  setenv("HOME", scratch.c_str(), 1);
  setenv("TMPDIR", scratch.c_str(), 1);
  setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  setenv("KALOINI", (scratch + "/kalo.ini").c_str(), 1);
  setenv("CUPS_SERVER", (scratch + "/no-cups").c_str(), 1);
  setenv("FONTCONFIG_FILE", WL_TEST_DIR "/fonts.conf", 1);
  mkdir("sub", 0700);
  kalo::wl::init(kalo::wl::Backend::headless);
  if (RegisterAplClasses() != 0) return 1;
  p207::InstallProcessor();
  p207::SetAnswerSink(catchAnswer);

  FrameHolder fh;
  fh.make();
  // The sound files the damaged ones come from, written by the processor itself.
  {
    std::vector<p207fuzz::Pair> seed;
    const std::vector<p207fuzz::Pair>& t = p207fuzz::Templates();
    for (const p207fuzz::Pair& p : t)
      if (p.name != "POINT" && p.name != "WAIT" && p.name != "CLOSE" && p.name != "MENU") seed.push_back(p);
    for (p207fuzz::Pair& p : seed)
      if (p.name == "BITMAP" && p.arg.kind == V::kNested && p.arg.kids.size() == 5) p.arg.kids[0].s = "good.bmp";
      else if (p.name == "PRINT" && !p.arg.s.empty()) p.arg.s = "good.emf";
    for (p207fuzz::Pair& p : seed)
      if (p.arg.kind == V::kChar) p.arg.dims = {uint32_t(p.arg.s.size())};
      else if (p.arg.kind == V::kNested && p.arg.kids[0].kind == V::kChar)
        p.arg.kids[0].dims = {uint32_t(p.arg.kids[0].s.size())};
    p207::Item v = p207fuzz::BuildList(seed);
    p207::StartCommandArray(*fh.f, v.head());
    pump();
  }
  std::vector<uint8_t> goodBmp = readAll("good.bmp"), goodEmf = readAll("good.emf");
  if (goodBmp.size() < 54 || goodEmf.size() < 88) {
    fprintf(stderr, "p207 fuzz: the seed files were not written (%zu, %zu bytes)\n", goodBmp.size(), goodEmf.size());
    return 1;
  }
  const std::vector<std::string> files{"good.bmp", "bad.bmp", "good.emf", "bad.emf", "new.bmp", "missing.emf", "sub"};
  std::vector<uint8_t> badBmp = damaged(goodBmp);

  long waits = 0, remade = 0;
  for (; run.more(); ++run.done) {
    if (kt::next() % 10 == 0) {
      badBmp = damaged(goodBmp);
      writeAll("bad.bmp", badBmp);
      writeAll("bad.emf", damaged(goodEmf));
    }
    if (run.done % 500 == 499) {
      // Printed pictures pile up in the home folder.
      for (const char* n : {"new.bmp", "new.emf", "out.pdf", "VE 207.pdf"}) remove(n);
    }
    std::vector<p207fuzz::Pair> list = p207fuzz::MakeList(files);
    for (p207fuzz::Pair& p : list) {
      if (p207fuzz::Blocks(p)) p.arg.s = "PASTE";
      // GRDATA's image data: the sound bitmap or a damaged one.
      if (p.arg.kind == V::kNested && !p.arg.kids.empty() && p.arg.kids.back().kind == V::kChar &&
          p.arg.kids.back().s == "BM") {
        const std::vector<uint8_t>& b = kt::next() % 2 ? goodBmp : badBmp;
        p.arg.kids.back().s.assign(b.begin(), b.end());
        p.arg.kids.back().dims = {uint32_t(b.size())};
      }
    }
    g_current = describe(list);
    if (trace) fprintf(stderr, "---- %ld\n%s", run.done, g_current.c_str());
    // Left behind in the scratch folder when a sanitizer ends the run.
    writeAll("last-list.txt", std::vector<uint8_t>(g_current.begin(), g_current.end()));
    p207::Item v;
    size_t pairs = list.size();
    switch (kt::next() % 100) {
      case 0: v = p207fuzz::Build(p207fuzz::PoolValue(files)), pairs = 0; break;  // not a list of pairs
      case 1: {
        // Three items: a name, an argument and a stray one.
        V odd = p207fuzz::PoolValue(files), all;
        all.kind = V::kNested, all.kids = {odd, odd, odd}, all.dims = {3};
        v = p207fuzz::Build(all), pairs = 0;
        break;
      }
      default: v = p207fuzz::BuildList(list); break;
    }
    if (CdrValidate(v.head(), v.head()->size, nullptr) != CDR_OK) fail("the driver built an unsound value");
    size_t before = g_answers.size();
    p207::StartCommandArray(*fh.f, v.head());
    pump();
    int rounds = 0;
    bool gone = false;
    while (g_answers.size() == before) {
      if (!fh.f->running) fail("a value that ended without an answer");
      if (!fh.f->waitType) fail("a value that stopped without waiting");
      ++waits;
      if (++rounds > 200) fail("a wait that no event ends");
      if (!endWait(fh)) {
        gone = true, ++remade;
        break;
      }
    }
    if (!gone) checkAnswer(g_answers.back(), pairs);
    g_answers.clear();
    if (kt::next() % 400 == 0) {
      fh.destroy();
      fh.make();
      ++remade;
    }
  }
  fh.destroy();
  UnregisterAplClasses();
  if (chdir("/") == 0) nftw(scratch.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  printf("p207 fuzz: %ld order lists, %ld waits ended, %ld frames made anew\n", run.done, waits, remade);
  return 0;
}
