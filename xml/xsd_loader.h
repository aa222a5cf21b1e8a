// The schema model read through libxml2's schema parser: the parsed schemas live in a cache that
// copies of the model share (Clone); includes, imports and redefines are read through the file
// storage ("/$filestorage" addresses) or over HTTP(S), and nothing else.
//
// The walk over the parsed schemas reads some of libxml2's internal schema structures; their
// layout is that of libxml2 2.9.14, checked by the library version and a self-test on a known
// schema at start-up. With another libxml2 loading raises instead of misreading memory.
//
// A load that fails leaves the schema object as it was: every load works on a new cache that
// replaces the current one only when the load and the build succeeded, and a failed build
// puts the previous model back with its items untouched.
//
// Resources that a schema includes, imports or redefines:
// - Each one is read whole and checked before libxml2 parses it (libxml2 parses them itself,
//   with entity substitution on): a document that is not well-formed, or that has a document
//   type declaration, is refused ("Schema document %s has a document type declaration and
//   cannot be loaded").
// - A resource that may not be read (another scheme than http/https, a file outside the
//   storage, a failed fetch) is refused and logged; "No access to %s document" is raised
//   after the parse, unless the parser failed on its own (a missing include does), whose
//   error is raised instead. A refused local resource fails the load also when there is no
//   storage (libxml2 would skip a missing import and carry on); the warning "Loading of %s to
//   %s document was not performed because it cannot be checked via file storage" is logged.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xml/http_context.h"
#include "xml/xsd_model.h"

namespace qz {

class TQZSchemaCache;
class TQZXSDBuilder;

class TQZXSD : public TQZCustomXSD {
  QZ_CLASS(TQZXSD, TQZCustomXSD)

 public:
  // loader: the document loader to use (the plain TQZXMLDocumentLoader when nil).
  explicit TQZXSD(std::unique_ptr<TQZXMLDocumentLoader> loader = nullptr);

  Ref<IQZXSD> Clone() override;
  Ref<IQZXSD_Element> AddTypedElement(std::string_view name, std::string_view namespaceURI,
                                      std::string_view typeName, std::string_view typeNamespaceURI,
                                      bool& existed) override;
  void LoadFromFile(IQZFileStorage* storage, std::string_view location, IUnknown* context) override;
  void AddFile(IQZFileStorage* storage, std::string_view location, bool build) override;
  void LoadFromFiles(IQZFileStorage* storage, const std::vector<std::string>& locations,
                     IUnknown* context) override;
  void LoadFromString(IQZFileStorage* storage, std::string_view text,
                      std::string_view baseLocation) override;
  void AddString(IQZFileStorage* storage, std::string_view text, std::string_view baseLocation,
                 bool build, bool reserved) override;

  int32_t GetBaseTypesCount(const void* xmlType) override;
  Ref<IQZXSD_Type> GetBaseType(const void* xmlType, int32_t index) override;

  // Parsed root schemas in the cache (for diagnostics and tests).
  int32_t RootSchemaCount() const;

 protected:
  ~TQZXSD() override;
  void BeforeLoad(IQZFileStorage* /*storage*/) override {}
  void ResetSchemas() override;
  void ClearDeclarationIndexes() override;

 private:
  friend class TQZXSDBuilder;
  // Parses one schema document (taken over; nil: location) into cache.
  void AddSchema(TQZSchemaCache& cache, IQZFileStorage* storage, _xmlDoc* document,
                 std::string_view location);
  // Installs cache and builds the model from it; on failure the model and cache stay.
  void Commit(std::unique_ptr<TQZSchemaCache> cache, bool build);
  void Build();

  std::unique_ptr<TQZXMLDocumentLoader> fLoader;
  std::unique_ptr<TQZSchemaCache> fCache;
  Ref<TQZXSD_SimpleType> fNoneType;
  std::unordered_map<const void*, IQZXSD_Type*> fTypesByDeclaration;
  std::unordered_map<const void*, TQZXSD_Element*> fElementsByDeclaration;
};

// Maps an XSD built-in type of libxml2 (its xmlSchemaValType) to the system's value type;
// false for the unknown type.
bool MapXSDBuiltInType(int builtInType, TQZDataType& dataType,
                       TQZXSDDataTypeRefinement& refinement);

// True when the loaded libxml2 is the version whose schema internals the walk reads and the
// self-test (run on the first call here or the first schema load) passed.
bool XSDInternalsSupported();

// Tests only: a function that the model builder calls before each global element and type it
// builds; an exception thrown there fails the build at that point. Nil: nothing is called.
using TQZXSDBuildProbe = void (*)();
void SetXSDBuildProbe(TQZXSDBuildProbe probe) noexcept;

// Module initialisation: enumeration captions and the CreateXSD hook. Once.
void RegisterXsdModule();

}  // namespace qz
