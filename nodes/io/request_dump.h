// Two debugging aids of the HTTP client nodes. The request dump writes each request just
// before it is sent into a new text file of a folder; the response stub answers a request from
// a file of the node's storage instead of the network. And the MIME type of a file name by its
// extension, which the stub falls back on.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "storage/file_storage_intf.h"

namespace qz {

// The type of the extension after the last "." (ASCII case ignored): js/ts, bmp, css, gif,
// htm/html, ico, jpg/jpeg, png, svg, txt, ttf, xml, json, woff, woff2; "" for any other.
std::string MimeTypeByFileName(std::string_view fileName);
std::u16string MimeTypeByFileName(std::u16string_view fileName);

// Writes the request lines (request line first, then the headers) each followed by CR LF, a
// blank line when the last line is not empty, then the body, into a new file
// "Request<yyyy-mm-dd_hh-nn-ss.zzz>_<n>.txt" of storage (nothing when it is not connected).
// The values of Authorization, Proxy-Authorization and Cookie lines are written as
// "********", and the request line's target as ShownURI (xml/uri.h) gives it (its query's
// values masked), unless showCredentials is set.
void SaveRequestDump(IQZFileStorage* storage, const std::vector<std::string>& lines,
                     std::string_view body, bool showCredentials = false);

struct TQZStubResponse {
  bool Found = false;
  std::string ContentType;
  std::string Body;
};

// The stub file fileName of storage: optional header lines (only "Content-Type:" counts), a
// blank line, then the body bytes; a file without a blank line is all body. The type is the
// file's, else MimeTypeByFileName, else "application/octet-stream". A missing file answers
// Found false, "text/html" and a page naming the file (HTML-escaped).
TQZStubResponse LoadResponseStub(IQZFileStorage* storage, std::string_view fileName);

}  // namespace qz
