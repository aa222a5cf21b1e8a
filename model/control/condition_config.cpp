/*
 * Converts a condition, with its branches and their items, to and from a tree of config elements.
 * Saving copies the live condition into a temporary tree of published config objects and writes
 * that tree with one call. Loading first reads the element into such a tree and then rebuilds the
 * condition from it inside one update. The published property lists tie the objects' members to
 * stored names, captions and defaults. A compare value needs a second step on loading, because its
 * type depends on the item's field and aggregation.
 */
#include "model/control/condition_config.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "config/persist_helpers.h"
#include "config/persist_object.h"
#include "config/published_props.h"

namespace qz {

namespace {

// Shared by the scheme definition, the presence test, the read and the write: this value is
// handled by hand and not through the published property list.
constexpr std::string_view kCompareValue = "CompareValue";

// The stored form of one item. The field is kept in a link of its own (no owner), so that it
// is written in the link's own form.
class TQZConditionItemConfig : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZConditionItemConfig, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZConditionItemConfig)

 public:
  // Link is built before the body runs and is kept for the object's life; HasField, LoadField and
  // SaveField dereference it without a null test.
  TQZConditionItemConfig() : Link(NewOwned<TQZSocketFieldInfoLink>()) {
    InitPublishedDefaults(this);
  }
  TGUID Guid{};
  TQZConcatenationType Concatenation = ctAnd;
  TQZAggregationType Aggregation = atCount;
  TQZRelationType Relation = rtEqual;
  bool CaseSensitive = false;
  // Used on the saving path. On loading, ReadCompareValue returns the value to its caller and does
  // not put it here.
  Variant CompareValue = Variant::Null();
  TQZDataType CompareType = dtVariant;  // what the value is written as
  // A counted reference, so the element stays alive between LoadConfig and the later
  // ReadCompareValue.
  Ref<IQZConfigReaderElement> Reader;   // while loading: the element holding the stored value
  Owned<TQZSocketFieldInfoLink> Link;

  // Either part is enough: a name alone (a field given directly) or a socket GUID alone. With an
  // empty name and a zero GUID the item has no field.
  bool HasField() { return !Link->StoredName().empty() || Link->get_SocketGuid() != TGUID{}; }
  void LoadField(IQZConfigReaderElement* parent) {
    // Cleared first, so that an element without "Field" leaves an empty link and HasField then
    // gives false.
    Link->Clear();
    if (parent->GetReaderElements()->FindReader("Field"))
      parent->ReadObject("Field", static_cast<IQZConfigPersist*>(Link.get()));
  }
  void SaveField(IQZConfigWriterElement* parent) {
    // An item without a field writes no "Field" element, which LoadField accepts as absent.
    if (HasField()) SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(Link.get()), "Field");
  }
  void LoadConfig(IQZConfigReaderElement* reader) override {
    TQZConfigPersistInterfacedObject::LoadConfig(reader);
    // The value is read once the item knows its field and aggregation (ReadCompareValue): its
    // type is the item's compare data type then.
    Reader = reader->IsAssigned(kCompareValue) ? Ref<IQZConfigReaderElement>(reader) : nullptr;
  }
  // The stored value as a value of type (a type the item cannot tell, dtNone, reads the value
  // as it was stored); Null when none is stored.
  Variant ReadCompareValue(TQZDataType type) {
    // The reference is moved out of the member, so the value is meant to be taken once per load
    // and the element is released when this call ends.
    Ref<IQZConfigReaderElement> reader = std::move(Reader);
    if (!reader) return Variant::Null();
    // For example, dtNone asks the reader for dtVariant, while any other type is passed on
    // unchanged.
    Variant value = reader->ReadVariant(kCompareValue, type == dtNone ? dtVariant : type);
    // An empty variant is turned into Null, so the caller meets a single form of "no value".
    return value.IsEmpty() ? Variant::Null() : value;
  }
  void SaveConfig(IQZConfigWriterElement* writer) override {
    TQZConfigPersistInterfacedObject::SaveConfig(writer);
    // A Null or empty value leaves no trace in the element. On loading, IsAssigned is then false,
    // Reader stays null and ReadCompareValue gives Null again.
    if (!CompareValue.IsNullOrEmpty())
      writer->WriteVariant(kCompareValue, CompareValue,
                           CompareType == dtNone ? dtVariant : CompareType);
  }
};

