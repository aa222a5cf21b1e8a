/*
 * Turns a document's node chain into UTF-8 XML text and hands it to a stream in blocks.
 * WriteXMLDocument checks its arguments and starts a TWriter, whose Run walks the chain in
 * document order, compares each node with the one before to see which tags to close, and lets
 * WriteNode append the next piece. The text gathers in one buffer that Flush empties into the
 * stream. Attribute values and text go through AppendEscapedXMLValue; comments, instructions and
 * CDATA, where no escapes exist, go through AppendSanitized.
 */
#include "xml/xml_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/errors/except_utils.h"
#include "storage/intf_stream.h"
#include "xml/xml_encoding.h"

namespace qz {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD
constexpr size_t kFlushSize = 64 * 1024;

// Length of a well-formed UTF-8 sequence at value[i] whose character XML 1.0 allows (multi-byte
// only); 0 when the sequence is malformed or names U+FFFE / U+FFFF.
size_t ValidMultiByte(std::string_view value, size_t i) noexcept {
  uint32_t c = 0;
  size_t len = 0;
  // EF BF BE is well-formed UTF-8 for U+FFFE, so the two character tests are needed besides the
  // decoding.
  return DecodeUtf8Char(value, i, c, len) && c != 0xFFFE && c != 0xFFFF ? len : 0;
}

// Appends raw (unescaped) content with every character XML 1.0 forbids replaced by U+FFFD.
void AppendSanitized(std::string& out, std::string_view value) {
  const auto* s = reinterpret_cast<const unsigned char*>(value.data());
  // start marks the first byte not yet copied: clean bytes are only stepped over and go out in one
  // append when a bad byte or the end is met.
  size_t n = value.size(), start = 0, i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b >= 0x20 && b < 0x80) {
      ++i;
      continue;
    }
    if (b == 0x09 || b == 0x0A || b == 0x0D) {
      ++i;
      continue;
    }
    size_t len = b >= 0x80 ? ValidMultiByte(value, i) : 0;
    if (len) {
      i += len;
      continue;
    }
    out.append(value.data() + start, i - start);
    out.append(kReplacement);
    // Just one byte is skipped, so each rejected byte yields its own U+FFFD and reading resumes at
    // the next one, which may start a good character.
    start = ++i;
  }
  out.append(value.data() + start, n - start);
}

// Comment text that cannot end the comment: "--" becomes "- -", a final "-" gets a blank.
void AppendCommentText(std::string& out, std::string_view value) {
  std::string safe;
  safe.reserve(value.size() + 2);
  for (size_t i = 0; i < value.size(); ++i) {
    safe += value[i];
    // Looks ahead in the input, not in safe, so a run of any length is broken up: "a---" gives "a-
    // - - ".
    if (value[i] == '-' && (i + 1 == value.size() || value[i + 1] == '-')) safe += ' ';
  }
  AppendSanitized(out, safe);
}

// Processing-instruction data that cannot end the instruction: "?>" becomes "? >".
void AppendPIText(std::string& out, std::string_view value) {
  if (value.find("?>") == std::string_view::npos) return AppendSanitized(out, value);
  std::string safe;
  safe.reserve(value.size() + 4);
  for (size_t i = 0; i < value.size(); ++i) {
    safe += value[i];
    if (value[i] == '?' && i + 1 < value.size() && value[i + 1] == '>') safe += ' ';
  }
  AppendSanitized(out, safe);
}

// Holds references to the view and its store, so both must outlive it and stay unchanged during
// Run. fCount is never reset, so an instance serves a single Run.
class TWriter {
 public:
  TWriter(const TQZXMLDocumentView& doc, IQZStream* stream, TQZXMLSaveOptions options)
      : fStore(*doc.Store),
        fDoc(doc),
        fStream(stream),
        fOptions(options),
        fPretty(options.Contains(xsoPrettify)) {
    fBuffer.reserve(kFlushSize + 4096);
  }

