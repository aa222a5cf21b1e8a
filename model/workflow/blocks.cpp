/*
 * Implements the block rectangles, node comments and annotations of a workflow and publishes their
 * properties for configuration loading and saving. An annotation owns its rectangle and its
 * interfaces scope; when it joins a collection, it takes the workflow from there and links its
 * scope below the workflow's. The collection reports additions and removals to the workflow
 * through ItemNotify and can record backup points for them. The property tables near the end tie
 * the fields to their stored names; RegisterModelBlocks registers them and FinalizeModelBlocks
 * releases their types.
 */
#include "model/workflow/blocks.h"

#include <utility>

#include "config/collection.h"
#include "config/scheme_builder.h"
#include "core/errors/except_utils.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Blocks

bool TQZCustomBlockRect::GetBounds(double& left, double& top, double& right,
                                   double& bottom) const noexcept {
  // The outputs are written even when the result is false, which happens only if all four are
  // zero. A block at 10, 20 sized 100 by 64 gives 10, 20, 110, 84 and true.
  left = GetLeft();
  top = GetTop();
  right = left + fWidth;
  bottom = top + fHeight;
  // A NaN is not equal to 0, so it counts as set.
  return !(left == 0 && top == 0 && right == 0 && bottom == 0);
}

// Converts edges to the stored position and size: 10, 20, 110, 84 passes on a width of 100 and a
// height of 64. The edges are not put in order, so a right edge below the left one passes a
// negative width.
void TQZCustomBlockRect::SetBounds(double left, double top, double right, double bottom) noexcept {
  SetPosition(left, top);
  SetSize(right - left, bottom - top);
}

// Stores the values without comparing them first and, unlike the SetParams of an annotation, makes
// no Changed call of its own. The qualified names call the base setters without virtual dispatch.
void TQZModelNodeComment::SetParams(double Left, double Top, double Width, double Height,
                                    bool IsExpanded, bool IsVisible) {
  TQZCustomBlockPosition::SetPosition(Left, Top);
  TQZCustomBlockRect::SetSize(Width, Height);
  fIsExpanded = IsExpanded;
  fIsVisible = IsVisible;
}

// ---------------------------------------------------------------------------------------
// Annotations

TQZModelAnnotation::TQZModelAnnotation() {
  fPosition = New<TQZBlockRect>();
  // No collection has been set yet, so this only creates the scope; the link to a parent waits for
  // SetCollection.
  ChainScope();
}

// Each owned pointer is cleared before its object is freed, so code reached during the Free finds
// null and a repeated call frees nothing twice. The workflow is not owned, so its pointer is only
// dropped.
void TQZModelAnnotation::DoDispose() {
  if (TQZInterfacesScope* scope = std::exchange(fScope, nullptr)) scope->Free();
  if (TQZBlockRect* position = std::exchange(fPosition, nullptr)) position->Free();
  fWorkFlow = nullptr;
  TQZImplements::DoDispose();
}

// Can be called repeatedly: the scope is created once and linked only while it has no parent. The
// disposed check keeps a late call from creating a new scope after DoDispose has freed the old
// one.
void TQZModelAnnotation::ChainScope() {
  if (IsDisposed()) return;
  if (!fScope) fScope = TQZInterfacesScope::Create(static_cast<IQZModelAnnotation*>(this));
  if (!fWorkFlow || fScope->get_Parent()) return;
  // The workflow is known here only by its owner interface, so the scope container is sought by a
  // cross-cast. Without one the annotation's scope simply stays without a parent.
  auto* container = dynamic_cast<IQZInterfacesScopeContainer*>(fWorkFlow);
  if (!container) return;
  if (Ref<IQZInterfacesScope> parent = container->get_Scope())
    InitializeChildScope(parent.get(), fScope->AsScope());
}

void TQZModelAnnotation::SetCollection(TQZBaseCollection* value) {
  // The workflow is known before the collection reports the arrival, so its subscribers see
  // the annotation linked to the workflow's scope.
  auto* annotations = dynamic_cast<TQZModelAnnotations*>(value);
  // A null value, or a collection of another class, leaves the annotation without a workflow.
  fWorkFlow = annotations ? annotations->WorkFlow() : nullptr;
  ChainScope();
  TQZImplements::SetCollection(value);
}

// Null once the annotation is disposed, as with get_Position, so callers have to test the result.
Ref<IQZInterfacesScope> TQZModelAnnotation::get_Scope() {
  return fScope ? Ref<IQZInterfacesScope>(fScope->AsScope()) : nullptr;
}

Ref<IQZBlockRect> TQZModelAnnotation::get_Position() {
  return fPosition ? Ref<IQZBlockRect>(static_cast<IQZBlockRect*>(fPosition)) : nullptr;
}

// Setting the same value again reports nothing. Otherwise the field is stored before Changed, so
// listeners read the new value.
void TQZModelAnnotation::set_StyleNum(int32_t Value) {
  if (fStyleNum == Value) return;
  fStyleNum = Value;
  Changed(false);
}

