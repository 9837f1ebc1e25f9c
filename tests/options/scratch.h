// A private scratch directory per test, and environment settings undone afterwards.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

// The constructor makes a fresh directory under the system's temporary one, write() puts files in
// it, creating parent directories as needed, and env() records a variable's earlier state before
// changing it. The destructor puts those states back and then deletes the directory with
// everything in it.
class Scratch {
 public:
  Scratch() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kalo-opt-XXXXXX").string();
    dir_ = mkdtemp(tmpl.data()) ? tmpl : std::string();
  }
  ~Scratch() {
    for (auto& [name, old] : saved_) old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }
  std::string write(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }
  // Sets (or with nullptr removes) a variable for the life of this object.
  void env(const std::string& name, const char* value) {
    // Only the first change of a name is recorded, so repeated calls still restore what stood
    // before; nullopt means it was unset.
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
  }

 private:
  std::string dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};
