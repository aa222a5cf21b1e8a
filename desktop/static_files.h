// The web client's files, served from a ZIP archive linked into the program (content.zip).
//
// A request path becomes an entry name: cut at the first "#", then at the first "?", then
// percent-decoded ("%%" is "%", "%hh" in either case the byte hh, "+" a blank); a "%" without
// two hexadecimal digits after it, or one that decodes to the byte 0, makes the whole name
// empty. The leading "/" is dropped. An empty name is not found (the bare origin has no
// default document), and so is any name the archive does not hold. The MIME type comes
// from the extension (MimeTypeByFileName), "application/octet-stream" when it has none.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qz {
class TQZZipArchive;
}

namespace qz::desktop {

// The entry name of a request path ("/qz%2Fjs%2Frpc.js?x=1" -> "qz/js/rpc.js"); "" when the
// path cannot be decoded.
std::string RequestPathToEntryName(std::string_view path);

struct TQZStaticFile {
  std::string MimeType;
  std::string Body;
};

// The archive, opened on the first request and kept; entries are inflated per request under
// one lock.
class TQZContentArchive {
 public:
  // bytes must stay valid for the archive's life (the linked-in archive does).
  TQZContentArchive(const uint8_t* bytes, size_t size);
  ~TQZContentArchive();
  TQZContentArchive(const TQZContentArchive&) = delete;
  TQZContentArchive& operator=(const TQZContentArchive&) = delete;

  // False when the entry is missing (or the name is empty).
  bool Find(std::string_view entryName, TQZStaticFile& file);

 private:
  const uint8_t* fBytes;
  size_t fSize;
  std::mutex fLock;
  std::unique_ptr<TQZZipArchive> fArchive;  // opened on first use
  bool fLoaded = false;
};

// The archive linked into the program.
TQZContentArchive& EmbeddedContent();

}  // namespace qz::desktop
