// Writer throughput on a large generated document (100,000 records, about 14 MB of text),
// against libxml2 serialising the same tree on the same machine.
#include <benchmark/benchmark.h>
#include <libxml/tree.h>

#include <filesystem>
#include <string>

#include "storage/intf_stream.h"
#include "storage/plain_stream.h"
#include "xml/xml_document.h"
#include "xml/xml_writer.h"

namespace qz {
namespace {

constexpr int kRecords = 100000;

// The three-byte character and the "&" make each name take the multi-byte check and the escaping
// pass, not just the fast one.
std::string Name(int i) { return "Customer \xE2\x84\x96" + std::to_string(i) + " & Sons"; }
// For i = 3 this gives "111.3". The product stays below 3,700,000 for the records used here, well
// within int.
std::string Amount(int i) {
  return std::to_string(i * 37 % 100000) + "." + std::to_string(i % 100);
}

const Ref<IQZXMLDocument>& Document() {
  // Built on the first call and then shared; the benchmarks fetch it before their loops, so
  // building it is not timed.
  static const Ref<IQZXMLDocument> doc = [] {
    TQZXMLDocumentOptions options;
    options.DefaultNamespace = "urn:tavrelo.bench";
    auto d = CreateXMLDocument(options);
    d->Reserve(kRecords * 8);
    int64_t root = d->AddRootElement("orders", "urn:tavrelo.bench");
    for (int i = 0; i < kRecords; ++i) {
      int64_t row = d->AddElement(root, "order", "urn:tavrelo.bench");
      d->AddAttribute(row, "id", "", std::to_string(i));
      d->AddAttribute(row, "status", "", i % 3 ? "open" : "closed");
      d->AddText(d->AddElement(row, "customer", "urn:tavrelo.bench"), Name(i));
      d->AddText(d->AddElement(row, "amount", "urn:tavrelo.bench"), Amount(i));
      // The angle brackets need escaping, the quotes only under xsoEscapeQuotes, and the LF goes
      // out as CR LF.
      d->AddText(d->AddElement(row, "note", "urn:tavrelo.bench"),
                 "Deliver \"before\" noon <please>\nline two");
    }
    return d;
  }();
  return doc;
}

xmlDocPtr LibXml2Document() {
  static xmlDocPtr doc = [] {
    xmlDocPtr d = xmlNewDoc(BAD_CAST "1.0");
    xmlNodePtr root = xmlNewDocNode(d, nullptr, BAD_CAST "orders", nullptr);
    xmlDocSetRootElement(d, root);
    // Adds the declaration to the root only; the elements are created without a namespace of their
    // own and print as plain names, so the text still reads as one default namespace.
    xmlNewNs(root, BAD_CAST "urn:tavrelo.bench", nullptr);
    for (int i = 0; i < kRecords; ++i) {
      xmlNodePtr row = xmlNewChild(root, nullptr, BAD_CAST "order", nullptr);
      xmlNewProp(row, BAD_CAST "id", BAD_CAST std::to_string(i).c_str());
      xmlNewProp(row, BAD_CAST "status", BAD_CAST(i % 3 ? "open" : "closed"));
      // xmlNewTextChild escapes the "&" of the name itself; xmlNewChild would take the content as
      // already escaped markup.
      xmlNewTextChild(row, nullptr, BAD_CAST "customer", BAD_CAST Name(i).c_str());
      xmlNewTextChild(row, nullptr, BAD_CAST "amount", BAD_CAST Amount(i).c_str());
      xmlNewTextChild(row, nullptr, BAD_CAST "note",
                      BAD_CAST "Deliver \"before\" noon <please>\nline two");
    }
    return d;
  }();
  return doc;
}

void BM_XmlWriterPretty(benchmark::State& state) {
  const auto& doc = Document();
  TQZMemoryStream memory;
  int64_t bytes = 0;
  for (auto _ : state) {
    // Empties the stream and returns to its start, so that each round writes the same bytes to the
    // same place instead of appending.
    memory.SetSize(0);
    memory.Seek(0, soBeginning);
    bytes += doc->SaveToStream(&memory, xsoAll);
  }
  state.SetBytesProcessed(bytes);
}

void BM_XmlWriterCompact(benchmark::State& state) {
  const auto& doc = Document();
  TQZMemoryStream memory;
  int64_t bytes = 0;
  for (auto _ : state) {
    memory.SetSize(0);
    memory.Seek(0, soBeginning);
    bytes += doc->SaveToStream(&memory, {});
  }
  state.SetBytesProcessed(bytes);
}

void BM_LibXml2DumpFormatted(benchmark::State& state) {
  xmlDocPtr doc = LibXml2Document();
  int64_t bytes = 0;
  for (auto _ : state) {
    xmlChar* mem = nullptr;
    int size = 0;
    // Allocates a new buffer on each call, which has to go back through xmlFree; both are part of
    // the measured time.
    xmlDocDumpFormatMemory(doc, &mem, &size, 1);
    bytes += size;
    xmlFree(mem);
  }
  state.SetBytesProcessed(bytes);
}

// Into a file: SaveToFile (temporary file, flush, rename) against libxml2's own file writer.
std::string BenchFile() {
  // Both file benchmarks use this one path, and each removes the file after its loop, outside the
  // timing.
  return (std::filesystem::temp_directory_path() / "qz-xml-writer-bench.xml").string();
}

void BM_XmlWriterToFile(benchmark::State& state) {
  const auto& doc = Document();
  const std::string file = BenchFile();
  int64_t bytes = 0;
  for (auto _ : state) bytes += doc->SaveToFile(file, xsoAll);
  std::filesystem::remove(file);
  state.SetBytesProcessed(bytes);
}

void BM_LibXml2SaveFormattedFile(benchmark::State& state) {
  xmlDocPtr doc = LibXml2Document();
  const std::string file = BenchFile();
  int64_t bytes = 0;
  // Returns the bytes written. Its indentation and line ends differ from the tabs and CR LF of the
  // other writer, so bytes per second compare better than plain times.
  for (auto _ : state) bytes += xmlSaveFormatFileEnc(file.c_str(), doc, "UTF-8", 1);
  std::filesystem::remove(file);
  state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_XmlWriterPretty)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWriterToFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2SaveFormattedFile)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWriterCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibXml2DumpFormatted)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
