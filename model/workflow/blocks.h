// What the web client draws on a workflow canvas: the position of a node, the comment box of a
// node, and the free annotations of a workflow (a rectangle with a style number and a text).
// The server stores, saves and loads these values and never interprets them.
//
//     auto* comment = New<TQZModelNodeComment>();           // expanded, visible, all zero
//     comment->SetParams(80, -80, 100, 64, true, true);
//     Ref<IQZModelAnnotation> a = annotations->AddModelAnnotation(/*WithBackup=*/true);
//     a->SetParams(10, 20, 200, 50, 1, "Note");            // one change report
//
// Block setters store unconditionally and tell nobody; their owners report changes. An
// annotation reports its own style and text changes to its collection, and the collection
// tells the workflow that owns it (IQZModelAnnotationsOwner) about additions (0) and
// deletions (2).
//
// Stored form: "Left", "Top" (default 0), a rectangle adds "Width", "Height" (always stored);
// a comment declares all six with the defaults a reader assumes for a missing attribute (80,
// -80, 100, 64, True, True). An annotation stores its item keys, "StyleNum", "Text" and the
// child "Position" with its rectangle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "config/guided_collection.h"
#include "config/persist_object.h"
#include "core/registry/scopes.h"
#include "model/model_intf.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Blocks.

class TQZCustomBlockPosition : public TQZCustomConfigPersistObject {
  QZ_CLASS(TQZCustomBlockPosition, TQZCustomConfigPersistObject)
  QZ_PUBLISHED(TQZCustomBlockPosition)

 public:
  double GetLeft() const noexcept { return fLeft; }
  double GetTop() const noexcept { return fTop; }
  void SetLeft(double value) noexcept { fLeft = value; }
  void SetTop(double value) noexcept { fTop = value; }
  void SetPosition(double left, double top) noexcept {
    fLeft = left;
    fTop = top;
  }
  // The state after construction.
  virtual void Reset() noexcept { SetPosition(0, 0); }

 private:
  double fLeft = 0;
  double fTop = 0;
};

class TQZCustomBlockRect : public TQZCustomBlockPosition {
  QZ_CLASS(TQZCustomBlockRect, TQZCustomBlockPosition)
  QZ_PUBLISHED(TQZCustomBlockRect)

 public:
  double GetWidth() const noexcept { return fWidth; }
  double GetHeight() const noexcept { return fHeight; }
  void SetWidth(double value) noexcept { fWidth = value; }
  void SetHeight(double value) noexcept { fHeight = value; }
  void SetSize(double width, double height) noexcept {
    fWidth = width;
    fHeight = height;
  }
  // Right = Left + Width, Bottom = Top + Height; true when any of the four is not 0 (NaN
  // counts as not 0).
  bool GetBounds(double& left, double& top, double& right, double& bottom) const noexcept;
  // Width = Right - Left, Height = Bottom - Top, as they come (no normalisation).
  void SetBounds(double left, double top, double right, double bottom) noexcept;
  void Reset() noexcept override {
    TQZCustomBlockPosition::Reset();
    SetSize(0, 0);
  }

 private:
  double fWidth = 0;
  double fHeight = 0;
};

// A block class that implements Intf, IQZBlockPosition or a descendant, over Base (a
// TQZCustomBlockPosition): the position's members answered from Base's.
template <class Base, class Intf>
class TQZBlockPositionOf : public TQZConfigPersistImplements<Base, Intf> {
  using Inherited = TQZConfigPersistImplements<Base, Intf>;

 public:
  using Inherited::Inherited;
  double get_Left() override { return this->GetLeft(); }
  double get_Top() override { return this->GetTop(); }
  void set_Left(double Value) override { this->SetLeft(Value); }
  void set_Top(double Value) override { this->SetTop(Value); }
  void SetPosition(double Left, double Top) override { Base::SetPosition(Left, Top); }
};

// The same for Intf, IQZBlockRect or a descendant, over Base (a TQZCustomBlockRect): the
// rectangle's members too.
template <class Base, class Intf>
class TQZBlockRectOf : public TQZBlockPositionOf<Base, Intf> {
  using Inherited = TQZBlockPositionOf<Base, Intf>;

 public:
  using Inherited::Inherited;
  double get_Width() override { return this->GetWidth(); }
  double get_Height() override { return this->GetHeight(); }
  void set_Width(double Value) override { this->SetWidth(Value); }
  void set_Height(double Value) override { this->SetHeight(Value); }
  void SetSize(double Width, double Height) override { Base::SetSize(Width, Height); }
  bool GetBounds(double& Left, double& Top, double& Right, double& Bottom) override {
    return Base::GetBounds(Left, Top, Right, Bottom);
  }
  void SetBounds(double Left, double Top, double Right, double Bottom) override {
    Base::SetBounds(Left, Top, Right, Bottom);
  }
};

// The rectangle of an annotation.
class TQZBlockRect : public TQZBlockRectOf<TQZCustomBlockRect, IQZBlockRect> {
  QZ_CLASS(TQZBlockRect, TQZCustomBlockRect)
};

// The position of a model node on the canvas.
class TQZModelNodePosition
    : public TQZBlockPositionOf<TQZCustomBlockPosition, IQZModelNodePosition> {
  QZ_CLASS(TQZModelNodePosition, TQZCustomBlockPosition)
};

// The comment box of a model node: a rectangle that may be collapsed or hidden. A new one is
// expanded and visible at 0, 0 with no size (the scheme's defaults only say what a reader
// assumes for missing attributes).
class TQZModelNodeComment : public TQZBlockRectOf<TQZCustomBlockRect, IQZModelNodeComment> {
  QZ_CLASS(TQZModelNodeComment, TQZCustomBlockRect)
  QZ_PUBLISHED(TQZModelNodeComment)

