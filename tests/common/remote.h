// The program side of a remote-controlled processor for the tests: one command a line on
// stdin, one answer a line on fd 3, so that the diagnostic lines on stdout never mix with
// answers.
#pragma once
#include <cstdio>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "svp_internal.h"

namespace remote {

inline FILE*& answers() {
  static FILE* f = nullptr;
  return f;
}

inline void reply(const std::string& s) {
  fprintf(answers(), "%s\n", s.c_str());
  fflush(answers());
}

inline std::string hex(const unsigned char* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

inline std::vector<unsigned char> unhex(const std::string& h) {
  std::vector<unsigned char> v;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    v.push_back(static_cast<unsigned char>(std::stoul(h.substr(i, 2), nullptr, 16)));
  return v;
}

// A request of processor p on variable scb.
inline Srb request(const Prb& p, int code, uint32_t scb) {
  Srb r{};
  r.req = static_cast<uint16_t>(code);
  r.pcbtoken = static_cast<int32_t>(p.pcbtoken);
  r.scbtoken = scb;
  return r;
}

// "rc reason" of a request.
inline std::string rr(const Srb& r) { return std::to_string(r.rc) + " " + std::to_string(r.reason); }

// Answers the commands until "exit" (answered "bye") or the end of input; a command the handler
// does not know (it returns false) is answered "?". The program's exit status: 2 when fd 3 is
// not open.
inline int serve(const std::function<bool(const std::string& cmd, std::istringstream& in)>& handle) {
  answers() = fdopen(3, "w");
  if (!answers()) return 2;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    if (cmd == "exit") {
      reply("bye");
      break;
    }
    if (!handle(cmd, in)) reply("?");
  }
  return 0;
}

}  // namespace remote