// Adds the compare value to the scheme by hand as a variant attribute, because SaveConfig writes
// it outside the published properties below.
void DefineConditionItem(IQZPublishedConfigSchemeTypeBuilder* builder) {
  builder->get_Attributes()->AddVariant(std::string(kCompareValue), true, "Сравниваемое значение");
}

// The stored names differ from some members: Concatenation is stored as ConcatenationType, for
// instance. The defaults repeat the member initialisers (ctAnd, atCount, rtEqual, false), so a
// change to one needs the same change to the other.
QZ_PUBLISHED_PROPERTIES_EX(
    TQZConditionItemConfig, &DefineConditionItem,
    QZ_PROP_FIELD(Guid, Guid).Caption("Guid элемента").Key(),
    ChildElement<&TQZConditionItemConfig::LoadField, &TQZConditionItemConfig::SaveField>(
        "Field", &TQZSocketFieldInfoLink::PublishedSchemeType, false, true)
        .Caption("Сравниваемое поле"),
    QZ_PROP_FIELD(ConcatenationType, Concatenation).Default(ctAnd).Caption("Оператор сцепливания"),
    QZ_PROP_FIELD(AggregationType, Aggregation).Default(atCount).Caption("Функция агрегации"),
    QZ_PROP_FIELD(RelationType, Relation).Default(rtEqual).Caption("Тип отношения"),
    QZ_PROP_FIELD(CaseSensitive, CaseSensitive).Default(false).Caption("Учитывать регистр"))

class TQZConditionItemsConfig : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZConditionItemsConfig, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZConditionItemsConfig)

 public:
  // The order of the vector is the order of the items in the branch; loading adds them back from
  // first to last.
  std::vector<Ref<TQZConditionItemConfig>> Items;
};

QZ_PUBLISHED_PROPERTIES(TQZConditionItemsConfig,
                        Sequence<&TQZConditionItemsConfig::Items>("Item").Caption("Элемент"))

class TQZConditionBranchConfig : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZConditionBranchConfig, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZConditionBranchConfig)

 public:
  // Conditions is made at once because SaveConditionConfig pushes items into it without creating
  // it.
  TQZConditionBranchConfig() : Conditions(Make<TQZConditionItemsConfig>()) {
    InitPublishedDefaults(this);
  }
  TGUID Guid{};
  std::string DisplayName;
  bool ActiveInDebug = false;
  Ref<TQZConditionItemsConfig> Conditions;

  // Reads into a new list object, so items from an earlier load cannot mix with the stored ones.
  void LoadItems(IQZConfigReaderElement* parent) {
    // The element must be there: a branch without it raises the reader's not-found error
    // rather than loading as an empty branch.
    Conditions = Make<TQZConditionItemsConfig>();
    parent->GetReaderElements()
        ->ReaderByName("ConditionItems")
        ->ReadObject(static_cast<IQZConfigPersist*>(Conditions.get()));
  }
  // There is no test for an empty list here, unlike in SaveField, because LoadItems insists on
  // finding the element.
  void SaveItems(IQZConfigWriterElement* parent) {
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(Conditions.get()), "ConditionItems");
  }
};

QZ_PUBLISHED_PROPERTIES(
    TQZConditionBranchConfig, QZ_PROP_FIELD(Guid, Guid).Caption("Guid элемента").Key(),
    QZ_PROP_FIELD(DisplayName, DisplayName).Default("").Caption("Caption"),
    ChildElement<&TQZConditionBranchConfig::LoadItems, &TQZConditionBranchConfig::SaveItems>(
        "ConditionItems", &TQZConditionItemsConfig::PublishedSchemeType, false, false)
        .Caption("Список условий"),
    QZ_PROP_FIELD(ActiveInDebug, ActiveInDebug)
        .Default(false)
        .Caption("Выполнять ветвь в режиме отладки"))

