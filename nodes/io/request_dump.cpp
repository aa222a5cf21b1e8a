/*
 * Writes HTTP requests to a storage as text files and builds responses from stub files held in
 * one. SaveRequestDump joins request lines and body into one text, masking credentials on the way
 * unless told otherwise, and stores it as a new file. LoadResponseStub splits a stub into header
 * lines and raw body, and settles the content type from its header, then from the file name
 * through MimeTypeByFileName, then from a fixed default. No state is kept between calls.
 */
#include "nodes/io/request_dump.h"

#include <algorithm>

#include "core/platform/sysutils.h"
#include "core/text/strutils.h"
#include "nodes/io/text_stream.h"
#include "storage/file_storage_common.h"
#include "xml/uri.h"

namespace qz {

namespace {

constexpr int32_t kStubReaderBufferSize = 3840;

// The text reader of a stub file that tells where in the file the text not yet read starts.
class TQZTextPosStreamReader : public TQZTextIStreamReader {
 public:
  using TQZTextIStreamReader::TQZTextIStreamReader;
  // The offset of the first byte not yet handed out as text (0 before anything was read).
  int64_t Position() const noexcept { return BytesConsumed(); }
};

struct TMime {
  std::string_view Ext, Type;
};
constexpr TMime kMimeTypes[] = {
    {"js", "application/javascript"},
    {"ts", "application/javascript"},
    {"bmp", "image/bmp"},
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpg", "image/jpeg"},
    {"jpeg", "image/jpeg"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"ttf", "application/x-font-ttf"},
    {"xml", "application/xml"},
    {"json", "application/json"},
    {"woff", "application/font-woff"},
    {"woff2", "application/font-woff2"},
};

// The name comes without its colon. The size test keeps the index in range, and requiring the
// colon right after the name stops "Cookie" from matching "Cookie2: a".
bool HeaderNamed(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         SameText(line.substr(0, name.size()), name);
}

// Without the unsigned cast, bytes from 128 up would be negative where char is signed and UTF-8
// text at the ends would be cut off.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

std::string HtmlEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void WriteAll(IQZStream& s, std::string_view text) {
  if (text.empty()) return;
  s.WriteBuffer(
      std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

}  // namespace

std::string MimeTypeByFileName(std::string_view fileName) {
  // The last dot counts: "app.min.js" gives "js". A name ending in a dot gives an empty extension,
  // which matches no entry.
  const size_t dot = fileName.rfind('.');
  if (dot == std::string_view::npos) return {};
  const std::string_view ext = fileName.substr(dot + 1);
  for (const TMime& m : kMimeTypes)
    if (SameText(ext, m.Ext)) return std::string(m.Type);
  return {};
}

std::u16string MimeTypeByFileName(std::u16string_view fileName) {
  std::string narrow;
  // Each unit outside ASCII becomes '?', which occurs in no listed extension, so such an extension
  // finds no type.
  for (char16_t c : fileName) narrow += c < 128 ? static_cast<char>(c) : '?';
  const std::string type = MimeTypeByFileName(std::string_view(narrow));
  return std::u16string(type.begin(), type.end());
}

void SaveRequestDump(IQZFileStorage* storage, const std::vector<std::string>& lines,
                     std::string_view body, bool showCredentials) {
  if (!storage || !storage->get_Connected()) return;
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    const size_t first = line.find(' '), last = line.rfind(' ');
    // For "GET /a?x=1 HTTP/1.1" first is 3 and last is 10, so the 6 characters between them go
    // through ShownURI. The outer spaces are taken, so a target that itself holds spaces is passed
    // whole.
    if (!showCredentials && i == 0 && first != std::string::npos && last > first)
      // The request line: method, target (its query's values masked), version.
      text += line.substr(0, first + 1) + ShownURI(line.substr(first + 1, last - first - 1)) +
              line.substr(last);
    else if (!showCredentials &&
             (HeaderNamed(line, "Authorization") || HeaderNamed(line, "Proxy-Authorization") ||
              HeaderNamed(line, "Cookie")))
      text += line.substr(0, line.find(':') + 1) + " ********";
    else
      text += line;
    text += "\r\n";
  }
  // An empty last line has already produced the blank line that separates head and body; otherwise
  // it is added here.
  if (lines.empty() || !lines.back().empty()) text += "\r\n";
  text += body;
  Ref<IQZStream> file = CreateUniqueTimeStampedFile(storage, "Request", ".txt");
  WriteAll(*file, text);
}

TQZStubResponse LoadResponseStub(IQZFileStorage* storage, std::string_view fileName) {
  TQZStubResponse r;
  if (!storage || !storage->FileExists(fileName)) {
    r.ContentType = "text/html";
    r.Body =
        "<html><head><meta http-equiv=\"content-type\" content=\"text/html; "
        "charset=UTF-8\"/></head><body><h1>" +
        HtmlEscape(fileName) + "</h1><h2>not found</h2></body></html>";
    return r;
  }
  Ref<IQZStream> s = storage->OpenFile(fileName, fomOpenRead, sfmShareDenyWrite);
  // The header lines as text of the default code page (a byte-order mark passed over); the
  // body, from the first empty line on, as the bytes the file holds.
  std::string type, line;
  // Stays -1 when no empty line is found; the whole file is then the body, though a Content-Type
  // line in it still sets the type.
  int64_t bodyStart = -1;
  {
    TQZTextPosStreamReader reader(s, 0, false, kStubReaderBufferSize, false);
    while (!reader.Eof()) {
      reader.ReadLine(line);
      if (line.empty()) {
        // With CRLF line ends and no byte-order mark, "Content-Type: text/css", an empty line and
        // the body give 22 + 2 + 2 = 26.
        bodyStart = reader.Position();
        break;
      }
      // 13 is the length of "Content-Type:". A later such line replaces an earlier one.
      if (line.size() >= 13 && SameText(std::string_view(line).substr(0, 13), "Content-Type:"))
        type = std::string(Trim(std::string_view(line).substr(13)));
    }
  }
  const int64_t from = std::max<int64_t>(bodyStart, 0);
  // The reader fetches blocks ahead of the lines it returns, so the stream's own position can't be
  // relied on as the body's start.
  s->Seek(from, ssoBegin);
  std::string data(static_cast<size_t>(std::max<int64_t>(s->get_Size() - from, 0)), '\0');
  if (!data.empty())
    s->ReadBuffer(std::span<uint8_t>(reinterpret_cast<uint8_t*>(data.data()), data.size()));
  r.Found = true;
  r.Body = std::move(data);
  if (type.empty()) type = MimeTypeByFileName(fileName);
  r.ContentType = type.empty() ? "application/octet-stream" : type;
  return r;
}

}  // namespace qz
