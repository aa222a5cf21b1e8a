// The verbatim configuration copy: empty state, snapshots of live objects, copies of stored
// elements written back unchanged (XML and binary), and clones that keep their content.

#include "model/workflow/object_config_wrapper.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "config/config_binary.h"
#include "config/config_tree.h"
#include "config/config_xml.h"
#include "config/scheme_service.h"
#include "config/testing/config_forms.h"
#include "core/testing/error_of.h"
#include "model/model_module.h"
#include "model/workflow/blocks.h"
#include "storage/intf_stream.h"
#include "storage/plain_stream.h"

namespace qz {
namespace {

using testing::ErrorOf;

class ObjectConfigWrapper : public ::testing::Test {
 protected:
  // The model module is registered once for the whole suite, ahead of the first SetUp, so the
  // model objects and scheme types the tests compare exist by then.
  static void SetUpTestSuite() { RegisterModelModule(); }
  // Each test gets its own pair of live objects, so values set by one test cannot reach the next.
  // The comment stands for an object with plain attributes, the annotations for a collection with
  // child elements.
  void SetUp() override {
    fComment = NewOwned<TQZModelNodeComment>();
    fAnnotations = NewOwned<TQZModelAnnotations>();
  }
  void TearDown() override {
    fComment.reset();
    fAnnotations.reset();
  }
  IQZConfigPersistEx* Comment() { return static_cast<IQZConfigPersistEx*>(fComment.get()); }
  IQZConfigPersistEx* Annotations() { return static_cast<IQZConfigPersistEx*>(fAnnotations.get()); }

