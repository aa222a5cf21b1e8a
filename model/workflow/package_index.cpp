/*
 * Keeps the relative file names of a package's parts and carries them to and from configuration
 * elements. Loading goes from the index into its module entries, and from an entry into the nested
 * entries it may own. An entry gets its parent and its computed paths when it is inserted; its
 * LoadConfig relies on that parent to tell a top-level entry from a nested one, and stored names
 * then replace the computed ones. Part names that are given pass CheckPackagePartName during the
 * load. The schema functions near the end describe the same elements that the load and save
 * methods handle, so both have to change together.
 */
#include "model/workflow/package_index.h"

#include <string>
#include <utility>

#include "config/collection.h"
#include "config/persist_helpers.h"
#include "config/published_props.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"

namespace qz {

namespace {

// These names are part of the stored form. After a rename, existing packages would fail to load
// where the part is required, and would silently count as lacking it where it is optional.
constexpr std::string_view kPackageInfoElement = "PackageInfo";
constexpr std::string_view kReferencesElement = "References";
constexpr std::string_view kReportsElement = "Reports";
constexpr std::string_view kVariablesElement = "Variables";
constexpr std::string_view kUnitsElement = "Units";
constexpr std::string_view kInfoElement = "Info";
constexpr std::string_view kUnitElement = "Unit";
constexpr std::string_view kViewsElement = "Views";
constexpr std::string_view kModelsElement = "Models";
constexpr std::string_view kBinFileKey = "BinFile";
constexpr std::string_view kXMLFileKey = "XMLFile";

// "\%s%s": a backslash, the part name, the extension.
std::string PartFile(std::string_view base, std::string_view part, std::string_view ext) {
  // "\Unit_2" with "Info" and ".bin" gives "\Unit_2\Info.bin"; the extension brings its own dot.
  std::string result(base);
  result += '\\';
  result += part;
  result += ext;
  return result;
}

// "\%s_%d".
std::string NumberedFolder(std::string_view base, std::string_view kind, int32_t n) {
  // "\Unit_0" with "Model" and 1 gives "\Unit_0\Model_1". An empty base gives a folder at the
  // package root, such as "\Unit_0".
  std::string result(base);
  result += '\\';
  result += kind;
  result += '_';
  result += std::to_string(n);
  return result;
}

// Folds A to Z and nothing else, so the result doesn't depend on the locale; bytes of non-ASCII
// letters must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// The element type of a part's two names, built once and shared.
Ref<IQZConfigSchemeType> PackageFilesSchemeType() {
  static TQZSchemeTypeCell cell;
  return GetClassSchemeType(cell,
                            TQZSchemeBuildProc([](IQZPublishedConfigSchemeTypeBuilder* builder) {
                              builder->SetName("PackageFiles");
                              builder->get_Attributes()->AddString(kBinFileKey, "Бинарный файл");
                              builder->get_Attributes()->AddString(kXMLFileKey, "XML файл");
                            }));
}

// The two names of a part; both are checked before either is assigned.
// oneFormMay: an empty name says the part is not stored in that form (older programs wrote
// some views in one form only, or an entry naming neither form for a module without views);
// the names given are checked all the same.
void ReadPartFiles(IQZConfigReaderElement* element, std::string& bin, std::string& xml,
                   bool oneFormMay = false) {
  std::string newBin = element->ReadString(kBinFileKey);
  std::string newXml = element->ReadString(kXMLFileKey);
  // An exception here leaves bin and xml as they were, so a caller never sees one new name beside
  // one old one. An empty name is refused unless oneFormMay is set, since CheckPackagePartName
  // rejects it.
  if (!(oneFormMay && newBin.empty())) CheckPackagePartName(newBin);
  if (!(oneFormMay && newXml.empty())) CheckPackagePartName(newXml);
  bin = std::move(newBin);
  xml = std::move(newXml);
}

// ReaderByName raises an error naming the element when it is missing, so there is no null to test
// for here.
void ReadRequiredPart(IQZConfigReaderElement* parent, std::string_view name, std::string& bin,
                      std::string& xml) {
  ReadPartFiles(parent->GetReaderElements()->ReaderByName(name).get(), bin, xml);
}

// False means the element is absent, and bin and xml are then untouched. The caller picks the
// meaning: the index keeps its current names, an entry clears its views.
bool ReadOptionalPart(IQZConfigReaderElement* parent, std::string_view name, std::string& bin,
                      std::string& xml, bool oneFormMay = false) {
  Ref<IQZConfigReaderElement> element = parent->GetReaderElements()->FindReader(name);
  if (!element) return false;
  ReadPartFiles(element.get(), bin, xml, oneFormMay);
  return true;
}

void WritePart(IQZConfigWriterElement* parent, std::string_view name, std::string_view bin,
               std::string_view xml) {
  Ref<IQZConfigWriterElement> element =
      parent->GetWriterElements()->Add(name, PackageFilesSchemeType().get());
  element->WriteString(kBinFileKey, bin);
  element->WriteString(kXMLFileKey, xml);
}

}  // namespace

bool IsValidPackagePartName(std::string_view name) noexcept {
  // "\" first, and never "\\" (a second root or a network name).
  if (name.size() < 2 || name[0] != '\\') return false;
  // The unsigned type matters: where plain char is signed, the bytes of a UTF-8 name would be
  // negative and fail the control character test.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7F || c == '/' || c == ':') return false;
  size_t start = 1;
  // Running up to and including size() catches a trailing backslash. For "\Unit_0\" (8 characters)
  // the second round starts at 8, finds an empty segment and refuses the name; without the
  // backslash, start ends one past the size and the loop stops.
  while (start <= name.size()) {
    size_t end = name.find('\\', start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view segment = name.substr(start, end - start);
    // Whole segments are compared, so "\a..b\c" passes while "\Unit_0\..\x" doesn't. The empty
    // case also refuses a doubled backslash, at the start or further in.
    if (segment.empty() || segment == "." || segment == "..") return false;
    start = end + 1;
  }
  return true;
}

void CheckPackagePartName(std::string_view name) {
  if (!IsValidPackagePartName(name)) CreateErrorFmt(SInvalidPackagePartName, {name})->Raise();
}

// ---------------------------------------------------------------------------------------
// Module entries

void TQZModelPackageNode::SetUnitFiles(std::string_view bin, std::string_view xml) {
  fUnitBinFile = bin;
  fUnitXMLFile = xml;
}

void TQZModelPackageNode::SetInfoFiles(std::string_view bin, std::string_view xml) {
  fInfoBinFile = bin;
  fInfoXMLFile = xml;
}

TQZModelPackageNodes* TQZModelPackageNode::Models() {
  // Passing this as the owner is what makes the new collection find its ParentNode, and so makes
  // its entries nested ones.
  if (!fModels) fModels = New<TQZModelPackageNodes>(this);
  return fModels;
}

void TQZModelPackageNode::FreeModels() noexcept {
  // The field is null before Free runs, so a second call does nothing and HasModels never reports
  // a collection being freed.
  if (TQZModelPackageNodes* models = std::exchange(fModels, nullptr)) models->Free();
}

void TQZModelPackageNode::LoadConfig(IQZConfigReaderElement* reader) {
  // The item keys, "Guid" and "BasePath".
  TQZCollectionItem::LoadConfig(reader);
  // An entry may have no folder recorded; a folder that is given must satisfy the same rules as a
  // file name.
  if (!fBasePath.empty()) CheckPackagePartName(fBasePath);
  // Nested entries are stored without these two elements, so asking for them there would refuse
  // older packages.
  if (IsTopLevel()) {
    ReadRequiredPart(reader, kInfoElement, fInfoBinFile, fInfoXMLFile);
    ReadRequiredPart(reader, kUnitElement, fUnitBinFile, fUnitXMLFile);
  }
  // Clearing matters when an entry that already holds views is loaded again: names from the
  // earlier load must not survive. The last argument lets either name be empty.
  if (!ReadOptionalPart(reader, kViewsElement, fViewsBinFile, fViewsXMLFile, true)) {
    fViewsBinFile.clear();
    fViewsXMLFile.clear();
  }
  if (Ref<IQZConfigReaderElement> models = reader->GetReaderElements()->FindReader(kModelsElement))
    Models()->LoadConfig(models.get());
  else
    FreeModels();
}

void TQZModelPackageNode::SaveConfig(IQZConfigWriterElement* writer) {
  TQZCollectionItem::SaveConfig(writer);
  // A nested entry consists of its item keys alone. Its parent doesn't write Models either, so
  // this is reached for a nested entry only if it or its collection is saved directly.
  if (!IsTopLevel()) return;
  WritePart(writer, kInfoElement, fInfoBinFile, fInfoXMLFile);
  WritePart(writer, kUnitElement, fUnitBinFile, fUnitXMLFile);
}

void TQZModelPackageNode::DoDispose() {
  // The nested collection was created with this entry as its owner, so it goes before the base
  // class part is torn down.
  FreeModels();
  TQZCollectionItem::DoDispose();
}

// The cast sorts the two uses apart: an entry as owner gives the parent node, while the index or
// no owner gives null, which marks the top level.
TQZModelPackageNodes::TQZModelPackageNodes(TQZObject* owner) noexcept
    : TQZCollection(owner, ItemClassOf<TQZModelPackageNode>()),
      fParentNode(dynamic_cast<TQZModelPackageNode*>(owner)) {}

TQZItemClass TQZModelPackageNodes::ItemBaseClass() const {
  return ItemClassOf<TQZModelPackageNode>();
}

std::string TQZModelPackageNodes::FreeUnitPath(int32_t index,
                                               const TQZModelPackageNode* self) const {
  auto taken = [&](std::string_view path) {
    // The entry being placed is already in the collection when this runs, so it is skipped; its
    // own old folder must not count as taken.
    for (int32_t i = 0; i < GetCount(); ++i)
      if (Node(i) != self && EqualsIgnoringAsciiCase(Node(i)->BasePath(), path)) return true;
    return false;
  };
  std::string path = NumberedFolder({}, "Unit", index);
  // Only the entry's own index is tried before the search starts again at 0. With "\Unit_1" and
  // "\Unit_2" held and index 2, "\Unit_2" is taken and "\Unit_0" is chosen. The loop ends because
  // a finite number of entries can't hold every number.
  for (int32_t n = 0; taken(path); ++n) path = NumberedFolder({}, "Unit", n);
  return path;
}

void TQZModelPackageNodes::InsertItem(TQZBaseCollectionItem* item) {
  // The base call comes first because GetIndex below needs the entry to have its place.
  TQZCollection::InsertItem(item);
  auto* node = dynamic_cast<TQZModelPackageNode*>(item);
  if (!node) return;
  const int32_t index = node->GetIndex();
  // Set for both kinds of entry, since IsTopLevel, and through it loading and saving, depends on
  // this field.
  node->fParent = fParentNode;
  if (fParentNode) {
    node->fBasePath = NumberedFolder(fParentNode->BasePath(), "Model", index);
    return;
  }
  // Insertion overwrites the folder and the four file names, so custom names have to be set after
  // the entry is added.
  node->fBasePath = FreeUnitPath(index, node);
  node->fInfoBinFile = PartFile(node->fBasePath, "Info", ".bin");
  node->fInfoXMLFile = PartFile(node->fBasePath, "Info", ".xml");
  node->fUnitBinFile = PartFile(node->fBasePath, "Unit", ".bin");
  node->fUnitXMLFile = PartFile(node->fBasePath, "Unit", ".xml");
}

// ---------------------------------------------------------------------------------------
// The index

TQZModelPackageIndex::TQZModelPackageIndex() : fUnits(New<TQZModelPackageNodes>(this)) {}

void TQZModelPackageIndex::LoadConfig(IQZConfigReaderElement* reader) {
  ReadRequiredPart(reader, kPackageInfoElement, PackageInfoBinFile, PackageInfoXMLFile);
  ReadRequiredPart(reader, kReferencesElement, ReferencesBinFile, ReferencesXMLFile);
  // The results are ignored on purpose: with the element missing, the names the index already
  // holds stay in force, defaults or not.
  ReadOptionalPart(reader, kReportsElement, ReportsBinFile, ReportsXMLFile);
  ReadOptionalPart(reader, kVariablesElement, VariablesBinFile, VariablesXMLFile);
  if (Ref<IQZConfigReaderElement> units = reader->GetReaderElements()->FindReader(kUnitsElement))
    fUnits->LoadConfig(units.get());
  else
    fUnits->Clear();
}

void TQZModelPackageIndex::SaveConfig(IQZConfigWriterElement* writer) {
  WritePart(writer, kPackageInfoElement, PackageInfoBinFile, PackageInfoXMLFile);
  WritePart(writer, kReferencesElement, ReferencesBinFile, ReferencesXMLFile);
  // Written even though loading treats them as optional, so a reader gets these names from the
  // index instead of falling back on its own.
  WritePart(writer, kReportsElement, ReportsBinFile, ReportsXMLFile);
  WritePart(writer, kVariablesElement, VariablesBinFile, VariablesXMLFile);
  // No element is written for an empty collection; LoadConfig takes its absence as an empty one,
  // so the round trip holds.
  if (fUnits->GetCount() > 0)
    SaveObjectEx(writer, static_cast<IQZConfigPersistEx*>(fUnits), kUnitsElement);
}

void TQZModelPackageIndex::DoDispose() {
  // Detached before it is freed, so the index no longer points at the collection while that is
  // being destroyed.
  if (TQZModelPackageNodes* units = std::exchange(fUnits, nullptr)) units->Free();
  TQZConfigPersistObject::DoDispose();
}

// ---------------------------------------------------------------------------------------
// Stored form

namespace {

// The nested entries of an older package: "Item"s of the entry type itself, which is still
// being built when this type is asked for (so it is handed in, not looked up).
Ref<IQZConfigSchemeType> NestedNodesSchemeType(IQZConfigSchemeType* nodeType) {
  static TQZSchemeTypeCell cell;
  return GetClassSchemeType(
      cell, TQZSchemeBuildProc([nodeType](IQZPublishedConfigSchemeTypeBuilder* builder) {
        builder->SetName("TQZModelPackageNodes_Models");
        builder->get_Elements()->AddSequence("Item", nodeType, "Элемент");
      }));
}

// All four elements carry the flag that DefinePackageIndex gives its optional parts, because
// nested entries have no Info or Unit. That a top-level entry needs both is enforced by
// LoadConfig, not here. Views and Models stay described although they are never written, as older
// packages contain them.
void DefinePackageNode(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZConfigSchemeElementsBuilder> elements = builder->get_Elements();
  Ref<IQZConfigSchemeType> files = PackageFilesSchemeType();
  elements->AddElement(kInfoElement, files.get(), true, "Свойства модуля");
  elements->AddElement(kUnitElement, files.get(), true, "Модуль");
  elements->AddElement(kViewsElement, files.get(), true, "Визуализаторы");
  Ref<IQZConfigSchemeType> self = builder->get_SchemeType();
  elements->AddElement(kModelsElement, NestedNodesSchemeType(self.get()).get(), true, "Подмодели");
}

void DefinePackageNodes(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelPackageNode::StaticClass());
}

void DefinePackageIndex(IQZPublishedConfigSchemeTypeBuilder* builder) {
  Ref<IQZConfigSchemeElementsBuilder> elements = builder->get_Elements();
  Ref<IQZConfigSchemeType> files = PackageFilesSchemeType();
  elements->AddElement(kPackageInfoElement, files.get(), "Свойства пакета");
  elements->AddElement(kReferencesElement, files.get(), "Связи между пакетами");
  elements->AddElement(kReportsElement, files.get(), true, "Отчеты");
  elements->AddElement(kVariablesElement, files.get(), true, "Переменные");
  elements->AddElement(kUnitsElement, TQZModelPackageNodes::PublishedSchemeType().get(), true,
                       "Модули");
}

}  // namespace

// The base class's LoadConfig and SaveConfig handle these values, which is why the overrides above
// deal with the part elements alone.
QZ_PUBLISHED_PROPERTIES_EX(TQZModelPackageNode, &DefinePackageNode,
                           QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
                           QZ_PROP_FIELD(Guid, fGuid).Caption("Guid элемента"),
                           QZ_PROP_FIELD(BasePath, fBasePath).Caption("Местоположение"))

const TQZPublishedClass& TQZModelPackageNodes::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelPackageNodes::StaticClass, {}, &DefinePackageNodes);
  return cls;
}

const TQZPublishedClass& TQZModelPackageIndex::PublishedClass() {
  static const TQZPublishedClass cls(&TQZModelPackageIndex::StaticClass, {}, &DefinePackageIndex);
  return cls;
}

void RegisterModelPackageIndex() {
  RegisterPublishedClasses<TQZModelPackageNode, TQZModelPackageNodes, TQZModelPackageIndex>();
}

void FinalizeModelPackageIndex() noexcept {
  // Reverse order of registration: the index's type refers to the collection's type, which refers
  // to the entry's.
  ReleasePublishedClassTypes<TQZModelPackageIndex, TQZModelPackageNodes, TQZModelPackageNode>();
}

}  // namespace qz
