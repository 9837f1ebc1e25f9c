// Profiles of AplGetProfile and AplSetProfile. The 5-item forms use INI files: "[section]" lines
// and "key=value" lines, names compared without regard to case, as the common private-profile
// functions read and write them. A file is rewritten whole through a new file renamed over it,
// so a failed write leaves the old file. The 7-item forms use the user's registry, a folder per
// key and a file per binary value (written the same way), so a value is never seen half written.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kalo/namefile.h"
#include "plat_files.h"
#include "plat_paths.h"
#include "proc145.h"

namespace p145 {
namespace {

// The size test comes first because the three-iterator std::equal reads as many bytes of b as a
// has. The casts keep bytes above 127 from reaching tolower as negative values, which it does not
// accept.
bool sameName(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return tolower(static_cast<unsigned char>(x)) == tolower(static_cast<unsigned char>(y));
         });
}

// Blanks inside the text stay. A text of nothing but blanks gives an empty string, so callers need
// one emptiness test for both blank and empty lines.
std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
  return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

// A last line without a newline still counts, while a final newline adds no empty line:
// "a\r\n\r\nb" gives "a", "" and "b".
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
  // Text after the first ']' is ignored, so "[ Fonts ] x" opens "Fonts". "[]" is accepted and
  // opens a section with an empty name.
  size_t e = t.find(']');
  if (e == std::string::npos) return false;
  *name = trimmed(t.substr(1, e - 1));
  return true;
}

// The key and value of a line, or false (comments and blank lines).
bool keyLine(const std::string& line, std::string* key, std::string* value) {
  std::string t = trimmed(line);
  if (t.empty() || t[0] == ';') return false;
  // The first '=' parts key from value, so "a=b=c" gives the key "a" and the value "b=c".
  size_t eq = t.find('=');
  if (eq == std::string::npos) return false;
  *key = trimmed(t.substr(0, eq));
  *value = trimmed(t.substr(eq + 1));
  // One matching pair of quotes is dropped after trimming, which lets a value keep its outer
  // blanks: k = " x " gives a blank, x and a blank. The size test leaves a lone quote character as
  // it is.
  if (value->size() >= 2 && (value->front() == '"' || value->front() == '\'') && value->back() == value->front())
    *value = value->substr(1, value->size() - 2);
  return true;
}

// The file a name stands for: one found as given, beside the program, in the current folder or
// on the PATH; else beside the program, where a first write puts it.
std::string profilePath(const std::string& name) {
  auto exists = [](const std::string& p) { return access(p.c_str(), F_OK) == 0; };
  // A name with a slash is not searched for; a relative one is taken from the current folder.
  if (name.find('/') != std::string::npos) return name;
  char exe[4096];
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  // readlink writes no terminating zero, so the length must come from n. When the link cannot be
  // read, home stays empty; the search then skips it and the fallback is the current folder.
  std::string home = n > 0 ? std::string(exe, size_t(n)) : std::string();
  home = home.substr(0, home.find_last_of('/') == std::string::npos ? 0 : home.find_last_of('/'));
  // The order matters: the first folder that holds the name wins, so a file beside the program
  // hides one of the same name on the PATH.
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

// A file that cannot be opened reads as empty text, so a lookup finds no names and a first write
// starts from nothing.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The new file lies in the same folder as the old one, so the rename stays within one file system
// and swaps the file in a single step. The flush is tested, and the inner block closes the stream,
// before the rename; otherwise a file cut short by a full disk could take the old one's place.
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

// Names come in file order, each with the spelling of its first appearance. A section whose header
// stands twice yields the keys of both blocks, and key lines before the first header belong to no
// section.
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

// The first matching key wins, also when the section's header is repeated further down. On false,
// *value is left untouched, which lets the caller put its fallback in place.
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

// One pass copies the lines to out and changes those of the wanted section. Here in means the
// current line belongs to it, seen that its header was met at least once, and done that the new
// line has been placed, so it is written once even if key or section is repeated. A null key
// deletes the section whatever value is.
std::string IniWritten(const std::string& text, const std::string& section, const std::string* key,
                       const std::string* value) {
  std::vector<std::string> lines = linesOf(text), out;
  bool in = false, seen = false, done = false;
  auto add = [&] {
    if (key && value && !done) {
      // After the section's last key line, before blank lines that part it from the next.
      size_t at = out.size();
      while (at > 0 && trimmed(out[at - 1]).empty()) --at;
      // Writing y=2 to section A of "[A]", "x=1", "", "[B]" puts it right after "x=1" and keeps
      // the blank line before "[B]". In a section without keys the search stops at the header, so
      // the line follows that.
      out.insert(out.begin() + long(at), *key + "=" + *value);
      done = true;
    }
  };
  for (const auto& line : lines) {
    std::string name, k, v;
    if (sectionLine(line, &name)) {
      // This must run before in changes and before the new header is copied, while out still ends
      // with the lines of the section being left.
      if (in) add();
      in = sameName(name, section);
      seen = seen || in;
      if (in && !key) continue;  // the section goes, with its lines
    } else if (in) {
      if (!key) continue;
      // The first match is replaced where it stands, with the file's spelling of the key; further
      // matches are dropped. Without a value all matches go, which is the delete form.
      if (keyLine(line, &k, &v) && sameName(k, *key)) {
        if (value && !done) out.push_back(k + "=" + *value), done = true;
        continue;
      }
    }
    out.push_back(line);
  }
  // The wanted section may be the last in the file, with no later header to trigger the insertion.
  if (in) add();
  // A missing section is made for a write, not for a delete, and is parted from earlier text by
  // one blank line.
  if (!seen && key && value) {
    if (!out.empty() && !trimmed(out.back()).empty()) out.emplace_back();
    out.push_back("[" + section + "]");
    out.push_back(*key + "=" + *value);
  }
  std::string result;
  // Each line goes out with a plain newline, so a file with carriage returns loses them when it is
  // rewritten.
  for (const auto& l : out) result += l + "\n";
  return result;
}

// Items 1 to 4 are file, section, key and fallback. An empty section asks for the section names,
// an empty key for the section's key names. The reply is the request with its last item replaced
// by the answer; after a failed conversion the result stays empty and rc tells why.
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
      // The heads point into the values held by parts, so parts has to live until the nested value
      // is built.
      for (const auto& p : parts) heads.push_back(p.head());
      Cdr proto = NewStringCdr("");
      value = NewNestedCdr(heads, proto.head());
    }
  }
  c.result = NewNestedCdr({c.item(0), c.item(1), c.item(2), c.item(3), value.head()});
  return 0;
}

