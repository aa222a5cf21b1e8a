// A scheme for the tests of derived configurations: a root type with plain, atomic and array
// children and one collection per key kind (Guid, Name, ID, position; Name also with the derive
// modes 1 and 2, ID with mode 2). Guid items hold an atomic child and a nested ID-keyed collection
// of parts with the remaining value types. Elements with a value of their own: "Memo" (a value
// with a further attribute, on the root and on Name items) and "Note" (a child value, on the root
// and on ID items). Typed arrays: strings ("Tags"), integers ("Nums", also on position items),
// floats ("Floats") and Variants ("Vals"). "Grid" holds column definitions and a view whose
// columns follow them (mode 2 with a link path); "Cols" is a plain collection-type child. Built
// once per process (derived types are cached by name for the whole process).
#pragma once

#include <string>
#include <vector>

#include "config/config_tree.h"
#include "config/derived_scheme.h"
#include "config/scheme_model.h"
#include "config/testing/config_test_types.h"

namespace qz::testing {

// Resolves derived type names against the types of the scheme it is added to.
class DerivedNameProvider
    : public TQZImplements<TQZCustomInterfacedObject, IQZConfigSchemeTypeProvider> {
  QZ_CLASS(DerivedNameProvider, TQZCustomInterfacedObject)

 public:
  Ref<IQZConfigSchemeType> FindType(std::string_view name, IQZConfigSchemeTypes* types) override {
    if (!IsDerivedSchemeTypeName(name) || !types) return nullptr;
    Ref<IQZConfigSchemeType> base = types->FindType(DerivedSchemeTypeBaseName(name));
    if (!base) return nullptr;
    return IsDerivedSchemeTypeNameOfKind(name, true) ? GetSequenceDerivedSchemeType(base.get())
                                                     : GetDerivedSchemeType(base.get());
  }
};

struct DerivedTestScheme {
  Ref<TQZInterfacedConfigScheme> Scheme;
  Ref<IQZConfigSchemeType> Sub, Tag, GuidItem, NameItem, IDItem, PosItem, Tags, Root, RootX;
  Ref<IQZConfigSchemeType> Part, Col, ColDefs, ViewCols, View, Grid;
  Ref<IQZConfigSchemeType> Memo, Note, NumItem, Nums, FloatItem, Floats, ValItem, Vals;

  static const DerivedTestScheme& Get() {
    static const DerivedTestScheme s;
    return s;
  }

  // A document whose root "Root" is of the root type, and one whose root "Root" is of the
  // derived root type (where derived configurations are stored).
  Ref<TQZConfig> NewBaseConfig() const { return Make<TQZConfig>(Scheme.get()); }
  Ref<TQZConfig> NewStoredConfig() const { return Make<TQZConfig>(StoredScheme.get()); }
  Ref<TQZInterfacedConfigScheme> StoredScheme;

 private:
  static TQZConfigSchemeType* Impl(const Ref<IQZConfigSchemeType>& t) {
    return dynamic_cast<TQZConfigSchemeType*>(t.get());
  }
  static void AddElem(const Ref<IQZConfigSchemeType>& owner, std::string n,
                      Ref<IQZConfigSchemeType> t, bool atomic = false) {
    auto e = Make<TQZConfigSchemeElement>(n, t, true, "");
    e->SetAtomic(atomic);
    Impl(owner)->Elements()->Add(Ref<TQZConfigSchemeElement>(e));
  }
  static void AddSeq(const Ref<IQZConfigSchemeType>& owner, std::string n,
                     Ref<IQZConfigSchemeType> t, uint8_t mode = 0, std::string link = {}) {
    auto e = Make<TQZConfigSchemeElementSequence>(n, t, 0, kSchemeSequenceMaxCount, "");
    if (mode) e->SetDeriveMode(mode, link);
    Impl(owner)->Elements()->Add(Ref<TQZConfigSchemeElement>(e));
  }