void TQZModelAnnotation::set_Text(std::string_view Value) {
  if (fText == Value) return;
  fText = Value;
  Changed(false);
}

// Applies the whole set with a single Changed call, where separate setters could report several.
// Nothing is reported if all values are equal; a NaN never compares equal, so it goes through each
// time.
void TQZModelAnnotation::SetParams(double Left, double Top, double Width, double Height,
                                   int32_t StyleNum, std::string_view Text) {
  if (fPosition && fPosition->GetLeft() == Left && fPosition->GetTop() == Top &&
      fPosition->GetWidth() == Width && fPosition->GetHeight() == Height && fStyleNum == StyleNum &&
      fText == Text)
    return;
  if (fPosition) {
    fPosition->TQZCustomBlockPosition::SetPosition(Left, Top);
    fPosition->TQZCustomBlockRect::SetSize(Width, Height);
  }
  fStyleNum = StyleNum;
  fText = Text;
  Changed(false);
}

void TQZModelAnnotation::LoadPosition(IQZConfigReaderElement* parent) {
  if (!fPosition) return;
  if (Ref<IQZConfigReaderElement> e = parent->get_Elements()->FindItem("Position")) {
    fPosition->LoadConfig(e.get());
  } else {
    // A missing element resets the rectangle, so loading over an annotation in use does not leave
    // its old position behind.
    fPosition->Reset();
  }
}

// Writes the element even for a zero rectangle. Its name must stay the same here, in LoadPosition
// and in the property table.
void TQZModelAnnotation::SavePosition(IQZConfigWriterElement* parent) {
  if (!fPosition) return;
  Ref<IQZConfigWriterElement> e =
      parent->get_Elements()->Add("Position", fPosition->GetConfigSchemeType().get());
  fPosition->SaveConfig(e.get());
}

// An owner that does not implement the interface leaves fWorkFlow null: annotations can still be
// added, but nobody is told, and operations with backup raise.
TQZModelAnnotations::TQZModelAnnotations(TQZObject* owner, TQZItemClass itemClass)
    : TQZForward(owner, itemClass), fWorkFlow(dynamic_cast<IQZModelAnnotationsOwner*>(owner)) {}

// The base is disposed first, while fWorkFlow is still set, so that any ItemNotify call made
// during it can reach the workflow.
void TQZModelAnnotations::DoDispose() {
  TQZImplements::DoDispose();
  fWorkFlow = nullptr;
}

TQZItemClass TQZModelAnnotations::DefaultItemClass(TQZObject* /*owner*/) const {
  return ItemClassOf<TQZModelAnnotation>();
}

TQZItemClass TQZModelAnnotations::ItemBaseClass() const {
  return ItemClassOf<TQZModelAnnotation>();
}

Ref<IQZModelAnnotation> TQZModelAnnotations::AnnotationAt(int32_t Index) {
  return QueryItemInterface<IQZModelAnnotation>(GetItem(Index));
}

Ref<IQZModelAnnotation> TQZModelAnnotations::AddAnnotation() {
  return QueryItemInterface<IQZModelAnnotation>(Add());
}

Ref<IQZConfigBackupService> TQZModelAnnotations::BackupService() const {
  if (!fWorkFlow) CreateParamNotInitializedError("WorkFlow", "BackupService")->Raise();
  return fWorkFlow->GetConfigBackupService();
}

Ref<IQZModelAnnotation> TQZModelAnnotations::AddModelAnnotation(bool WithBackup) {
  if (!WithBackup) return AddAnnotation();
  // Fetched before anything is added, so a collection without a workflow raises here and stays
  // unchanged.
  Ref<IQZConfigBackupService> service = BackupService();
  Ref<IQZBackupPointCookie> cookie;
  Ref<IQZModelAnnotation> result;
  BeginUpdate();
  try {
    TQZBaseCollectionItem* item = Add();
    result = QueryItemInterface<IQZModelAnnotation>(item);
    // The annotation must exist before a backup point can refer to it, so a failure here has to
    // undo the addition.
    try {
      service->CreateBackupPointUpdateCookie(result.get(), IQZAddAnnotationBackupManager::IID,
                                             cookie);
    } catch (...) {
      // Drops the references to the backup point and the annotation before the item is deleted.
      cookie = nullptr;
      result = nullptr;
      // Deleted rather than just freed, so the workflow that was told of the addition hears
      // of the removal too.
      if (!item->IsDisposed()) DeleteItemObject(item);
      throw;
    }
  } catch (...) {
    // The update is closed on the failure path too, after the inner handler has removed the item;
    // otherwise the collection would stay in its updating state.
    EndUpdate();
    throw;
  }
  EndUpdate();
  // Releasing the cookie completes the backup point.
  cookie = nullptr;
  return result;
}

