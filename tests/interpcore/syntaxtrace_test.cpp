// The syntax trace shows every step the analyser takes, the short steps of its own loop (names,
// small constants, shifts, one-element arithmetic, parentheses, a defined function's call, an
// assignment) as well as those of its handlers: each step's mode, state and item kind, in order.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "pipedsession.h"
#include "plat_paths.h"

namespace {

// The mode, state and kind of each trace line between the echo of `stmt` and the next input.
std::string stepsOf(const std::string& out, const std::string& stmt) {
  std::istringstream in(out);
  std::string line, steps;
  bool inside = false;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind("      ", 0) == 0) {
      inside = line == "      " + stmt;
      continue;
    }
    if (!inside) continue;
    std::istringstream f(line);
    std::string mode, state, kind;
    if (!(f >> mode >> state >> kind) || mode.size() != 1) continue;
    steps += (steps.empty() ? "" : ",") + mode + " " + state + " " + kind;
  }
  return steps;
}

}  // namespace

TEST(SyntaxTrace, ShowsEveryStepOfAStatement) {
  kt::PipedSession s((plat::program_dir() + "/interphost").c_str(), "syntrace");
  ASSERT_GT(s.pid, 0);
  s.send("⎕FX 'Z←NEG N' 'Z←0-N'\nN←5\n)CHECK TRACE SYNT\n(N-1)+2\nV←(1)+((N))×NEG 0\n)CHECK TRACE OFF\nV\n)OFF\n");
  std::string out = s.readAll(20000);
  struct Case {
    const char* stmt;
    const char* steps;
  } cases[] = {
      // 2, -, N (the left argument), the dyadic step, +, the pushed ')' ... '(' closing it.
      {"(N-1)+2", "V 0 23,V 0 0,V 1 20,V 2 29,V 0 23,V 0 0,V 1 20,V 2 22,V 2 0,V 5 30,V 1 30,V 2 0,V 5 35,V 1 35"},
      // NEG's line runs between the call and the '×' that waits for its value.
      {"V←(1)+((N))×NEG 0",
       "V 0 23,V 0 0,V 1 22,V 1 2,V 2 20,V 0 22,V 0 0,V 1 20,V 2 23,V 2 0,V 5 20,V 1 20,V 13 22,V 1 35,"
       "V 1 20,V 2 29,V 0 29,V 0 22,V 0 0,V 1 30,V 0 0,V 1 30,V 2 0,V 5 20,V 1 20,V 2 29,V 0 23,V 0 0,"
       "V 1 30,V 2 0,V 5 20,V 1 20,V 13 22,V 1 35"},
  };
  for (const Case& c : cases) EXPECT_EQ(stepsOf(out, c.stmt), c.steps) << c.stmt << "\n" << out;
  // The traced statements computed what they compute untraced.
  EXPECT_NE(out.find("      (N-1)+2\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\n6\n"), std::string::npos) << out;
  EXPECT_NE(out.find("      V\n1\n"), std::string::npos) << out;
}