// An empty key item deletes the section and an empty value item deletes the key. No result is set,
// so the reply echoes the request.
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
  // Unchanged text is not written, so deleting a key that is not there succeeds and creates no
  // file.
  if (next != text && !replaceFile(path, next)) c.rc = kRcResource;
  return 0;
}

// ---- The registry ---------------------------------------------------------------------------
namespace {

constexpr size_t kRegNameMax = 260;
constexpr size_t kRegValueMax = 1 << 24;

// HKEY_CURRENT_USER of this user; empty when there is no configuration folder.
std::string registryRoot() {
  // An empty root is passed on by keyFolder as an empty folder, which keyNames and the delete path
  // test for.
  std::string base = plat::config_dir();
  return base.empty() ? base : base + "/registry/HKEY_CURRENT_USER";
}

// One key or value name as a file name through the shared codec, a leading '.' or '=' escaped
// too, so that no name is "." or ".." or looks like a value file.
std::string encodeName(const std::string& name) {
  std::u16string units(name.size(), u'\0');
  // The cast keeps bytes above 127 from becoming negative indexes into the table.
  for (size_t i = 0; i < name.size(); ++i) units[i] = char16_t(AnsiToUnicodeTable[uint8_t(name[i])]);
  return kalo::NameToFileName(units, u".=");
}

std::string decodeName(const char* file) {
  static const auto* back = [] {
    auto* t = new std::vector<int>(0x10000, -1);  // the first byte for each character wins
    // Counting down makes the lowest byte the last one stored, so it wins where several bytes
    // share a character. The table is built on the first call and kept for the life of the
    // process.
    for (int b = 255; b >= 0; --b) (*t)[AnsiToUnicodeTable[b]] = b;
    return t;
  }();
  std::string out;
  for (char16_t u : kalo::FileNameToName(file)) {
    int b = (*back)[u];
    out += b < 0 ? '?' : char(b);
  }
  return out;
}

// The folder of a key path (parts split further at backslashes, as registry keys nest).
std::string keyFolder(const std::vector<std::string>& parts) {
  // The parts "Software" and "A\B" lead to the folders Software, A and B, one inside the other.
  // Empty pieces are dropped, so doubled or leading backslashes change nothing.
  std::string dir = registryRoot();
  if (dir.empty()) return dir;
  for (const auto& part : parts) {
    std::istringstream in(part);
    for (std::string c; std::getline(in, c, '\\');)
      if (!c.empty()) dir += "/" + encodeName(c);
  }
  return dir;
}

// The '=' in front marks a value. As encodeName escapes a leading '=', a key and a value of the
// same name can lie in one folder without clashing.
std::string valueFile(const std::string& dir, const std::string& name) { return dir + "/=" + encodeName(name); }

// The key's text as the user reads it: "Software\company\...".
std::string keyText(const std::vector<std::string>& parts) {
  std::string t;
  for (const auto& p : parts) t += (t.empty() ? "" : "\\") + p;
  return t;
}

bool readValueFile(const std::string& path, std::string* out) {
  return plat::read_whole_file(path, kRegValueMax, true, *out);
}

// The temporary name starts with a dot, which keyNames skips and encodeName escapes, so it is
// never listed and cannot match a key's folder. The process id keeps two processes from sharing
// one.
bool writeValueFile(const std::string& dir, const std::string& name, const std::string& bytes) {
  return plat::make_dirs(dir) && plat::replace_file(dir + "/.new-" + std::to_string(getpid()), valueFile(dir, name),
                                                    bytes.data(), bytes.size());
}

// Removes a key with everything below it; 0, or the errno of the first failure.
int removeKey(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (!d) return errno;
  // The names are gathered and the folder closed before anything is deleted, because removing
  // entries during readdir can upset the listing, and the recursion would hold one open folder per
  // level.
  std::vector<std::string> names;
  while (dirent* e = readdir(d))
    if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
  closedir(d);
  for (const auto& n : names) {
    std::string p = dir;
    p.append("/").append(n);
    struct stat st;
    // lstat does not follow links, so a symbolic link is itself unlinked and its target left
    // alone. An entry that has vanished meanwhile is no failure.
    if (lstat(p.c_str(), &st) != 0) continue;
    int rc = S_ISDIR(st.st_mode) ? removeKey(p) : (unlink(p.c_str()) == 0 ? 0 : errno);
    if (rc != 0 && rc != ENOENT) return rc;
  }
  return rmdir(dir.c_str()) == 0 ? 0 : errno;
}

// The subkey and value names of a key in name order, or false when it cannot be opened.
bool keyNames(const std::string& dir, std::vector<std::string>* keys, std::vector<std::string>* values) {
  DIR* d = dir.empty() ? nullptr : opendir(dir.c_str());
  if (!d) return false;
  while (dirent* e = readdir(d)) {
    struct stat st;
    // The dot test drops "." and ".." as well as the temporary files of writeValueFile.
    if (e->d_name[0] == '.' || lstat((dir + "/" + e->d_name).c_str(), &st) != 0) continue;
    std::string name = decodeName(e->d_name[0] == '=' ? e->d_name + 1 : e->d_name);
    if (name.size() > kRegNameMax) continue;
    // Prefix and file type must agree: a plain file without '=' or a folder with it is in neither
    // list.
    if (e->d_name[0] == '=' && S_ISREG(st.st_mode)) values->push_back(name);
    else if (e->d_name[0] != '=' && S_ISDIR(st.st_mode)) keys->push_back(name);
  }
  closedir(d);
  auto byName = [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
      return tolower(static_cast<unsigned char>(x)) < tolower(static_cast<unsigned char>(y));
    });
  };
  std::sort(keys->begin(), keys->end(), byName);
  std::sort(values->begin(), values->end(), byName);
  return true;
}