  // Follows Next from node 0. A start tag stays open, without its ">", until the next node shows
  // whether an attribute, content or nothing follows. Returns the bytes handed to the stream,
  // hence the Flush before each return.
  int64_t Run(const TQZXMLSaveProgress& progress, bool* cancelled) {
    const auto& type = fStore.Type;
    const auto& parentOf = fStore.Parent;
    int64_t cur = 0, prev = -1, prevParent = -1;
    while (cur >= 0) {
      int64_t parent = parentOf[cur];
      if (prev >= 0) {
        // Siblings: the first other node after an attribute ends the parent's start tag; an
        // element followed directly by a sibling had no children and gets "/>".
        if (prevParent == parent) {
          if (type[prev] == ntAttribute && type[cur] != ntAttribute)
            CloseStartTag(parent);
          else if (type[prev] == ntElement)
            EmptyElementEnd();
        } else if (prev == parent) {
          if (type[prev] == ntElement && type[cur] != ntAttribute) CloseStartTag(prev);
          // fDepth is the level of the node about to be written: -1 for the document, 0 for its
          // children.
          ++fDepth;
        } else {
          // Climbing: the elements left behind are closed innermost first, with fDepth lowered
          // before each so that its end tag lines up. From d in r/a/b/c/d to a new child of r, d
          // closes at depth 4, then c, b and a at 3, 2 and 1, which leaves 1 for the new node.
          if (type[prev] == ntElement) CloseElement(prev);
          for (int64_t g = prevParent;;) {
            --fDepth;
            if (g < 0 || type[g] == ntDocument) break;
            CloseElement(g);
            g = parentOf[g];
            if (g < 0 || g == parent) break;
          }
        }
      }
      WriteNode(cur, prev);
      prev = cur;
      prevParent = parent;
      cur = fStore.Next[cur];
      // Asked after the node is written, so even an immediate cancel leaves the document node's
      // output in the stream; open elements stay unclosed.
      if (progress && !progress()) {
        if (cancelled) *cancelled = true;
        Flush();
        return fCount;
      }
      if (fBuffer.size() >= kFlushSize) Flush();
    }
    // No next node will close what is still open, so it is closed here from prev upwards; a text
    // or attribute at the start only lowers fDepth.
    for (int64_t g = prev; g >= 0 && type[g] != ntDocument; g = parentOf[g]) {
      if (type[g] == ntElement) CloseElement(g);
      --fDepth;
    }
    Flush();
    return fCount;
  }