class TQZConditionBranchesConfig : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZConditionBranchesConfig, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZConditionBranchesConfig)

 public:
  std::vector<Ref<TQZConditionBranchConfig>> Branches;
};

QZ_PUBLISHED_PROPERTIES(TQZConditionBranchesConfig,
                        Sequence<&TQZConditionBranchesConfig::Branches>("Item").Caption("Элемент"))

class TQZConditionConfig : public TQZConfigPersistInterfacedObject {
  QZ_CLASS(TQZConditionConfig, TQZConfigPersistInterfacedObject)
  QZ_PUBLISHED(TQZConditionConfig)

 public:
  // As with a branch's Conditions, the list exists from the start and SaveConditionConfig appends
  // to it directly.
  TQZConditionConfig() : Branches(Make<TQZConditionBranchesConfig>()) {
    InitPublishedDefaults(this);
  }
  bool DebugMode = false, DebugElseBranch = false, DebugAllBranches = false;
  Ref<TQZConditionBranchesConfig> Branches;

  void LoadBranches(IQZConfigReaderElement* parent) {
    // The element must be there, as the branches' own element is (see LoadItems).
    Branches = Make<TQZConditionBranchesConfig>();
    parent->GetReaderElements()
        ->ReaderByName("ConditionBranchItems")
        ->ReadObject(static_cast<IQZConfigPersist*>(Branches.get()));
  }
  // Called for a condition without branches too, since LoadBranches requires this element.
  void SaveBranches(IQZConfigWriterElement* parent) {
    SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(Branches.get()), "ConditionBranchItems");
  }
};

QZ_PUBLISHED_PROPERTIES(
    TQZConditionConfig,
    ChildElement<&TQZConditionConfig::LoadBranches, &TQZConditionConfig::SaveBranches>(
        "ConditionBranchItems", &TQZConditionBranchesConfig::PublishedSchemeType, false, false)
        .Caption("Список ветвей условия"),
    QZ_PROP_FIELD(DebugMode, DebugMode).Default(false).Caption("Режим отладки"),
    QZ_PROP_FIELD(DebugElseBranch, DebugElseBranch)
        .Default(false)
        .Caption("Отлаживать ветвь \"Иначе\""),
    QZ_PROP_FIELD(DebugAllBranches, DebugAllBranches)
        .Default(false)
        .Caption("Отлаживать все ветви условия"))

}  // namespace

// The type of the outermost object; the branch, item and field types hang below it through the
// child elements and sequences declared above.
Ref<IQZConfigSchemeType> ConditionConfigSchemeType() {
  return TQZConditionConfig::PublishedSchemeType();
}

// Builds the whole copy before anything is written. A condition with two branches of three items
// and one item gives two branch objects and four item objects, written together by the last call.
void SaveConditionConfig(const TQZCondition& condition, IQZConfigWriterElement* parent,
                         std::string_view name) {
  Ref<TQZConditionConfig> config = Make<TQZConditionConfig>();
  config->DebugMode = condition.DebugMode();
  config->DebugElseBranch = condition.DebugElseBranch();
  config->DebugAllBranches = condition.DebugAllBranches();
  for (int32_t b = 0; b < condition.BranchCount(); ++b) {
    const TQZConditionBranch* branch = condition.Branch(b);
    Ref<TQZConditionBranchConfig> stored = Make<TQZConditionBranchConfig>();
    stored->Guid = branch->Guid();
    stored->DisplayName = branch->DisplayName();
    stored->ActiveInDebug = branch->ActiveInDebug();
    for (int32_t i = 0; i < branch->ItemCount(); ++i) {
      const TQZConditionItem* item = branch->Item(i);
      Ref<TQZConditionItemConfig> s = Make<TQZConditionItemConfig>();
      s->Guid = item->Guid();
      s->Concatenation = item->ConcatenationType();
      s->Aggregation = item->AggregationType();
      s->Relation = item->RelationType();
      s->CaseSensitive = item->CaseSensitive();
      s->CompareValue = item->CompareValue();
      // Taken along with the value, because loading asks for the value by the item's
      // CompareDataType as well.
      s->CompareType = item->CompareDataType();
      // A field given by the link keeps its port and the current name of its target (a
      // renamed column is stored under its new name); one given directly its name.
      const TGUID socket = item->FieldLink()->get_SocketGuid();
      // Stored even when zero. HasField then depends on the name alone, and with an empty name no
      // "Field" element is written.
      s->Link->StoreSocketGuid(socket);
      s->Link->LoadStoredName(socket != TGUID{} ? item->FieldLink()->get_Name()
                                                : item->Field().Name());
      stored->Conditions->Items.push_back(std::move(s));
    }
    config->Branches->Branches.push_back(std::move(stored));
  }
  SaveObjectEx(parent, static_cast<IQZConfigPersistEx*>(config.get()), name);
}

