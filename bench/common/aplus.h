// A+ as a second timing reference: one script per benchmark run by the a+ found on PATH, in its
// ASCII mode, each case timed by A+'s own clock around the work alone (start-up, data building
// and parsing are not counted), best of a few runs. Without a+ every figure is absent and the
// benchmark says so once.
#pragma once
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace kbench {

class Aplus {
 public:
  // Adds a case: setup lines (A+ ASCII, newline-separated) then the expression to time; its key.
  int Case(const std::string& setup, const std::string& expr, int reps = 3) {
    cases_.push_back({setup, expr, reps});
    return int(cases_.size()) - 1;
  }

  // Runs every case in one a+ process; false, with a line saying so, when a+ is not on PATH.
  bool Run() {
    const char* path = getenv("PATH");
    std::string exe;
    for (std::string dirs = path ? path : ""; !dirs.empty() && exe.empty();) {
      size_t c = dirs.find(':');
      std::string d = dirs.substr(0, c);
      dirs = c == std::string::npos ? "" : dirs.substr(c + 1);
      if (!d.empty() && access((d + "/a+").c_str(), X_OK) == 0) exe = d + "/a+";
    }
    if (exe.empty()) {
      printf("(A+ reference skipped: a+ is not on PATH)\n");
      return false;
    }
    char name[] = "/tmp/kbench-aplus-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return false;
    std::string s =
        "$mode ascii\n$pp 12\nS0 := (sys.gettod{0})[0]\n"
        "tm{}: +/ 1 1e-6 * (sys.gettod{0}) - S0 , 0\n";
    for (size_t k = 0; k < cases_.size(); ++k) {
      const Entry& e = cases_[k];
      s += e.setup + "\nb := 1e30\n" + std::to_string(e.reps) + " do { t0 := tm{}; z := " + e.expr +
           "; b := b min tm{} - t0 }\n" + kMarker + " " + std::to_string(k) + " , b\nz := 0\n";
    }
    bool wrote = write(fd, s.data(), s.size()) == ssize_t(s.size());
    close(fd);
    seconds_.assign(cases_.size(), -1);
    if (wrote) {
      // An A+ error suspends its run and reads the terminal: stdin is empty so that it ends.
      std::string cmd = "'" + exe + "' " + name + " </dev/null 2>&1";
      if (FILE* p = popen(cmd.c_str(), "r")) {
        char line[512];
        while (fgets(line, sizeof line, p)) {
          const char* m = strstr(line, kMarker);
          if (!m) continue;
          char* end;
          long k = strtol(m + strlen(kMarker), &end, 10);
          double t = strtod(end, nullptr);
          if (k >= 0 && size_t(k) < cases_.size() && t < 1e29) seconds_[size_t(k)] = t;
        }
        pclose(p);
      }
    }
    unlink(name);
    return true;
  }

  // The best time of a case in seconds; negative when it did not run.
  double Seconds(int key) const { return key >= 0 && size_t(key) < seconds_.size() ? seconds_[size_t(key)] : -1; }

  // Prints the case's figure under ours, "  A+ T ms   kalo/A+ R  note", with T the time per item
  // when per counts items (unit "ns") or the whole time; nothing when A+ was not run.
  void Print(int key, double kalo, double per = 1, const char* unit = "ms", const char* note = "") const {
    if (seconds_.empty()) return;
    double t = Seconds(key);
    double scale = strcmp(unit, "ns") == 0 ? 1e9 : 1e3;
    if (t < 0) printf("    A+  failed\n");
    else printf("    A+ %9.2f %s   kalo/A+ %6.2f  %s\n", t * scale / per, unit, kalo / t, note);
  }

 private:
  static constexpr const char* kMarker = "7340001";
  struct Entry {
    std::string setup, expr;
    int reps;
  };
  std::vector<Entry> cases_;
  std::vector<double> seconds_;
};

}  // namespace kbench
