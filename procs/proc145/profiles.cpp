// INI-file profiles of AplGetProfile and AplSetProfile (the 5-item forms): "[section]" lines and
// "key=value" lines, names compared without regard to case, as the common private-profile
// functions read and write them. A file is rewritten whole through a new file renamed over it,
// so a failed write leaves the old file.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "proc145.h"

namespace p145 {
namespace {

bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(l);
  }
  return lines;
}

// The section a line opens, or false.
bool sectionLine(const std::string& line, std::string* name) {
  std::string t = trimmed(line);
  if (t.size() < 2 || t.front() != '[') return false;
  size_t e = t.find(']');
  if (e == std::string::npos) return false;
  *name = trimmed(t.substr(1, e - 1));
  return true;
}

// The key and value of a line, or false (comments and blank lines).
bool keyLine(const std::string& line, std::string* key, std::string* value) {
  std::string t = trimmed(line);
  if (t.empty() || t[0] == ';') return false;
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trimmed(t.substr(0, eq));
  *value = trimmed(t.substr(eq + 1));
  if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front())
    *value = value->substr(1, value->size() - 2);
  return true;
}

// The file a name stands for: one found as given, beside the program, in the current folder or
// on the PATH; else beside the program, where a first write puts it.
std::string profilePath(const std::string& name) {
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  if (name.find('/') != std::string::npos) return name;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string home = n > 0 ? std::string(exe, size_t(n)) : std::string();
  home = home.substr(0, home.find_last_of('/') == std::string::npos ? 0 : home.find_last_of('/'));
  std::vector<std::string> places{home, "."};
  if (const char* path = getenv("PATH")) {
    std::istringstream in(path);
    for (std::string d; std::getline(in, d, ':');)
      if (!d.empty()) places.push_back(d);
  }
  for (const auto& d : places) {
    if (d.empty()) continue;
    std::string p = d;
    p.append("/").append(name);
    if (exists(p)) return p;
  }
  std::string p = home.empty() ? std::string(".") : home;
  return p.append("/").append(name);
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool replaceFile(const std::string& path, const std::string& text) {
  std::string temp = path + ".new";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) {
      std::remove(temp.c_str());
      return false;
    }
  }
  if (std::rename(temp.c_str(), path.c_str()) != 0) {
    std::remove(temp.c_str());
    return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> IniNames(const std::string& text, const std::string* section) {
  std::vector<std::string> names;
  bool in = false;
  for (const auto& line : linesOf(text)) {
    std::string name, key, value;
    if (sectionLine(line, &name)) {
      in = section && sameName(name, *section);
      if (!section && std::none_of(names.begin(), names.end(), [&](const std::string& s) { return sameName(s, name); }))
        names.push_back(name);
    } else if (section && in && keyLine(line, &key, &value)) {
      if (std::none_of(names.begin(), names.end(), [&](const std::string& s) { return sameName(s, key); }))
        names.push_back(key);
    }
  }
  return names;
}

bool IniValue(const std::string& text, const std::string& section, const std::string& key, std::string* value) {
  bool in = false;
  for (const auto& line : linesOf(text)) {
    std::string name, k, v;
    if (sectionLine(line, &name)) in = sameName(name, section);
    else if (in && keyLine(line, &k, &v) && sameName(k, key)) {
      *value = v;
      return true;
    }
  }
  return false;
}

std::string IniWritten(const std::string& text, const std::string& section, const std::string* key,
                       const std::string* value) {
  std::vector<std::string> lines = linesOf(text), out;
  bool in = false, seen = false, done = false;
  auto add = [&] {
    if (key && value && !done) {
      // After the section's last key line, before blank lines that part it from the next.
      size_t at = out.size();
      while (at > 0 && trimmed(out[at - 1]).empty()) --at;
      out.insert(out.begin() + long(at), *key + "=" + *value);
      done = true;
    }
  };
  for (const auto& line : lines) {
    std::string name, k, v;
    if (sectionLine(line, &name)) {
      if (in) add();
      in = sameName(name, section);
      seen = seen || in;
      if (in && !key) continue;  // the section goes, with its lines
    } else if (in) {
      if (!key) continue;
      if (keyLine(line, &k, &v) && sameName(k, *key)) {
        if (value && !done) out.push_back(k + "=" + *value), done = true;
        continue;
      }
    }
    out.push_back(line);
  }
  if (in) add();
  if (!seen && key && value) {
    if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
    out.push_back("[" + section + "]");
    out.push_back(*key + "=" + *value);
  }
  std::string result;
  for (const auto& l : out) result += l + "\n";
  return result;
}

int32_t ReadIniProfile(ApiCall& c) {
  std::string file, section, key, fallback;
  if ((c.rc = CdrToString(c.item(1), &file)) != kOk) return 0;
  bool hasSection = c.item(2)->count > 0, hasKey = false;
  if (hasSection) {
    if ((c.rc = CdrToString(c.item(2), &section)) != kOk) return 0;
    hasKey = c.item(3)->count > 0;
    if (hasKey && ((c.rc = CdrToString(c.item(3), &key)) != kOk || (c.rc = CdrToString(c.item(4), &fallback)) != kOk))
      return 0;
  }
  std::string text = fileText(profilePath(file));
  Cdr value;
  if (hasKey) {
    std::string v;
    value = NewStringCdr(IniValue(text, section, key, &v) ? v : fallback);
  } else {
    std::vector<std::string> names = IniNames(text, hasSection ? &section : nullptr);
    if (names.empty()) {
      value = NewStringCdr("");
    } else {
      std::vector<Cdr> parts;
      std::vector<const CdrHeader*> heads;
      parts.reserve(names.size());
      heads.reserve(names.size());
      for (const auto& n : names) parts.push_back(NewStringCdr(n));
      for (const auto& p : parts) heads.push_back(p.head());
      Cdr proto = NewStringCdr("");
      value = NewNestedCdr(heads, proto.head());
    }
  }
  c.result = NewNestedCdr({c.item(0), c.item(1), c.item(2), c.item(3), value.head()});
  return 0;
}

int32_t WriteIniProfile(ApiCall& c) {
  if (c.items() != 5) {
    c.rc = kRcCount;
    return 0;
  }
  std::string file, section, key, value;
  if ((c.rc = CdrToString(c.item(1), &file)) != kOk || (c.rc = CdrToString(c.item(2), &section)) != kOk) return 0;
  bool hasKey = !CdrIsEmpty(c.item(3)), hasValue = false;
  if (hasKey) {
    if ((c.rc = CdrToString(c.item(3), &key)) != kOk) return 0;
    hasValue = !CdrIsEmpty(c.item(4));
    if (hasValue && (c.rc = CdrToString(c.item(4), &value)) != kOk) return 0;
  }
  std::string path = profilePath(file);
  std::string text = fileText(path);
  std::string next = IniWritten(text, section, hasKey ? &key : nullptr, hasValue ? &value : nullptr);
  if (next != text && !replaceFile(path, next)) c.rc = kRcResource;
  return 0;
}

int32_t AplGetProfile(ApiCall& c) {
  if (c.items() == 5) return ReadIniProfile(c);
  c.rc = c.items() == 7 ? kRcUnknown : kRcCount;
  return 0;
}

int32_t AplSetProfile(ApiCall& c) {
  if (c.items() == 5) return WriteIniProfile(c);
  c.rc = c.items() == 7 ? kRcUnknown : kRcCount;
  return 0;
}

}  // namespace p145
