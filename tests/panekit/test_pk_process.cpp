// Process and thread set-up: the counts, the per-thread block, the tables, and the settings
// block shared by the processes of one user, including what a crashed process leaves behind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>

#include "../common/child.h"
#include "kalo/charcodes.h"
#include "kalo/panekit.h"

namespace {

using testproc::Proc;
using testproc::Scratch;

// A kernel-object namespace and an empty options store of the test's own.
struct SetUpEnv {
  Scratch scratch{"pk", "pk", ""};
  SetUpEnv() {
    scratch.use_here();
    setenv("XDG_CONFIG_HOME", scratch.dir().c_str(), 1);
    kalo::pk::resetOptionsMigrated();
  }
};

TEST(ProcessSetUp, CountsCallsAndKeepsOneBlockPerThread) {
  SetUpEnv env;
  EXPECT_EQ(ReleaseProcess(), 1);
  EXPECT_EQ(InitializeThread(), 1);  // no slot before the process is set up
  ASSERT_EQ(InitializeProcess(), 0);
  const SharedSettings* first = SettingsBlock;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->ProcessCount, 1u);
  ASSERT_EQ(InitializeProcess(), 0);  // only counts
  EXPECT_EQ(SettingsBlock, first);
  EXPECT_EQ(first->ProcessCount, 1u);

  EXPECT_EQ(ReleaseThread(), 1);
  EXPECT_EQ(TlsGet(), nullptr);
  ASSERT_EQ(InitializeThread(), 0);
  PerThreadBlock* b = TlsGet();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->nesting, 1);
  EXPECT_EQ(b->processorRecord, nullptr);
  ASSERT_EQ(InitializeThread(), 0);
  EXPECT_EQ(TlsGet(), b);
  std::thread([] {  // another thread has none until it asks
    EXPECT_EQ(TlsGet(), nullptr);
    EXPECT_EQ(InitializeThread(), 0);
    EXPECT_NE(TlsGet(), nullptr);
    EXPECT_EQ(ReleaseThread(), 0);
  })
      .join();
  EXPECT_EQ(ReleaseThread(), 0);
  EXPECT_EQ(TlsGet(), b);
  EXPECT_EQ(ReleaseThread(), 0);
  EXPECT_EQ(TlsGet(), nullptr);
  EXPECT_EQ(ReleaseThread(), 1);

  EXPECT_EQ(ReleaseProcess(), 0);  // the second call releases nothing
  EXPECT_EQ(SettingsBlock, first);
  EXPECT_EQ(ReleaseProcess(), 0);
  EXPECT_EQ(SettingsBlock, nullptr);
  EXPECT_EQ(ReleaseProcess(), 1);
}

TEST(ProcessSetUp, FirstProcessWithoutStoredOptionsTakesTheDefaults) {
  SetUpEnv env;
  ASSERT_EQ(InitializeProcess(), 0);
  const SharedSettings& s = *SettingsBlock;
  EXPECT_EQ(s.DefCharRank, 1u);
  EXPECT_EQ(s.DefNumbRank, 0u);
  EXPECT_EQ(s.SessionPartialMarking, 1u);
  EXPECT_EQ(s.ObjectPartialMarking, 1u);
  EXPECT_EQ(s.FilePartialMarking, 1u);
  EXPECT_EQ(s.UniClip, 0u);
  EXPECT_EQ(s.UnderlineURL, 0u);
  EXPECT_EQ(s.InheritColor, 0u);
  EXPECT_EQ(s.DefaultFont.lfHeight, -13);
  EXPECT_EQ(s.DefaultFont.lfWeight, 400);
  EXPECT_EQ(s.DefaultFont.lfCharSet, SYMBOL_CHARSET);
  EXPECT_EQ(s.DefaultFont.lfPitchAndFamily, FIXED_PITCH);
  EXPECT_STREQ(s.DefaultFont.lfFaceName, "Courier KALO");
  std::u16string assist(s.AssistText);
  EXPECT_EQ(assist.size(), 92u);
  EXPECT_EQ(assist.substr(0, 6), u" ^∨⍲⍱~");
  EXPECT_EQ(assist.substr(87), u"_⋄∘.⍝");
  // Message ids and clipboard formats are registered names: distinct and in the registered range.
  uint32_t ids[] = {s.WM_FKEYSCHANGED,
                    s.WM_WINSHORTCUTS,
                    s.WM_SESSIONPARTIALMARKING,
                    s.WM_OBJECTPARTIALMARKING,
                    s.WM_FILEPARTIALMARKING,
                    s.WM_DEFAULTFONTCHANGE,
                    s.ColorOkMsg,
                    CF_HTML,
                    CF_LINK,
                    CF_XLTABLE,
                    FormatKALOCdr,
                    FormatKALOObj,
                    FormatKALOWorkspace,
                    FormatKALOTransfer};
  for (size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_GE(ids[i], 0xC000u) << i;
    for (size_t j = 0; j < i; ++j) EXPECT_NE(ids[i], ids[j]) << i << " " << j;
  }
  EXPECT_EQ(PlatformId, 2u);
  EXPECT_NE(DialogFont, HFONT{});
  EXPECT_EQ(DialogLogFont.lfHeight, -11);
  EXPECT_EQ(ReleaseProcess(), 0);
}