// Null is ignored, while an annotation of another collection raises.
void TQZModelAnnotations::DeleteAnnotation(IQZModelAnnotation* Annotation, bool WithBackup) {
  if (!Annotation) return;
  auto* item = dynamic_cast<TQZModelAnnotation*>(Annotation);
  // Checked first, so a foreign annotation leaves no backup point behind.
  if (!item || item->Collection() != this) CreateSenderError(this, SItemNotInList)->Raise();
  // Holds the annotation until return, so it outlives its removal from the list even if the list
  // had the last reference.
  Ref<IQZModelAnnotation> keep(Annotation);
  // The backup point comes before the deletion, while the annotation is still in the list.
  if (WithBackup)
    BackupService()->CreateBackupPoint(Annotation, IQZDeleteAnnotationBackupManager::IID);
  DeleteItemObject(item);
}

// Forwards only cnAdded and cnDeleting, after the base has handled the action. An item without the
// annotation interface is passed over silently.
void TQZModelAnnotations::ItemNotify(TQZBaseCollectionItem* item, TCollectionNotification action) {
  TQZImplements::ItemNotify(item, action);
  if (!fWorkFlow || (action != cnAdded && action != cnDeleting)) return;
  if (Ref<IQZModelAnnotation> annotation = QueryItemInterface<IQZModelAnnotation>(item))
    fWorkFlow->AnnotationChanged(annotation.get(), static_cast<uint8_t>(action));
}

// ---------------------------------------------------------------------------------------
// Scheme classes

namespace {

void DefineAnnotations(IQZPublishedConfigSchemeTypeBuilder* builder) {
  DefineCollectionItems(builder, TQZModelAnnotation::StaticClass());
}

// Passed by address in the annotation's table, so naming it there does not itself build the type.
Ref<IQZConfigSchemeType> BlockRectSchemeType() { return TQZCustomBlockRect::PublishedSchemeType(); }

}  // namespace

// A missing coordinate of a position loads as 0 and one of a rectangle's size as 0 too (the size
// is always stored); a comment restates all four with the defaults a reader assumes for a
// missing attribute, which a new comment does not hold (it starts at zero).
QZ_PUBLISHED_PROPERTIES(TQZCustomBlockPosition,
                        QZ_PROP_AS(Left, Float).Default(0.0).Caption("Слева"),
                        QZ_PROP_AS(Top, Float).Default(0.0).Caption("Сверху"))

QZ_PUBLISHED_PROPERTIES(TQZCustomBlockRect,
                        QZ_PROP_AS(Width, Float).AbsentMeansDefault().Caption("Ширина"),
                        QZ_PROP_AS(Height, Float).AbsentMeansDefault().Caption("Высота"))

QZ_PUBLISHED_PROPERTIES(TQZModelNodeComment,
                        QZ_PROP_AS(Left, Float).Default(80.0).Caption("Слева").Restated(),
                        QZ_PROP_AS(Top, Float).Default(-80.0).Caption("Сверху").Restated(),
                        QZ_PROP_AS(Width, Float).Default(100.0).Caption("Ширина").Restated(),
                        QZ_PROP_AS(Height, Float).Default(64.0).Caption("Высота").Restated(),
                        QZ_PROP_FIELD(IsExpanded, fIsExpanded).Default(true).Caption("Раскрытие"),
                        QZ_PROP_FIELD(IsVisible, fIsVisible).Default(true).Caption("Видимость"))

QZ_PUBLISHED_PROPERTIES(
    TQZModelAnnotation, QZ_PROP(ID).Caption("ID").Priority(kItemIDPriority),
    Prop<&TQZModelAnnotation::GetStyleNum, &TQZModelAnnotation::StoreStyleNum>("StyleNum")
        .Caption("Стиль"),
    Prop<&TQZModelAnnotation::GetText, &TQZModelAnnotation::StoreText>("Text").Caption("Текст"),
    ChildElement<&TQZModelAnnotation::LoadPosition, &TQZModelAnnotation::SavePosition>(
        "Position", &BlockRectSchemeType)
        .Caption("Position"))

const TQZPublishedClass& TQZModelAnnotations::PublishedClass() {
  // Built on the first call and shared by later ones. DefineAnnotations supplies the description
  // of the items.
  static const TQZPublishedClass cls(&TQZModelAnnotations::StaticClass, {}, &DefineAnnotations);
  return cls;
}

void RegisterModelBlocks() {
  RegisterPublishedClasses<TQZCustomBlockPosition, TQZCustomBlockRect, TQZModelNodeComment,
                           TQZModelAnnotation, TQZModelAnnotations>();
}

// The class list must match the one in RegisterModelBlocks: a class added only there would not
// have its type released here.
void FinalizeModelBlocks() noexcept {
  ReleasePublishedClassTypes<TQZCustomBlockPosition, TQZCustomBlockRect, TQZModelNodeComment,
                             TQZModelAnnotation, TQZModelAnnotations>();
}

}  // namespace qz
