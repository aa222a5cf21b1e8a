// Writing and reading the XML form of a configuration tree of about 100,000 elements (1,000
// nodes of 99 children each: leaves with a dozen typed attributes, texts and element values),
// to and from memory. Throughput is reported as bytes_per_second of XML text and as elements
// per second.
#include <benchmark/benchmark.h>

#include <mutex>
#include <string>
#include <vector>

#include "config/config_module.h"
#include "config/config_xml.h"
#include "config/testing/random_config.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

// One root, 1,000 nodes and 99 children below each node make 1 + 1,000 + 99,000 = 100,001
// elements, the value Elements ends with.
constexpr int kNodes = 1000;
constexpr int kChildrenPerNode = 99;

// The input both benchmarks share. Scheme stands before Tree because the tree is created from it:
// members are built in this order and destroyed in reverse, so the scheme outlives the tree.
struct BenchData {
  testing::RandomConfigScheme Scheme;
  Ref<IQZConfig> Tree;
  std::string Text;
  int64_t Elements = 0;

  // Fills the tree with the fixed seed 7, then writes it once. Text is therefore the document of
  // exactly this tree, and its size is the byte count both benchmarks report per iteration.
  BenchData() {
    testing::RandomConfigFiller maker(Scheme, 7);
    Tree = CreateConfig(Scheme.Scheme().get());
    TQZConfigElement* root =
        dynamic_cast<TQZConfig*>(Tree.get())->Elements()->AddElement("Root", true, nullptr);
    Elements = 1;
    for (int n = 0; n < kNodes; ++n) {
      TQZConfigElement* node = root->Elements()->AddElement("Node", true, nullptr);
      node->WriteString("S", "node " + std::to_string(n));
      ++Elements;
      for (int c = 0; c < kChildrenPerNode; ++c, ++Elements) {
        // The 99 children of a node split evenly: 33 leaves with eleven attributes, 33 texts and
        // 33 integer values.
        switch (c % 3) {
          case 0: {
            TQZConfigElement* leaf = node->Elements()->AddElement("Leaf", true, nullptr);
            leaf->WriteBoolean("B", maker.Chance(0.5));
            leaf->WriteDateTime("DT", maker.CalendarDate());
            leaf->WriteFloat("F", maker.AnyDouble());
            leaf->WriteInt32("I32", static_cast<int32_t>(maker.Int(-100000, 100000)));
            leaf->WriteInt64("I64", maker.AnyInt64());
            leaf->WriteString("S", maker.AnyString());
            leaf->WriteEnum("E1", static_cast<int32_t>(maker.Below(4)));
            leaf->WriteSet("S2", maker.Below(1024));
            leaf->WriteGuid("G", maker.AnyGuid());
            leaf->WriteVariant("V", Variant(maker.AnyDouble()), dtVariant);
            leaf->WriteVariant("VD", Variant(maker.AnyString()), dtVariant);
            break;
          }
          case 1:
            node->Elements()->AddElement("Text", true, nullptr)->WriteString("", maker.AnyString());
            break;
          default:
            node->Elements()
                ->AddElement("Value", true, nullptr)
                ->WriteValue(Variant(static_cast<int32_t>(maker.Int(-1000, 1000))));
        }
      }
    }
    // The raw pointer is kept to reach the written bytes; they are copied into Text while the
    // adapter is still in scope.
    auto* mem = new TQZMemoryStream();
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
    WriteConfigXML(Tree.get(), stream.get(), true);
    Text.assign(mem->Data().begin(), mem->Data().end());
  }
};

// The configuration module is registered before the static data is built, because the constructor
// already creates and writes a configuration. Both steps run once, on the first call.
BenchData& Data() {
  static std::once_flag once;
  std::call_once(once, [] { RegisterConfigModule(); });
  static BenchData data;
  return data;
}

void BM_WriteConfigXML(benchmark::State& state) {
  // Fetched before the loop, so that building the tree is not part of the measured time.
  BenchData& d = Data();
  for (auto _ : state) {
    auto* mem = new TQZMemoryStream();
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, false, true);
    WriteConfigXML(d.Tree.get(), stream.get(), true);
    benchmark::DoNotOptimize(mem->Data().data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.Text.size()));
  state.SetItemsProcessed(state.iterations() * d.Elements);
}
BENCHMARK(BM_WriteConfigXML)->Unit(benchmark::kMillisecond);

void BM_ReadConfigXML(benchmark::State& state) {
  BenchData& d = Data();
  const std::vector<uint8_t> bytes(d.Text.begin(), d.Text.end());
  for (auto _ : state) {
    // Reading appends to the root list, so a configuration kept across iterations would grow by
    // 100,001 elements each time.
    Ref<IQZConfig> config = CreateConfig(d.Scheme.Scheme().get());
    auto* mem = new TQZMemoryStream(bytes);
    Ref<IQZStream> stream = TQZInterfacedStreamAdapter::CreateIntf(mem, true, true);
    ReadConfigXML(config.get(), stream.get());
    benchmark::DoNotOptimize(config.get());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(d.Text.size()));
  state.SetItemsProcessed(state.iterations() * d.Elements);
}
BENCHMARK(BM_ReadConfigXML)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qz
