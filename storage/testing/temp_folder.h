// A real temporary folder for storage tests, removed with everything in it afterwards.
#pragma once

#include <string>

namespace qz::testing {

class TTempFolder {
 public:
  TTempFolder();
  ~TTempFolder();
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  const std::string& Path() const noexcept { return fPath; }
  std::string operator/(const std::string& name) const { return fPath + "/" + name; }
  // Writes a file (creating its folders); reads one ("" when missing).
  void Write(const std::string& name, const std::string& content) const;
  std::string Read(const std::string& name) const;
  void MakeDir(const std::string& name) const;
  bool Exists(const std::string& name) const;

 private:
  std::string fPath;
};

}  // namespace qz::testing