TEST(ProcessSetUp, StoredOptionsAreRead) {
  SetUpEnv env;
  uint32_t three = 3, one = 1;
  ASSERT_EQ(SaveOption("Session Manager", nullptr, "Default character cell rank", &three, 4), 0);
  ASSERT_EQ(SaveOption("Clipboard", nullptr, "Unicode", &one, 4), 0);
  uint16_t shortWord = 9;  // the wrong length counts as absent
  ASSERT_EQ(SaveOption("Session Manager", nullptr, "Default numeric cell rank", &shortWord, 2), 0);
  char16_t full[260] = u"⍳⍴";
  ASSERT_EQ(SaveOption("Session Manager", nullptr, "Assist Toolbar Text", full, 520), 0);
  ASSERT_EQ(InitializeProcess(), 0);
  EXPECT_EQ(SettingsBlock->DefCharRank, 3u);
  EXPECT_EQ(SettingsBlock->UniClip, 1u);
  EXPECT_EQ(SettingsBlock->DefNumbRank, 0u);
  EXPECT_EQ(std::u16string(SettingsBlock->AssistText), u" ⍳⍴");
  EXPECT_EQ(ReleaseProcess(), 0);
}

TEST(ProcessSetUp, CharacterAndEventTables) {
  SetUpEnv env;
  ASSERT_EQ(InitializeProcess(), 0);
  EXPECT_EQ(AnsiToUnicodeTable[0x80], 0x20AC);
  EXPECT_EQ(AnsiToUnicodeTable[0xE9], 0xE9);
  EXPECT_EQ(AplToUnicodeDisplayTable[5], u' ');
  EXPECT_EQ(AplToUnicodeDisplayTable[0xF9], ATOUC[0xF9]);
  EXPECT_EQ(ByteDisplayTable[127], ' ');
  struct Row {
    const WCHAR* table;
    int in;
    int out;
  } rows[] = {
      {UnicodeDisplayTable, 10, 10},    {UnicodeDisplayTable, 9, ' '},
      {UnicodeDisplayTable, 155, ' '},  {UnicodeDisplayTable, 0x2373, 0x2373},
      {UnicodeToByteFontTable, 13, 13}, {UnicodeToByteFontTable, 1, ' '},
      {CommonChars, 0x3000, ' '},       {CommonChars, 0x2019, '\''},
      {CommonChars, 0x201D, '"'},       {CommonChars, 0x3001, ','},
      {CommonChars, 0xFF21, 'A'},       {CommonChars, 0xFF10, '0'},
      {CommonChars, 0xFF5E, '~'},       {CommonChars, 0xFF02, 0xFF02},
      {CommonChars, 0xFF0C, 0xFF0C},    {CommonChars, 0xFF3C, 0xFF3C},
      {CommonChars, 0xFF40, 0xFF40},    {CommonChars, 0x2373, 0x2373},
  };
  for (const Row& r : rows) EXPECT_EQ(r.table[r.in], r.out) << std::hex << r.in;
  // An APL character in Unicode becomes the character a one-byte APL font draws at its code.
  for (int k = 32; k < 256; ++k) {
    if (k == 127 || ATOUC[k] <= 13) continue;
    EXPECT_EQ(UnicodeToByteFontTable[ATOUC[k]], AnsiToUnicodeTable[k]) << k;
  }

  ASSERT_EQ(EventTableSize, 190u);
  EXPECT_EQ(EventTable[0].code, 0x849Eu);
  EXPECT_STREQ(EventTable[0].name, "Button");
  EXPECT_EQ(EventTable[189].code, 0x86C6u);
  EXPECT_STREQ(EventTable[189].name, "Hover");
  for (uint32_t i = 0; i < EventTableSize; ++i) {
    EXPECT_EQ(EventTable[i].atom, 0u);
    for (uint32_t j = 0; j < i; ++j) EXPECT_NE(EventTable[i].code, EventTable[j].code) << i;
  }
  EXPECT_EQ(ReleaseProcess(), 0);
}

// Two processes share the block; one that crashes leaves no window word behind, and once both
// have ended (crashed) the next process fills the defaults again.
TEST(SettingsBlock, SharedBetweenProcessesAndRefilledAfterCrashes) {
  SetUpEnv env;
  std::string out = env.scratch.dir() + "/out";
  Proc a({PK_CHILD}, out + "a"), b({PK_CHILD}, out + "b");
  ASSERT_EQ(a.cmd("init"), "0");
  std::vector<long> first = a.nums("get");  // rank, numeric rank, processes, dialog, message id, marking
  ASSERT_EQ(first.size(), 6u);
  EXPECT_EQ(first[0], 1);
  EXPECT_EQ(first[2], 1);
  ASSERT_EQ(a.cmd("rank 4"), "0");
  ASSERT_EQ(a.cmd("dialog 77"), "0");

  ASSERT_EQ(b.cmd("init"), "0");
  std::vector<long> second = b.nums("get");
  EXPECT_EQ(second, (std::vector<long>{4, 0, 2, 77, first[4], 1})) << "the second process resets nothing";

  a.kill9();
  {
    Proc c({PK_CHILD}, out + "c");
    ASSERT_EQ(c.cmd("init"), "0");
    EXPECT_EQ(c.nums("get"), (std::vector<long>{4, 0, 2, 0, first[4], 1})) << "the crashed owner's dialog is gone";
    EXPECT_EQ(c.cmd("release"), "0");
  }
  EXPECT_EQ(b.nums("get")[2], 1);
  b.kill9();

  Proc d({PK_CHILD}, out + "d");
  ASSERT_EQ(d.cmd("init"), "0");
  std::vector<long> fresh = d.nums("get");
  ASSERT_EQ(fresh.size(), 6u);
  EXPECT_EQ(fresh[0], 1) << "defaults again";
  EXPECT_EQ(fresh[2], 1);
  EXPECT_EQ(fresh[3], 0);
  EXPECT_EQ(d.cmd("release"), "0");
}

}  // namespace