 private:
  void Indent(int32_t depth) {
    if (fPretty && depth > 0) fBuffer.append(static_cast<size_t>(depth), '\t');
  }
  void NewLine() {
    if (fPretty) fBuffer.append("\r\n", 2);
  }
  void Flush() {
    if (fBuffer.empty()) return;
    fStream->WriteBuffer(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(fBuffer.data()), fBuffer.size()));
    fCount += static_cast<int64_t>(fBuffer.size());
    fBuffer.clear();
  }

  // Attributes precede other children, so an attribute as last child means there is no content.
  bool IsEmptyElement(int64_t n) const {
    int64_t last = fStore.LastChild[n];
    return last < 0 || fStore.Type[last] == ntAttribute;
  }
  // Simple content is a lone text child or nothing. Such an element gets no line breaks or tabs
  // inside, as they would become part of its text: <b>t</b> stays on one line, while two texts are
  // spread out.
  bool IsSimpleContent(int64_t n) const {
    if (n < 0 || fStore.Type[n] == ntDocument) return false;
    int64_t last = fStore.LastChild[n];
    if (last < 0) return true;
    if (fStore.Type[last] != ntText) return false;
    int64_t lastAttr = fStore.LastAttribute[n];
    int64_t firstContent = lastAttr < 0 ? fStore.FirstChild[n] : fStore.Next[lastAttr];
    return firstContent == last;
  }

  void CloseStartTag(int64_t element) {
    fBuffer += '>';
    if (!IsSimpleContent(element)) NewLine();
  }
  void EmptyElementEnd() {
    fBuffer.append("/>", 2);
    NewLine();
  }
  // Ends an element whose content is written: "/>" or its end tag at the current depth.
  void CloseElement(int64_t element) {
    if (IsEmptyElement(element)) return EmptyElementEnd();
    if (!IsSimpleContent(element)) Indent(fDepth);
    fBuffer.append("</", 2);
    fBuffer += *fStore.NameOf(element);
    fBuffer += '>';
    NewLine();
  }

  // True when b continues the CDATA text of a: AddCData splits a text at "]]>" into pieces
  // that end in "]]" and start with ">", siblings one after the other.
  bool ContinuesCData(int64_t a, int64_t b) const {
    // Negative ids are expected: WriteNode passes prev and Next as they are, and Next is negative
    // after the last node.
    if (a < 0 || b < 0 || fStore.Type[a] != ntCData || fStore.Type[b] != ntCData ||
        fStore.Parent[a] != fStore.Parent[b] || fStore.Next[a] != b)
      return false;
    const std::string* va = fStore.ValueOf(a);
    const std::string* vb = fStore.ValueOf(b);
    return va && vb && va->ends_with("]]") && vb->starts_with(">");
  }

  // Prefixes that the root element declares with its own xmlns attributes.
  std::vector<std::string_view> RootDeclaredPrefixes(int64_t root) const {
    std::vector<std::string_view> out;
    // An element's attributes follow it in document order, before its other children.
    for (int64_t a = fStore.Next[root];
         a >= 0 && fStore.Type[a] == ntAttribute && fStore.Parent[a] == root; a = fStore.Next[a]) {
      std::string_view name = *fStore.NameOf(a);
      if (name == "xmlns")
        out.push_back({});
      else if (name.starts_with("xmlns:"))
        out.push_back(name.substr(6));
    }
    return out;
  }

  // Writes only the opening part of an element; the ">" and the end tag come from Run once it
  // knows what follows.
  void WriteNode(int64_t id, int64_t prev) {
    const std::string* value = fStore.ValueOf(id);
    switch (fStore.Type[id]) {
      case ntDocument:
        if (fOptions.Contains(xsoWriteBOM)) fBuffer.append("\xEF\xBB\xBF", 3);
        if (fOptions.Contains(xsoWriteDeclaration)) {
          fBuffer.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
          NewLine();
        }
        break;
      case ntElement:
        Indent(fDepth);
        fBuffer += '<';
        fBuffer += *fStore.NameOf(id);
        // The registry's declarations come before the root's own attributes, which are later nodes
        // of the chain. A prefix declared by one of those is left to it.
        if (id == fDoc.RootElement && fDoc.Namespaces) {
          // Sorted, so that the same document always gives the same bytes.
          std::vector<std::string> prefixes = fDoc.Namespaces->GetPrefixes();
          std::sort(prefixes.begin(), prefixes.end());
          std::vector<std::string_view> own = RootDeclaredPrefixes(id);
          for (const std::string& prefix : prefixes) {
            if (std::find(own.begin(), own.end(), std::string_view(prefix)) != own.end()) continue;
            fBuffer.append(prefix.empty() ? " xmlns" : " xmlns:");
            fBuffer += prefix;
            fBuffer.append("=\"");
            AppendEscapedXMLValue(fBuffer, fDoc.Namespaces->GetNamespaceURI(prefix), true,
                                  fOptions);
            fBuffer += '"';
          }
        }
        break;
      case ntAttribute:
        fBuffer += ' ';
        fBuffer += *fStore.NameOf(id);
        if (value) {
          fBuffer.append("=\"");
          AppendEscapedXMLValue(fBuffer, *value, true, fOptions);
          fBuffer += '"';
        }
        break;
      case ntText:
        if (value) {
          bool simple = IsSimpleContent(fStore.Parent[id]);
          if (!simple) Indent(fDepth);
          AppendEscapedXMLValue(fBuffer, *value, false, fOptions);
          if (!simple) NewLine();
        }
        break;
      case ntCData:
        if (value) {
          // A tab or line break between two pieces would be read back as part of the text, so both
          // are left out at a joint.
          if (!ContinuesCData(prev, id)) Indent(fDepth);
          fBuffer.append("<![CDATA[");
          AppendSanitized(fBuffer, *value);  // pieces never hold "]]>" (AddCData splits)
          fBuffer.append("]]>");
          if (!ContinuesCData(id, fStore.Next[id])) NewLine();
        }
        break;
      case ntProcessingInstruction: {
        const std::string* name = fStore.NameOf(id);
        if (name && !name->empty()) {
          Indent(fDepth);
          fBuffer.append("<?");
          fBuffer += *name;
          fBuffer += ' ';
          if (value) AppendPIText(fBuffer, *value);
          fBuffer.append("?>");
          NewLine();
        }
        break;
      }
      case ntComment:
        if (value) {
          Indent(fDepth);
          fBuffer.append("<!--");
          AppendCommentText(fBuffer, *value);
          fBuffer.append("-->");
          NewLine();
        }
        break;
      default:
        break;
    }
  }

  const TQZXMLNodeStore& fStore;
  const TQZXMLDocumentView& fDoc;
  IQZStream* fStream;
  TQZXMLSaveOptions fOptions;
  bool fPretty;
  int32_t fDepth = -1;
  int64_t fCount = 0;
  std::string fBuffer;
};

}  // namespace