Cdr namesCdr(const std::vector<std::string>& names) {
  std::vector<Cdr> parts;
  std::vector<const CdrHeader*> heads;
  parts.reserve(names.size());
  heads.reserve(names.size());
  for (const auto& n : names) parts.push_back(NewStringCdr(n));
  for (const auto& p : parts) heads.push_back(p.head());
  Cdr proto = NewStringCdr("");
  return NewNestedCdr(heads, proto.head());
}

// Items 1 to 5 are a key path below Software, ending in a value name. The first empty one from
// item 2 on ends the path and asks for a listing instead: with "A", "B" and an empty item 3, the
// subkeys and values of Software\A\B are listed.
int32_t ReadRegistryProfile(ApiCall& c) {
  std::vector<std::string> parts{"Software"};
  bool listing = false;
  for (uint32_t i = 1; i <= 5; ++i) {
    if (i > 1 && c.item(i)->count == 0) {
      listing = true;
      break;
    }
    std::string part;
    if ((c.rc = CdrToString(c.item(i), &part)) != kOk) return 0;
    parts.push_back(part);
  }
  Cdr value;
  if (listing) {
    std::vector<std::string> keys, values;
    // A key that cannot be opened leaves the result empty with rc still kOk, so the program gets
    // its request back.
    if (!keyNames(keyFolder(parts), &keys, &values)) return 0;
    if (keys.empty() && values.empty()) {
      value = NewStringCdr("");
    } else {
      Cdr k = namesCdr(keys), v = namesCdr(values);
      value = NewNestedCdr({k.head(), v.head()});
    }
  } else {
    const CdrHeader* placeholder = c.item(6);
    // Item 6 must be a character scalar or vector. It acts as the default: when the value cannot
    // be read, the echoed request returns it in the place where the value would stand.
    if (!IsCharItem(placeholder) || placeholder->rank > 1) {
      c.rc = kRcValue;
      return 0;
    }
    std::string name = parts.back(), bytes;
    parts.pop_back();
    if (!readValueFile(valueFile(keyFolder(parts), name), &bytes)) return 0;
    value = NewStringCdr(bytes);
  }
  c.result = NewNestedCdr({c.item(0), c.item(1), c.item(2), c.item(3), c.item(4), c.item(5), value.head()});
  return 0;
}

