// Whole-tree operations of the configuration tree: copying an element or a document into any
// reader or writer (both are IQZConfigPersist objects), deciding whether two trees hold the
// same content, and detaching an element from its tree.
//
// The operations are members of the tree classes (config/config_tree.h):
//   TQZConfigElement::Load / Save      copy attributes (assigned ones only) and children
//   TQZConfigElement::IsEqual          same name, attributes and children
//   TQZConfigElement::Detach           the element leaves its tree with its content; a
//                                      placeholder sharing that content takes its place
//   TQZConfig::Load / Save / Equals    the same for the root list
// This header adds the list-level forms that the wrappers of derived configurations use.
#pragma once

#include "config/config_tree.h"
#include "config/scheme_model.h"

namespace qz {

// Copies one attribute from a reader into a writer with the operations of its data type.
void CopyAttribute(IQZConfigReader* from, IQZConfigWriter* to, const std::string& name,
                   TQZSchemeDataType dataType);
// Appends copies of the reader's children to the list (by position, no declaration search).
void LoadConfigChildren(TQZConfigElements* list, IQZConfigReaderElements* source);
// Copies the list's elements into the writer list: declared sequences through one sequence
// writer per name, other children through AddEx. An undeclared name raises "Schema element
// with "%s" name was not found.".
void SaveConfigChildren(TQZConfigElements* list, IQZConfigWriterElements* target);
// Element by element, by position; a nil list equals an empty one.
bool ConfigListsEqual(TQZConfigElements* a, TQZConfigElements* b);
bool ConfigListsEqual(TQZConfigElements* a, IQZConfigReaderElements* b);

}  // namespace qz