void LoadConditionConfig(TQZCondition& condition, IQZConfigReaderElement* parent,
                         std::string_view name) {
  // The element must be there: a configuration without it raises the reader's not-found error
  // rather than loading as an empty condition.
  Ref<IQZConfigReaderElement> element = parent->GetReaderElements()->ReaderByName(name);
  // The element is read completely before the condition is touched, so an error raised up to this
  // point leaves the condition as it was.
  Ref<TQZConditionConfig> config = Make<TQZConditionConfig>();
  element->ReadObject(static_cast<IQZConfigPersist*>(config.get()));
  // Groups the deletions, additions and setter calls below into one update. Both ways out of the
  // block must call EndUpdate to balance it.
  condition.BeginUpdate();
  try {
    while (condition.BranchCount() > 0) condition.DeleteBranch(condition.BranchCount() - 1);
    for (const Ref<TQZConditionBranchConfig>& stored : config->Branches->Branches) {
      TQZConditionBranch* branch = condition.AddBranch(stored->DisplayName);
      branch->SetGuid(stored->Guid);
      branch->SetDisplayName(stored->DisplayName);
      branch->SetActiveInDebug(stored->ActiveInDebug);
      for (const Ref<TQZConditionItemConfig>& s : stored->Conditions->Items) {
        TQZConditionItem* item = branch->AddItem();
        item->SetGuid(s->Guid);
        // The field comes before the settings and the compare value, since the type of that value
        // is derived from it. An item stored without a field skips this call.
        if (s->HasField()) item->SetLinkedField(s->Link->get_SocketGuid(), s->Link->StoredName());
        // Null stands in for the compare value here: its type can be asked for only after the
        // field and the aggregation are set.
        item->LoadSettings(s->Concatenation, s->Aggregation, s->Relation, Variant::Null(),
                           s->CaseSensitive);
        // CompareDataType is evaluated now, with field and aggregation in place, and decides how
        // the kept element is read. If it is dtNone, the value is read as it was stored.
        item->LoadCompareValue(s->ReadCompareValue(item->CompareDataType()));
      }
    }
    condition.SetDebugMode(config->DebugMode);
    condition.SetDebugElseBranch(config->DebugElseBranch);
    condition.SetDebugAllBranches(config->DebugAllBranches);
  } catch (...) {
    // Closes the update on the failing path too, before the same exception goes on to the caller.
    // The old branches are not brought back.
    condition.EndUpdate(true);
    throw;
  }
  condition.EndUpdate(true);
}

// Names the five config classes of this form. A new class must be added both here and in
// FinalizeConditionConfig, so that the two lists stay equal.
void RegisterConditionConfig() {
  RegisterPublishedClasses<TQZConditionItemConfig, TQZConditionItemsConfig,
                           TQZConditionBranchConfig, TQZConditionBranchesConfig,
                           TQZConditionConfig>();
}

void FinalizeConditionConfig() noexcept {
  ReleasePublishedClassTypes<TQZConditionItemConfig, TQZConditionItemsConfig,
                             TQZConditionBranchConfig, TQZConditionBranchesConfig,
                             TQZConditionConfig>();
}

}  // namespace qz
