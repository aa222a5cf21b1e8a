// Load time of a large generated schema: named complex types with sequences, attributes and
// references between them, global elements over every type.
#include <benchmark/benchmark.h>

#include <string>

#include "core/base/modules.h"
#include "xml/xml_module.h"
#include "xml/xsd_loader.h"

namespace qz {
namespace {

// The result depends on the two arguments alone, so equal arguments give byte-identical text. With
// types at 0 the schema has a root and no declarations.
std::string GenerateSchema(int types, bool withChain) {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
      "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" xmlns=\"urn:bench\" "
      "targetNamespace=\"urn:bench\" elementFormDefault=\"qualified\">\n";
  for (int i = 0; i < types; ++i) {
    std::string n = std::to_string(i);
    s += "<xs:complexType name=\"T" + n + "\"><xs:annotation><xs:documentation>Type " + n +
         "\nsecond line</xs:documentation></xs:annotation><xs:sequence>";
    // The remainder of f by 3 picks the type: f0, f3 and f6 are int, f1, f4 and f7 are string, f2
    // and f5 are dateTime.
    for (int f = 0; f < 8; ++f)
      s += "<xs:element name=\"f" + std::to_string(f) + "\" type=\"xs:" +
           (f % 3 == 0   ? "int"
            : f % 3 == 1 ? "string"
                         : "dateTime") +
           "\" minOccurs=\"0\"/>";
    // T5 refers to T4, T4 to T3 and so on. The reference goes to a lower number each time, so the
    // chain ends at T0 and has no cycle.
    if (i > 0 && withChain)
      s += "<xs:element name=\"prev\" type=\"T" + std::to_string(i - 1) + "\" minOccurs=\"0\"/>";
    s += "<xs:choice><xs:element name=\"a\" type=\"xs:decimal\"/><xs:any "
         "namespace=\"##other\"/></xs:choice>";
    s += "</xs:sequence><xs:attribute name=\"id\" type=\"xs:long\" use=\"required\"/>"
         "<xs:attribute name=\"v\" type=\"xs:string\" default=\"x\"/></xs:complexType>\n";
    s += "<xs:element name=\"e" + n + "\" type=\"T" + n + "\"/>\n";
  }
  s += "</xs:schema>\n";
  return s;
}

void BM_XsdLoadLargeSchema(benchmark::State& state) {
  // The function is entered again for every argument pair, but a static initialiser runs once per
  // process.
  static bool init = [] {
    InitializeModules();
    RegisterXmlModule();
    RegisterXsdModule();
    return true;
  }();
  (void)init;
  // Generated before the timed loop, so the cost of building the text is not measured.
  const std::string text = GenerateSchema(static_cast<int>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    // A new object per iteration means no load reuses an earlier model or cache. Its destruction
    // at the end of the loop body is timed too.
    Ref<TQZXSD> xsd = Make<TQZXSD>();
    xsd->LoadFromString(nullptr, text, {});
    benchmark::DoNotOptimize(xsd->get_ElementsCount());
  }
  state.counters["schema_MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_XsdLoadLargeSchema)
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Args({200, 1})
    ->Args({2000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
