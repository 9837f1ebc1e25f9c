// A process of the settings-block tests: one command a line on stdin, one answer a line on fd 3.
// "init", "release", "get", "rank N" (writes DefCharRank), "dialog N" (claims FKeysDlg),
// "trace N" (traces the lines "line 0" to "line N-1"), "exit".
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "kalo/panekit.h"

int main() {
  FILE* out = fdopen(3, "w");
  if (!out) return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::string cmd = line.substr(0, line.find(' '));
    long arg = line.size() > cmd.size() ? strtol(line.c_str() + cmd.size(), nullptr, 10) : 0;
    const SharedSettings* s = SettingsBlock;
    if (cmd == "exit") return 0;
    if (cmd == "init") fprintf(out, "%d\n", InitializeProcess());
    else if (cmd == "release") fprintf(out, "%d\n", ReleaseProcess());
    else if (cmd == "get" && s)
      fprintf(out, "%u %u %u %u %u %u\n", s->DefCharRank, s->DefNumbRank, s->ProcessCount, s->FKeysDlg,
              s->WM_FKEYSCHANGED, s->SessionPartialMarking);
    else if (cmd == "rank" && s) SettingsBlock->DefCharRank = uint32_t(arg), fprintf(out, "0\n");
    else if (cmd == "trace") {
      for (long i = 0; i < arg; ++i) aplprintf("line %ld", i);
      fprintf(out, "0\n");
    } else if (cmd == "dialog" && s) SetSharedWindow(&SettingsBlock->FKeysDlg, HWND(arg)), fprintf(out, "0\n");
    else fprintf(out, "?\n");
    fflush(out);
  }
  return 0;
}
