/*
 * Keeps a process-wide table of file masks, each tied to a pointer to its caption, and cuts the
 * extension out of a mask text. RegisterStandardFileMasks walks a static table once and sends
 * every row through RegisterFileMask, which takes a lock and adds to the list that FileMasks
 * creates on first use. The list is a map ordered by LessText, so that comparison decides both the
 * sort order and what counts as a duplicate.
 */
#include "storage/file_mask.h"

#include <mutex>

#include "core/errors/except_utils.h"

namespace qz {

// Folds only a to z to upper case, so "*.txt" and "*.TXT" are equivalent keys and the map treats
// them as one. Comparing as unsigned char places bytes of 128 and up after all ASCII. When one
// text is a prefix of the other the shorter comes first: "*.xls" before "*.xlsx".
bool TQZFileMaskList::LessText::operator()(const std::string& a,
                                           const std::string& b) const noexcept {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

// The whole text is the key, so "*.txt" and "*.txt; *.csv" are separate entries. Only the
// caption's address is kept, so the string must outlive the list.
void TQZFileMaskList::Add(std::string_view mask, const std::string* caption) {
  std::string key(mask);
  if (fItems.count(key)) CreateError("String list does not allow duplicates")->Raise();
  auto item = std::make_unique<TQZFileMaskItem>();
  item->Mask = key;
  item->Caption = caption;
  fItems.emplace(std::move(key), std::move(item));
}

const TQZFileMaskItem* TQZFileMaskList::Find(std::string_view mask) const {
  auto it = fItems.find(std::string(mask));
  return it == fItems.end() ? nullptr : it->second.get();
}

namespace {
std::mutex gMasksLock;
}

TQZFileMaskList& FileMasks() {
  static TQZFileMaskList list;
  return list;
}

void RegisterFileMask(std::string_view mask, const std::string* caption) {
  std::lock_guard guard(gMasksLock);
  FileMasks().Add(mask, caption);
}

// Takes the text after the first dot up to a space, a semicolon or the end. For "*.htm; *.html"
// start is 2 and end is 5, giving "htm"; "*." has nothing after its dot and gives an empty string.
std::string MaskToExtension(std::string_view mask) {
  size_t start;  // 0-based index of the extension's first character
  if (mask.size() >= 2 && mask[1] == '.' && mask[0] != '.') {
    start = 2;
  } else {
    size_t dot = mask.find('.');
    if (dot == std::string_view::npos) return {};
    start = dot + 1;
  }
  if (start >= mask.size()) return {};
  size_t end = mask.find_first_of(" ;", start);
  if (end == std::string_view::npos) end = mask.size();
  return std::string(mask.substr(start, end - start));
}

namespace {
// The captions (translatable texts of the module).
struct TMaskCaption {
  const char* Mask;
  std::string Caption;
};
TMaskCaption gStandardMasks[] = {
    {"*.*", "All files"},
    {"*.txt", "Text files"},
    {"*.csv", "Text files"},
    {"*.tsv", "Text files"},
    {"*.tab", "Text files"},
    {"*.xml", "XML files"},
    {"*.chm", "Help file"},
    {"*.sys", "Configuration files"},
    {"*.log", "Registration log files"},
    {"*.dbf", "dBase files"},
    {"*.gdb", "InterBase database"},
    {"*.fdb", "Firebird database"},
    {"*.mdb", "MS Access database"},
    {"*.xls", "MS Excel files"},
    {"*.doc", "MS Word documents"},
    {"*.rtf", "Files in RTF format"},
    {"*.htm; *.html", "Webpages"},
    {"*.mht", "Web archive, one file"},
    {"*.sqb", "Query designer files"},
    {"*.sql", "SQL files"},
    {"*.sel", "Request files"},
    {"*.pdf", "PDF documents"},
    {"*.ods", "OpenDocument spreadsheet"},
    {"*.json", "Text file for data exchange"},
    {"*.p12", "PKCS #12 files"},
    {"*.js", "JavaScript files"},
    {"*.py", "Python files"},
    {"*.accdb", "MS Access 2007 Database"},
    {"*.xlsx", "Excel 2007 workbook"},
    {"*.xlsb", "Excel 2007 binary workbook"},
    {"*.xlsm", "Excel 2007 binary macro-enabled workbook"},
    {"*.xlsx; *.xlsm; *.xls", "Excel files"},
    {"*.xlsx; *.xlsm; *.xlsb; *.xls", "Excel files"},
    {"*.db; *.sdb; *.sqlite; *.db3; *.s3db; *.sqlite3; *.sl3", "SQLite database"},
    {"*.tde", "Tableau Extracts"},
    {"*.hyper", "Tableau Hyper Extracts"},
    {"*.hyper; *.tde", "Tableau Data Extracts"},
    {"*.gdb; *.fdb", "IB\\FB database"},
    {"*.txt; *.csv", "Text files"},
    {"*.txt; *.csv; *.tsv; *.tab", "Text files"},
    {"*.xsl; *.xslt", "XML transformation file"},
    {"*.xsd", "XML schema files"},
    {"*.wsdl", "Web service description files"},
    {"*.bmp", "Bitmaps"},
    {"*.gif", "GIF format"},
    {"*.jpg", "JPEG format"},
    {"*.wmf", "Metafile"},
    {"*.emf", "Extended metafile"},
    {"*.ico", "Icon"},
    {"*.shp", "Shape format"},
    {"*.tvd", "Tavrelo file"},
    {"*.oxd", "OXD file"},
    {"*.tvd; *.oxd", "Tavrelo files"},
    {"*.pem; *.cer; *.crt; *.cert", "Certificate"},
    {"*.pem; *.key", "Private key"},
};
}  // namespace

void RegisterStandardFileMasks() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The loop variable must stay a reference: the list keeps &m.Caption, which has to point into
    // the static table and not into a temporary copy.
    for (const TMaskCaption& m : gStandardMasks) RegisterFileMask(m.Mask, &m.Caption);
  });
}

}  // namespace qz