 public:
  bool IsExpanded() const noexcept { return fIsExpanded; }
  bool IsVisible() const noexcept { return fIsVisible; }
  void Reset() noexcept override {
    TQZCustomBlockRect::Reset();
    fIsExpanded = true;
    fIsVisible = true;
  }

  bool get_IsExpanded() override { return fIsExpanded; }
  bool get_IsVisible() override { return fIsVisible; }
  void set_IsExpanded(bool Value) override { fIsExpanded = Value; }
  void set_IsVisible(bool Value) override { fIsVisible = Value; }
  // All six at once, no comparison, no report.
  void SetParams(double Left, double Top, double Width, double Height, bool IsExpanded,
                 bool IsVisible) override;

 private:
  bool fIsExpanded = true;
  bool fIsVisible = true;
};

// ---------------------------------------------------------------------------------------
// Annotations.

class TQZModelAnnotations;

class TQZModelAnnotation
    : public TQZImplementsForwarding<TQZNamedGuidedCollectionItem,
                                     TQZForwards<IQZNamedGuidedCollectionItem>,
                                     IQZInterfacesScopeContainer, IQZModelAnnotation> {
  QZ_CLASS(TQZModelAnnotation, TQZNamedGuidedCollectionItem)
  QZ_PUBLISHED(TQZModelAnnotation)

 public:
  TQZModelAnnotation();

  // The workflow of the collection the annotation is in (nil for none).
  IQZModelAnnotationsOwner* WorkFlow() const noexcept { return fWorkFlow; }
  TQZInterfacesScope* Scope() const noexcept { return fScope; }
  TQZBlockRect* Position() const noexcept { return fPosition; }
  int32_t GetStyleNum() const noexcept { return fStyleNum; }
  const std::string& GetText() const noexcept { return fText; }
  // Stores without a change report (the load).
  void StoreStyleNum(int32_t value) noexcept { fStyleNum = value; }
  void StoreText(std::string_view value) { fText = value; }

  // Takes the workflow of the new collection and chains the scope to the workflow's scope.
  void SetCollection(TQZBaseCollection* value) override;

  // "Position": the rectangle; an absent element leaves an all-zero rectangle.
  void LoadPosition(IQZConfigReaderElement* parent);
  void SavePosition(IQZConfigWriterElement* parent);

  Ref<IQZInterfacesScope> get_Scope() override;
  Ref<IQZBlockRect> get_Position() override;
  int32_t get_StyleNum() override { return fStyleNum; }
  std::string get_Text() override { return fText; }
  // Nothing when unchanged; otherwise stored and reported to the collection.
  void set_StyleNum(int32_t Value) override;
  void set_Text(std::string_view Value) override;
  // Nothing when all six equal the stored values (the doubles by floating-point equality);
  // otherwise the rectangle, the style and the text are stored and one change is reported.
  void SetParams(double Left, double Top, double Width, double Height, int32_t StyleNum,
                 std::string_view Text) override;

 protected:
  void DoDispose() override;

 private:
  // Creates the scope when there is none and links a parentless scope to the workflow's.
  void ChainScope();
  IQZModelAnnotationsOwner* fWorkFlow = nullptr;
  TQZInterfacesScope* fScope = nullptr;
  TQZBlockRect* fPosition = nullptr;
  int32_t fStyleNum = 0;
  std::string fText;
};

class TQZModelAnnotations
    : public TQZImplementsForwarding<TQZNamedGuidedCollection,
                                     TQZForwards<IQZNamedGuidedCollection>, IQZModelAnnotations> {
  QZ_CLASS(TQZModelAnnotations, TQZNamedGuidedCollection)
  QZ_PUBLISHED(TQZModelAnnotations)

 public:
  // The workflow is the owner when the owner is one (a class deriving from
  // IQZModelAnnotationsOwner; made in its constructor body or later, so the cast finds it).
  explicit TQZModelAnnotations(TQZObject* owner = nullptr, TQZItemClass itemClass = {});
  TQZItemClass DefaultItemClass(TQZObject* owner) const override;
  TQZItemClass ItemBaseClass() const override;

  IQZModelAnnotationsOwner* WorkFlow() const noexcept { return fWorkFlow; }
  TQZModelAnnotation* AnnotationItem(int32_t index) const {
    return static_cast<TQZModelAnnotation*>(GetItem(index));
  }

  using IQZModelAnnotations::Delete;
  using TQZNamedGuidedCollection::Delete;
  Ref<IQZModelAnnotation> AnnotationAt(int32_t Index) override;
  Ref<IQZModelAnnotation> AddAnnotation() override;
  // Without WithBackup as AddAnnotation. With it, inside an update bracket, the new
  // annotation gets an update cookie of the workflow's backup service (the add-annotation
  // manager), released on return; when the cookie cannot be opened the annotation is disposed
  // again and the error passes on.
  Ref<IQZModelAnnotation> AddModelAnnotation(bool WithBackup) override;
  // The annotation must be an item of this collection ("The processed item does not belong
  // to the specified list", checked before anything is recorded); with WithBackup a backup
  // point of the delete-annotation manager is recorded first.
  void DeleteAnnotation(IQZModelAnnotation* Annotation, bool WithBackup) override;

 protected:
  // After the inherited handling, an addition (0) or a deletion (2) is told to the workflow.
  void ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) override;
  void DoDispose() override;

 private:
  // The workflow's backup service; raises without a workflow.
  Ref<IQZConfigBackupService> BackupService() const;
  IQZModelAnnotationsOwner* fWorkFlow = nullptr;
};

void RegisterModelBlocks();
void FinalizeModelBlocks() noexcept;

}  // namespace qz
