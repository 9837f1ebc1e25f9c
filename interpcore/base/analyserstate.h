// Where the analyser stands in the line it runs: the line's token string, the current token and
// statement, and what the last reduction left.
#pragma once
#include <cstdint>

namespace kalo {

struct QuickPlans;

enum : uint8_t { XF_EXECUTE = 0x01, XF_DEFLINE = 0x02, XF_ASSIGNED = 0x04, XF_RETURN = 0x08, XF_IMMBRANCH = 0x10 };

struct AnalyserState {
  int32_t tokmask;
  int32_t lineri;     // the current line's token string (0 none)
  int32_t tokoff;     // offset of the current token in its block
  uint8_t lastmark;   // character of the last reduction (← after an assignment)
  uint8_t execflags;  // XF_*
  int32_t calledfn;
  int32_t stmtstart;  // offset of the statement start being executed
  int32_t lastvalue;  // value of the last unassigned statement (counted; 0 none)
  int32_t keeplevel;  // stack level + 1 whose line values are kept, not shown (0 none)
  QuickPlans* quick;  // plans of the function lines met lately (quickline.cpp)
};

}  // namespace kalo
