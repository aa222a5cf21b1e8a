// Repeated content in a configuration tree: element sequences (children of one name, read and
// appended one by one) and typed arrays (one child holding "Count" and one "I" item per value,
// read and written in one call through the element's array methods).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/config_tree.h"
#include "config/scheme_model.h"

namespace qz {

// The run of children from the first to the last one bearing a name; children of other names
// lying between them belong to the run. Children added later are not seen.
class TQZConfigElementSequenceReader
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigElementSequenceReader> {
  QZ_CLASS(TQZConfigElementSequenceReader, TQZCustomInterfacedObject)

 public:
  TQZConfigElementSequenceReader(TQZConfigElements* list, std::string_view name);

  Ref<IQZConfigReaderElement> get_Current() override;
  bool MoveNext() override;
  int64_t get_Count() override { return fLast - fFirst + 1; }

 private:
  Ref<TQZConfigElements> fList;  // kept alive while the reader lives
  int64_t fFirst = 0;
  int64_t fLast = -1;
  int64_t fCurrent = 0;
  bool fAtStart = true;
};

// Appends children of one name under the declaration found when the writer was made.
class TQZConfigElementSequenceWriter
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigElementSequenceWriter> {
  QZ_CLASS(TQZConfigElementSequenceWriter, TQZCustomInterfacedObject)

 public:
  TQZConfigElementSequenceWriter(TQZConfigElements* list, std::string_view name,
                                 IQZConfigSchemeElement* declaration);

  Ref<IQZConfigWriterElement> Add(IQZConfigSchemeType* schemeType) override;
  Ref<IQZConfigWriterElement> Add(bool flag, IQZConfigSchemeType* schemeType) override;

 private:
  Ref<TQZConfigElements> fList;
  std::string fName;
  Ref<IQZConfigSchemeElement> fSchemeElement;
};

// The names of the array layout.
inline constexpr std::string_view kConfigArrayCount = "Count";
inline constexpr std::string_view kConfigArrayItem = "I";

}  // namespace qz