  DerivedTestScheme() {
    Sub = TypeMaker("DrvTSub").Int32("A").String("T");
    Part = TypeMaker("DrvTPart")
               .Int32("ID")
               .String("Caption")
               .Int64("Big")
               .Char("Ch")
               .DateTime("At")
               .Var("V")
               .Enum("E", {"eA", "eB", "eC"})
               .Set("S", {"sA", "sB", "sC"});
    Memo = TypeMaker("DrvTMemo").Enum("VarType", ConfigVarTypeNames()).Var("").String("Unit");
    Note = ValueType("DrvTNote");
    NumItem = TypeMaker("DrvTNum").Int32("");
    Nums = ArrayType(NumItem, "DrvTNums");
    FloatItem = TypeMaker("DrvTFloat").Float("");
    Floats = ArrayType(FloatItem, "DrvTFloats");
    ValItem = ValueType("DrvTVal");
    Vals = ArrayType(ValItem, "DrvTVals");
    GuidItem = TypeMaker("DrvTGuidItem").Guid("Guid").String("Caption").Int32("Size");
    AddElem(GuidItem, "Sub", Sub);
    AddElem(GuidItem, "Box", Sub, true);
    AddSeq(GuidItem, "Part", Part);
    NameItem = TypeMaker("DrvTNameItem").String("Name").String("Caption").Float("F");
    AddElem(NameItem, "Sub", Sub);
    AddElem(NameItem, "Memo", Memo);
    IDItem = TypeMaker("DrvTIDItem").Int32("ID").String("Caption").Bool("On");
    AddElem(IDItem, "Note", Note);
    PosItem = TypeMaker("DrvTPosItem").String("Caption").Int32("Size");
    AddElem(PosItem, "Sub", Sub);
    AddElem(PosItem, "Nums", Nums);
    Tag = TypeMaker("DrvTTag").String("");
    Tags = ArrayType(Tag, "DrvTTags");
    Root = TypeMaker("DrvTRoot")
               .String("Title")
               .Int32("Width")
               .StringEx("Mode", "auto")
               .Bool("Visible");
    AddElem(Root, "Options", Sub);
    AddElem(Root, "Frame", Sub, true);
    AddElem(Root, "Tags", Tags);
    AddElem(Root, "Memo", Memo);
    AddElem(Root, "Note", Note);
    AddElem(Root, "Nums", Nums);
    AddElem(Root, "Floats", Floats);
    AddElem(Root, "Vals", Vals);
    AddSeq(Root, "GItem", GuidItem);
    AddSeq(Root, "NItem", NameItem);
    AddSeq(Root, "IItem", IDItem);
    AddSeq(Root, "PItem", PosItem);
    AddSeq(Root, "NItem1", NameItem, 1);
    AddSeq(Root, "NItem2", NameItem, 2);
    AddSeq(Root, "IItem2", IDItem, 2);
    Col = TypeMaker("DrvTCol").String("Name").String("Caption");
    ColDefs = TypeMaker("DrvTColDefs");
    AddSeq(ColDefs, "Item", Col);
    ViewCols = TypeMaker("DrvTViewCols");
    AddSeq(ViewCols, "Item", Col, 2, "../../../ColumnDefs/Item");
    View = TypeMaker("DrvTView");
    AddElem(View, "Columns", ViewCols);
    Grid = TypeMaker("DrvTGrid");
    AddElem(Grid, "ColumnDefs", ColDefs);
    AddElem(Grid, "View", View);
    AddElem(Root, "Grid", Grid);
    AddElem(Root, "Cols", ColDefs);
    RootX = TypeMaker("DrvTRootX").Base(Root).Int32("Extra");
    Scheme = Make<TQZInterfacedConfigScheme>();
    for (auto* t : {&Sub,  &Part,      &GuidItem, &NameItem, &IDItem, &PosItem, &Tag,  &Tags,
                    &Col,  &ColDefs,   &ViewCols, &View,     &Grid,   &Memo,    &Note, &NumItem,
                    &Nums, &FloatItem, &Floats,   &ValItem,  &Vals,   &Root,    &RootX})
      Scheme->AddType(*t);
    Scheme->AddRootElement("Root", Root, "");
    Scheme->Types()->AddProvider(Make<DerivedNameProvider>());
    StoredScheme = Make<TQZInterfacedConfigScheme>();
    StoredScheme->AddRootElement("Root", GetDerivedSchemeType(Root.get()), "");
    StoredScheme->Types()->AddProvider(Make<DerivedNameProvider>());
  }
};

}  // namespace qz::testing
