// Storing sub-objects as named child elements: the routines every persistent object uses to save
// a child object into a new child element and to read it back, with conditional saving,
// optional loading with a fallback initialisation, checked loading of sub-objects whose stored
// form may be missing or carry nothing, float matrices as flat arrays and a do-nothing persist
// object.
//
//     void TMyNode::Save(IQZConfigWriterElement* w) {
//       SaveObjectEx(w, fEngine.get(), "Engine");
//       SaveObjectIf(w, fFilter.get(), "Filter", fFilter != nullptr);
//     }
//     void TMyNode::Load(IQZConfigReaderElement* r) {
//       LoadCompatibleObjectEx(r, fEngine.get(), "Engine");
//       LoadObjectOrInit(r, fFilter.get(), "Filter", [this] { ResetFilter(); });
//     }
//
// The forms that take an IUnknown cast it to IQZConfigPersistEx first and raise "Invalid type
// cast" when it does not answer. Exceptions of Load and Save pass through unchanged.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "config/config_tree.h"
#include "config/scheme_builder.h"
#include "config/scheme_model.h"
#include "core/text/format.h"

namespace qz {

inline constexpr TQZMessage<0> SInvalidTypeCast = "Invalid type cast";
inline constexpr TQZMessage<2> SIncompatibleConfigSchemeType =
    "Type of %s schema of the loaded configuration is not compatible with the schema type of %s "
    "object";

using TQZInitProc = std::function<void()>;
using TQZReaderElementProc = std::function<void(IQZConfigReaderElement*)>;
using TQZWriterElementProc = std::function<void(IQZConfigWriterElement*)>;
using TQZFloatMatrix = std::vector<std::vector<double>>;

// ---------------------------------------------------------------------------------------
// Saving. Each adds the child `name` to the writer's child list and saves the object into it:
// the plain forms without a scheme type (the declared one), the Ex forms with the object's own
// type (which becomes the child's explicit type when it differs from the declared one). A nil
// object raises "%s parameter of %s method must be initialized".
void SaveObject(IQZConfigWriterElement* writer, IQZConfigPersist* obj, std::string_view name);
void SaveObjectIf(IQZConfigWriterElement* writer, IQZConfigPersist* obj, std::string_view name,
                  bool condition);
void SaveObjectEx(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj, std::string_view name);
void SaveObjectEx(IQZConfigWriterElement* writer, IUnknown* obj, std::string_view name);
void SaveObjectExIf(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj, std::string_view name,
                    bool condition);
// False (nothing written) when the object does not answer IQZConfigPersist / -Ex.
bool TrySaveObject(IQZConfigWriterElement* writer, IUnknown* obj, std::string_view name);
bool TrySaveObjectEx(IQZConfigWriterElement* writer, IUnknown* obj, std::string_view name);
void SaveObjectToElements(IQZConfigWriterElements* elements, IQZConfigPersist* obj,
                          std::string_view name);
void SaveObjectToElementsIf(IQZConfigWriterElements* elements, IQZConfigPersist* obj,
                            std::string_view name, bool condition);
void SaveObjectExToElements(IQZConfigWriterElements* elements, IQZConfigPersistEx* obj,
                            std::string_view name);
void SaveObjectExToElements(IQZConfigWriterElements* elements, IUnknown* obj,
                            std::string_view name);
// Adds the child `name` of the type (nil: the declared one) and hands it to the callback.
void WriteElement(IQZConfigWriterElement* writer, const TQZWriterElementProc& proc,
                  std::string_view name, IQZConfigSchemeType* schemeType);
// With skipEmpty: false without writing when the object is nil or its scheme type is empty (no
// attributes and no elements, also through its base types). Otherwise saves as SaveObjectEx
// and answers true.
bool SaveObjectExUnlessEmpty(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj,
                             std::string_view name, bool skipEmpty);
// SaveObjectExUnlessEmpty, skipping exactly when the writer's type (or a base type) declares
// the child as optional. A name that no type of the chain declares raises "Schema element with
// "%s" name was not found.".
bool SaveOptionalObjectEx(IQZConfigWriterElement* writer, IQZConfigPersistEx* obj,
                          std::string_view name);

// ---------------------------------------------------------------------------------------
// Loading. The raising forms raise "Configuration element with %s name not found" when the
// child is missing; the Try forms answer whether it was there (and loaded).
void LoadObject(IQZConfigReaderElement* reader, IQZConfigPersist* obj, std::string_view name);
void LoadObject(IQZConfigReaderElement* reader, IUnknown* obj, std::string_view name);
void LoadObjectFromElements(IQZConfigReaderElements* elements, IQZConfigPersist* obj,
                            std::string_view name);
void LoadObjectFromElements(IQZConfigReaderElements* elements, IUnknown* obj,
                            std::string_view name);
bool TryLoadObject(IQZConfigReaderElement* reader, IQZConfigPersist* obj, std::string_view name);
// False also when the object does not answer IQZConfigPersist.
bool TryLoadObject(IQZConfigReaderElement* reader, IUnknown* obj, std::string_view name);
bool TryLoadObjectFromElements(IQZConfigReaderElements* elements, IQZConfigPersist* obj,
                               std::string_view name);
// TryLoadObject; when the child is missing, calls init (when given) and answers false.
bool LoadObjectOrInit(IQZConfigReaderElement* reader, IQZConfigPersist* obj, std::string_view name,
                      const TQZInitProc& init);
bool LoadObjectFromElementsOrInit(IQZConfigReaderElements* elements, IQZConfigPersist* obj,
                                  std::string_view name, const TQZInitProc& init);
// Hands the child `name` (raising when missing) to the callback.
void ReadElement(IQZConfigReaderElement* reader, const TQZReaderElementProc& proc,
                 std::string_view name);
// Checked loading of a sub-object whose stored child may be missing or of a type that carries
// nothing (a derived type is mapped back to the type it derives from, found by name along the
// object's type chain, else in the global scheme):
// - the object is nil, has no type or an empty type: nothing happens, false;
// - the child exists with a type that is not empty: the object loads from it, true;
// - otherwise, when the object's type is optional, the object loads the type's defaults, true;
// - otherwise a missing child raises "Configuration element with %s name not found", and a
//   child of an empty type raises "Type of %s schema of the loaded configuration is not
//   compatible with the schema type of %s object" (the reader's type name, the object's).
bool LoadCompatibleObjectEx(IQZConfigReaderElement* reader, IQZConfigPersistEx* obj,
                            std::string_view name);
// The element's detached copy when it supports IQZConfigReaderDetach, else the element.
Ref<IQZConfigReaderElement> DetachReaderElement(IQZConfigReaderElement* reader);

// ---------------------------------------------------------------------------------------
// Matrices and lookups.

// Writes the rows one after another as one float array; every row must have the first row's
// length (else the range error naming "Matrix").
void WriteFloatMatrix(IQZConfigWriterElement* writer, std::string_view name,
                      const TQZFloatMatrix& matrix);
// Reads the flat array back as rows of `columns` values (whole rows only; none when columns is
// below 1).
TQZFloatMatrix ReadFloatMatrix(IQZConfigReaderElement* reader, std::string_view name,
                               int32_t columns);
// Declares the element that holds such a matrix (a float array).
void AddFloatMatrixElement(IQZConfigSchemeElementsBuilder* builder, std::string_view name,
                           std::string_view caption);
// The declaration of `name` in a type's element list, else in its base types' lists; nil when
// no type of the chain declares it.
Ref<IQZConfigSchemeElement> FindSchemeElementInTypeChain(IQZConfigSchemeElements* elements,
                                                         std::string_view name);
// The shared persist object whose Load and Save do nothing.
Ref<IQZConfigPersist> GetDummyConfigPersist();
// A document with one root element `name` of the type, holding nothing but the type's
// defaults, and that element as a reader. The element is valid while `config` lives.
Ref<IQZConfigReaderElement> CreateDefaultElement(std::string_view name,
                                                 IQZConfigSchemeType* schemeType,
                                                 Ref<IQZConfig>& config);

// Module finalisation: releases the shared dummy persist object.
void FinalizePersistHelpers() noexcept;

}  // namespace qz