void AppendEscapedXMLValue(std::string& out, std::string_view value, bool attribute,
                           TQZXMLSaveOptions options) {
  const bool escapeQuotes = attribute || options.Contains(xsoEscapeQuotes);
  // A parser turns literal tabs and line ends in an attribute into blanks; character references
  // survive. The option has no effect on text content.
  const bool escapeWhite = attribute && options.Contains(xsoEscapeTabCRLFInAttr);
  const auto* s = reinterpret_cast<const unsigned char*>(value.data());
  const size_t n = value.size();

  // Fast pass: nothing to escape or replace, the value goes out as it is.
  size_t i = 0;
  while (i < n) {
    unsigned char b = s[i];
    if (b >= 0x80) {
      size_t len = ValidMultiByte(value, i);
      if (!len) break;
      i += len;
      continue;
    }
    if (b < 0x20 || b == '<' || b == '>' || b == '&' || (escapeQuotes && (b == '"' || b == '\'')))
      break;
    ++i;
  }
  if (i == n) {
    out.append(value);
    return;
  }

  out.reserve(out.size() + n * 2);
  out.append(value.data(), i);
  while (i < n) {
    unsigned char b = s[i];
    switch (b) {
      case '\t':
        if (escapeWhite)
          out.append("&#x9;");
        else
          out += '\t';
        break;
      case '\n':
        // A CR writes the whole CR LF, so an LF right after it adds nothing: "a\r\nb\rc\nd" gives
        // "a\r\nb\r\nc\r\nd".
        if (escapeWhite)
          out.append("&#x0A;");
        else if (i == 0 || s[i - 1] != '\r')
          out.append("\r\n");
        break;
      case '\r':
        if (escapeWhite)
          out.append("&#x0D;");
        else
          out.append("\r\n");
        break;
      case '"':
        if (escapeQuotes)
          out.append("&quot;");
        else
          out += '"';
        break;
      case '\'':
        if (escapeQuotes)
          out.append("&apos;");
        else
          out += '\'';
        break;
      case '&':
        out.append("&amp;");  // values are plain text: never a reference
        break;
      case '<':
        out.append("&lt;");
        break;
      case '>':
        out.append("&gt;");
        break;
      default:
        if (b < 0x20) {
          out.append(kReplacement);  // XML 1.0 has no way to write this character
        } else if (b < 0x80) {
          out += static_cast<char>(b);
        } else if (size_t len = ValidMultiByte(value, i)) {
          out.append(value.data() + i, len);
          i += len;
          // Continues the loop past the ++i below, as i already stands behind the sequence.
          continue;
        } else {
          out.append(kReplacement);
        }
        break;
    }
    ++i;
  }
}

int64_t WriteXMLDocument(const TQZXMLDocumentView& doc, IQZStream* stream,
                         TQZXMLSaveOptions options, const TQZXMLSaveProgress& progress,
                         bool* cancelled) {
  if (cancelled) *cancelled = false;
  if (!stream) return 0;
  // Tested after the stream, so a nil stream gives 0 even without a root, and before TWriter is
  // built, which dereferences Store. Nothing has been written when this raises.
  if (doc.RootElement < 0 || !doc.Store)
    CreateSenderError(doc.Sender, "No root element in XML document")->Raise();
  TWriter writer(doc, stream, options);
  return writer.Run(progress, cancelled);
}

}  // namespace qz