  Owned<TQZModelNodeComment> fComment;
  Owned<TQZModelAnnotations> fAnnotations;
};

// The type given here is the declared type of the root. Whether it equals the type of the object
// written later decides if the element has to carry an explicit type of its own.
Ref<IQZConfig> NewConfig(IQZConfigSchemeType* type) {
  return CreateConfig(CreateScheme("Root", type).get());
}

std::string XmlOf(IQZConfig* config) { return testing::WriteConfigXmlBytes(config, false); }

std::string BinaryOf(IQZConfig* config) { return testing::WriteConfigBinaryBytes(config); }

// The tree must be built for a declared type before the bytes are read into it. The tests pass the
// same type the bytes were written under, so a difference found later comes from the wrapper.
Ref<IQZConfig> Parse(IQZConfigSchemeType* type, const std::string& data, bool binary) {
  Ref<IQZConfig> config = NewConfig(type);
  if (binary)
    testing::ReadConfigBinaryBytes(config.get(), data);
  else
    testing::ReadConfigXmlBytes(config.get(), data);
  return config;
}

// The root is declared with the object's own scheme type, the plain case; the test for explicit
// types builds its tree by hand with the "Any" type instead.
Ref<IQZConfig> Saved(IQZConfigPersistEx* persist) {
  Ref<IQZConfig> config = NewConfig(persist->get_SchemeType().get());
  config->WriteObjectEx("Root", persist);
  return config;
}

TEST_F(ObjectConfigWrapper, AnEmptyWrapperWritesNothingAndHasTheAnyType) {
  auto wrapper = Make<TQZObjectConfigWrapper>();
  EXPECT_TRUE(wrapper->IsEmpty());
  // Scheme types are compared by address here and below: the wrapper must hand out the very same
  // type object, not an equal one.
  EXPECT_EQ(wrapper->get_SchemeType().get(), TQZAnyConfigSchemeType::SchemeType().get());
  Ref<IQZConfigReaderElement> element;
  wrapper->GetConfigElement(element);
  EXPECT_FALSE(element);

  // Written into an element of the comment's type: no attribute, no child.
  Ref<IQZConfig> config = NewConfig(Comment()->get_SchemeType().get());
  // Save fills an element that already exists, so the root is added by hand and must stay as bare
  // as it was.
  Ref<IQZConfigWriterElement> root = config->get_Elements()->Add("Root", nullptr);
  wrapper->Save(root.get());
  EXPECT_EQ(root->get_Elements()->get_Count(), 0);
  const std::string xml = XmlOf(config.get());
  // Drops the first line, the XML declaration, and compares the rest. Without any line break find
  // gives npos, npos + 1 wraps to 0, and the whole text would be compared.
  EXPECT_EQ(xml.substr(xml.find('\n') + 1), "<Root/>\n");

  // Loading from an empty wrapper is an error, while saving one above is silently nothing.
  EXPECT_EQ(ErrorOf([&] { wrapper->LoadObject(static_cast<IQZConfigPersist*>(Comment())); }),
            "Configuration element with ConfigElement name not found");
}

TEST_F(ObjectConfigWrapper, ASnapshotOfAnObjectLoadsIntoAnother) {
  // Four different numbers go in as left 5, top 6, width 7 and height 8, so two swapped attributes
  // would show up in the checks on the target.
  fComment->SetParams(5, 6, 7, 8, false, true);
  auto wrapper = Make<TQZObjectConfigWrapper>();
  wrapper->SaveObject(Comment());
  EXPECT_EQ(wrapper->get_SchemeType().get(), Comment()->get_SchemeType().get());
  Ref<IQZConfigReaderElement> element;
  wrapper->GetConfigElement(element);
  ASSERT_TRUE(element);
  // The stored root has the wrapper's fixed name, whatever name the object is later saved under.
  EXPECT_EQ(element->get_Name(), "ConfigElement");
  EXPECT_EQ(element->ReadFloat("Width"), 7);
  EXPECT_FALSE(element->ReadBoolean("IsExpanded"));

  auto target = NewOwned<TQZModelNodeComment>();
  wrapper->LoadObject(
      static_cast<IQZConfigPersist*>(static_cast<IQZConfigPersistEx*>(target.get())));
  EXPECT_EQ(target->get_Left(), 5);
  EXPECT_EQ(target->get_Top(), 6);
  EXPECT_EQ(target->get_Width(), 7);
  EXPECT_EQ(target->get_Height(), 8);
  EXPECT_FALSE(target->get_IsExpanded());
}

TEST_F(ObjectConfigWrapper, AStoredElementIsWrittenBackUnchangedInBothForms) {
  // A collection with children, written by a class the wrapper knows nothing about.
  Ref<IQZModelAnnotation> a = static_cast<IQZModelAnnotations*>(fAnnotations.get())->get_Add();
  // The text mixes non-Latin letters with an ampersand and angle brackets, which XML has to
  // escape; the fraction and the negative number test the number format in both forms.
  a->SetParams(1.5, -2, 30, 40, 3, "Текст & <разметка>");
  // A second annotation left as created: an item with no values set must survive the copy too,
  // which the count of 2 at the end confirms.
  static_cast<IQZModelAnnotations*>(fAnnotations.get())->get_Add();
  Ref<IQZConfigSchemeType> type = Annotations()->get_SchemeType();
  Ref<IQZConfig> original = Saved(Annotations());

  for (bool binary : {false, true}) {
    const std::string stored = binary ? BinaryOf(original.get()) : XmlOf(original.get());
    Ref<IQZConfig> read = Parse(type.get(), stored, binary);
    auto wrapper = Make<TQZObjectConfigWrapper>();
    read->ReadObject("Root", static_cast<IQZConfigPersist*>(wrapper.get()));
    EXPECT_EQ(wrapper->get_SchemeType().get(), type.get());

    // Written as the node writes a kept component: an element of the wrapper's type.
    Ref<IQZConfig> again = NewConfig(type.get());
    again->WriteObjectEx("Root", wrapper.get());
    // Compares whole byte strings, so a lost, added or reordered attribute fails even where the
    // values would read back equal.
    EXPECT_EQ(binary ? BinaryOf(again.get()) : XmlOf(again.get()), stored);

    // Loading that again gives equal content.
    auto second = Make<TQZObjectConfigWrapper>();
    again->ReadObject("Root", static_cast<IQZConfigPersist*>(second.get()));
    Ref<IQZConfig> third = NewConfig(type.get());
    third->WriteObjectEx("Root", second.get());
    // A second copy taken from the first copy's output must match as a tree, so repeated load and
    // save cycles do not drift.
    EXPECT_TRUE(third->Equals(again.get()));

    // The kept content loads into a live collection.
    auto live = NewOwned<TQZModelAnnotations>();
    wrapper->LoadObject(
        static_cast<IQZConfigPersist*>(static_cast<IQZConfigPersistEx*>(live.get())));
    ASSERT_EQ(live->Count(), 2);
    EXPECT_EQ(live->AnnotationItem(0)->GetText(), "Текст & <разметка>");
    EXPECT_EQ(live->AnnotationItem(0)->Position()->GetLeft(), 1.5);
  }
}

TEST_F(ObjectConfigWrapper, AnElementOfAnotherTypeThanDeclaredKeepsItsExplicitType) {
  // As a node keeps the component of a missing kind: the element is declared with the "Any"
  // type and stored with the component's own type (xsi:type in XML).
  fComment->SetParams(3, 4, 5, 6, true, false);
  Ref<IQZConfigSchemeType> any = TQZAnyConfigSchemeType::SchemeType();
  Ref<IQZConfig> original = NewConfig(any.get());
  original->WriteObjectEx("Root", Comment());
  const std::string xml = XmlOf(original.get());
  // Stops the test here if the explicit type is not in the XML, since the checks below would then
  // prove nothing about keeping it.
  ASSERT_NE(xml.find("xsi:type=\"TQZModelNodeComment\""), std::string::npos) << xml;

  for (bool binary : {false, true}) {
    const std::string stored = binary ? BinaryOf(original.get()) : xml;
    auto wrapper = Make<TQZObjectConfigWrapper>();
    Parse(any.get(), stored, binary)
        ->ReadObject("Root", static_cast<IQZConfigPersist*>(wrapper.get()));
    // The tree was declared with "Any", yet the wrapper must report the type the element itself
    // carries; the next write relies on it to mark the type again.
    EXPECT_EQ(wrapper->get_SchemeType().get(), Comment()->get_SchemeType().get());
    Ref<IQZConfig> again = NewConfig(any.get());
    again->WriteObjectEx("Root", wrapper.get());
    EXPECT_EQ(binary ? BinaryOf(again.get()) : XmlOf(again.get()), stored);

    // A later load replaces the content; a clone taken before keeps the old one.
    Ref<IQZObjectConfigWrapper> clone = wrapper->Clone();
    // Left goes from 3 to 0 in the live object, so the old and the new content can be told apart
    // by that one attribute.
    fComment->SetParams(0, 0, 0, 0, true, true);
    Ref<IQZConfig> other = Saved(Comment());
    other->ReadObject("Root", static_cast<IQZConfigPersist*>(wrapper.get()));
    Ref<IQZConfigReaderElement> kept, replaced;
    clone->GetConfigElement(kept);
    wrapper->GetConfigElement(replaced);
    EXPECT_EQ(kept->ReadFloat("Left"), 3);
    EXPECT_EQ(replaced->ReadFloat("Left"), 0);
    // Puts the first values back so that the binary pass starts from the same object as the XML
    // pass.
    fComment->SetParams(3, 4, 5, 6, true, false);
  }
}

TEST_F(ObjectConfigWrapper, AClonesContentSurvivesTheNextStoreOfTheOriginal) {
  fComment->SetParams(1, 2, 3, 4, true, true);
  auto wrapper = Make<TQZObjectConfigWrapper>();
  wrapper->SaveObject(Comment());
  Ref<IQZObjectConfigWrapper> clone = wrapper->Clone();
  Ref<IQZConfigReaderElement> before;
  clone->GetConfigElement(before);
  Ref<IQZConfigReaderElement> shared;
  wrapper->GetConfigElement(shared);
  EXPECT_EQ(before.get(), shared.get());  // no deep copy

  fComment->SetParams(9, 9, 9, 9, false, false);
  wrapper->SaveObject(Comment());
  Ref<IQZConfigReaderElement> after;
  clone->GetConfigElement(after);
  // The variable before still holds a counted reference, so its address cannot have been reused by
  // a new element, and equal pointers really mean the same element.
  EXPECT_EQ(after.get(), before.get());
  EXPECT_EQ(after->ReadFloat("Left"), 1);
  Ref<IQZConfigReaderElement> now;
  wrapper->GetConfigElement(now);
  // The original did take the new snapshot: the clone keeps 1 because the trees parted, not
  // because the second store was skipped.
  EXPECT_EQ(now->ReadFloat("Left"), 9);

  // A clone of an empty wrapper is empty.
  Ref<IQZObjectConfigWrapper> emptyClone = Make<TQZObjectConfigWrapper>()->Clone();
  Ref<IQZConfigReaderElement> none;
  emptyClone->GetConfigElement(none);
  EXPECT_FALSE(none);
}

}  // namespace
}  // namespace qz
