// The program's registry of file masks ("*.txt; *.csv") with the caption of the file kind
// each stands for, and the extension a mask stands for.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace qz {

struct TQZFileMaskItem {
  std::string Mask;
  // The caption variable: a translated caption is seen when it is read.
  const std::string* Caption = nullptr;
};

// Sorted by mask text without regard to ASCII case; a text already there is refused.
class TQZFileMaskList {
 public:
  // Raises "String list does not allow duplicates" when the mask (ASCII case ignored) is registered
  // already.
  void Add(std::string_view mask, const std::string* caption);
  const TQZFileMaskItem* Find(std::string_view mask) const;
  int32_t Count() const noexcept { return static_cast<int32_t>(fItems.size()); }

 private:
  struct LessText {
    bool operator()(const std::string& a, const std::string& b) const noexcept;
  };
  std::map<std::string, std::unique_ptr<TQZFileMaskItem>, LessText> fItems;
};

// The global registry (filled by RegisterStandardFileMasks).
TQZFileMaskList& FileMasks();
void RegisterFileMask(std::string_view mask, const std::string* caption);
// The extension a mask stands for: "*.txt" gives txt, "*.htm; *.html" htm, "*.*" *,
// name.tar.gz tar.gz, a mask without a dot "".
std::string MaskToExtension(std::string_view mask);
// Module start: the standard masks and captions.
void RegisterStandardFileMasks();

}  // namespace qz