std::u16string wide(const std::string& s) {
  std::u16string w;
  for (char ch : s) w += char16_t(AnsiToUnicodeTable[uint8_t(ch)]);
  return w;
}

// Item 6 is the value to store and items 1 to 5 name it as in ReadRegistryProfile. The first empty
// item from 2 on turns the write into a delete: an empty item 4 removes the key named by items 1
// to 3 with everything below it, an empty item 6 removes the one value.
int32_t WriteRegistryProfile(ApiCall& c) {
  std::vector<std::string> parts{"Software"};
  uint32_t empty = 0;  // the item that chooses the delete form
  std::string value;
  for (uint32_t i = 1; i <= 6; ++i) {
    if (i > 1 && CdrIsEmpty(c.item(i))) {
      empty = i;
      break;
    }
    std::string part;
    if ((c.rc = CdrToString(c.item(i), &part)) != kOk) return 0;
    if (i == 6) value = part;
    else parts.push_back(part);
  }
  if (empty == 0) {
    std::string name = parts.back();
    parts.pop_back();
    if (!writeValueFile(keyFolder(parts), name, value)) c.rc = kRcResource;
    return 0;
  }
  bool oneValue = empty == 6;
  std::string name = oneValue ? parts.back() : std::string();
  if (oneValue) parts.pop_back();
  std::string text =
      "Are you sure you want to delete the following registry information?\t\n\n\tMy Computer\\HKEY_CURRENT_USER\\" +
      keyText(parts) + (oneValue ? "\\" + name : std::string()) +
      "\t\n\nThis action is irreversible.  Do not press Yes unless you are sure.\t";
  std::u16string title = u"KALO Auxiliary Processor 145 Warning", body = wide(text);
  // Any answer but Yes ends the request with nothing deleted and rc still kOk, so the program
  // cannot tell a refusal from a deletion by the return code.
  if (MessageBoxW(HWND{}, reinterpret_cast<LPCWSTR>(body.c_str()), reinterpret_cast<LPCWSTR>(title.c_str()),
                  MB_YESNO | MB_ICONWARNING) != IDYES)
    return 0;
  std::string dir = keyFolder(parts);
  int rc = dir.empty() ? ENOENT : oneValue ? (unlink(valueFile(dir, name).c_str()) == 0 ? 0 : errno) : removeKey(dir);
  // What is already gone counts as deleted, so these error codes, and a missing configuration
  // folder set to ENOENT above, are no failure.
  if (rc != 0 && rc != ENOENT && rc != ENOTDIR) {
    aplprintf("SHDeleteKey failed.  DeleteRc: %li", long(rc));
    c.rc = kRcResource;
  }
  return 0;
}

}  // namespace

// The item count, with item 0 included, picks the store: 5 for an INI file, 7 for the registry.
// The readers index their items without checking the count again, so they rely on this test.
int32_t AplGetProfile(ApiCall& c) {
  if (c.items() == 5) return ReadIniProfile(c);
  if (c.items() == 7) return ReadRegistryProfile(c);
  c.rc = kRcCount;
  return 0;
}

int32_t AplSetProfile(ApiCall& c) {
  if (c.items() == 5) return WriteIniProfile(c);
  if (c.items() == 7) return WriteRegistryProfile(c);
  c.rc = kRcCount;
  return 0;
}

}  // namespace p145
