/*
 * Presents command parameters, modify helpers and field descriptions as reference-counted
 * interface objects over the plain C++ ones. A parameter face holds a pointer to an item of the
 * list and a reference to the list's face, and looks the item up in the list again before it reads
 * or writes it. ParamsOf and WriteBackParams carry whole lists across the interfaces, in one
 * direction and the other, with a shortcut where the other side is this same list class. The
 * command and helper faces reach their object through an accessor that first raises if the session
 * has been given back.
 */
#include "nodes/io/db/sql_command_face.h"

#include <algorithm>
#include <vector>

#include "config/persist_object.h"
#include "core/errors/except_utils.h"
#include "core/values/value_convert.h"
#include "nodes/io/db/db_configurator.h"
#include "nodes/io/db/sql_defs.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// TQZSQLParamsFace

Ref<IQZSQLParam> TQZSQLParamsFace::FaceOf(TQZSQLParam& param) {
  // Each call makes a new face, so two requests for one parameter answer different objects over
  // the same item. The state lives in the item, and the face's reference to this list face keeps
  // the latter alive.
  return Ref<IQZSQLParam>(Make<TQZSQLParamFace>(Ref<TQZSQLParamsFace>(this), param));
}

// The list's own operator[] and Delete do not check their index, so this has to run before either.
// With 3 items, 0 to 2 pass, while -1 and 3 raise.
void TQZSQLParamsFace::CheckIndex(int32_t index) {
  if (index < 0 || index >= fList->Count())
    CreateSenderErrorFmt(this, SListIndexError, {index})->Raise();
}

Ref<IUnknown> TQZSQLParamsFace::getItem(int32_t index) { return Ref<IUnknown>(ParamAt(index)); }

Ref<IQZNamedValue> TQZSQLParamsFace::AddNamedValue() { return Ref<IQZNamedValue>(AddParam()); }

Ref<IQZNamedValue> TQZSQLParamsFace::NamedValueAt(int32_t index) {
  return Ref<IQZNamedValue>(ParamAt(index));
}

Ref<IQZNamedValue> TQZSQLParamsFace::FindNamedValue(std::string_view name) {
  return Ref<IQZNamedValue>(FindParam(name));
}

Ref<IQZNamedValue> TQZSQLParamsFace::NamedValueByName(std::string_view name) {
  return Ref<IQZNamedValue>(ParamByName(name));
}

void TQZSQLParamsFace::Delete(int32_t index) {
  CheckIndex(index);
  // Destroys the item itself. Faces still held for it find it gone at their next use: their Index
  // is -1 and their other accesses through Param() raise.
  fList->Delete(index);
}

// The new item has type dtNone, and a value set on it is dropped until it gets a data type.
Ref<IQZSQLParam> TQZSQLParamsFace::AddParam() { return FaceOf(fList->Add()); }

Ref<IQZSQLParam> TQZSQLParamsFace::ParamAt(int32_t index) {
  CheckIndex(index);
  return FaceOf((*fList)[index]);
}

Ref<IQZSQLParam> TQZSQLParamsFace::FindParam(std::string_view name) {
  TQZSQLParam* p = fList->FindItemByName(name);
  // An unknown name answers null here, while ParamByName raises for it.
  return p ? FaceOf(*p) : nullptr;
}

Ref<IQZSQLParam> TQZSQLParamsFace::ParamByName(std::string_view name) {
  return FaceOf(fList->ItemByName(name));
}

void TQZSQLParamsFace::AssignParams(IQZSQLParams* source) {
  if (!source) return;
  // A list of this class is assigned directly. Any other implementation is first read completely
  // into a local list, so a failure while reading leaves this list unchanged.
  if (auto* own = dynamic_cast<TQZSQLParamsFace*>(source)) {
    fList->Assign(*own->fList);
    return;
  }
  TQZSQLParams read = ParamsOf(source);
  fList->Assign(read);
}

// ---------------------------------------------------------------------------------------
// TQZSQLParamFace

TQZSQLParam& TQZSQLParamFace::Param() {
  // The item may have been deleted or the list rebuilt since this face was made, so fParam is only
  // compared by address and is not dereferenced until the list is found to hold it. The search is
  // linear in the number of parameters.
  TQZSQLParams& list = fList->List();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (&list[i] == fParam) return *fParam;
  EQZDBException(std::string(SParamNotInList)).Raise();
}

int32_t TQZSQLParamFace::get_Index() {
  TQZSQLParams& list = fList->List();
  for (int32_t i = 0; i < list.Count(); ++i)
    if (&list[i] == fParam) return i;
  return -1;
}

bool TQZSQLParamFace::get_IsNull() {
  const TQZSQLParam& p = Param();
  // A parameter without a data type counts as null even if its item holds a value.
  return p.DataType == dtNone || p.IsNull();
}

// A value of its own type always reads; one that does not convert (text into a number) answers
// false, and the getters the type's default.
bool TQZSQLParamFace::GetValueAsBoolean(bool& value) {
  // The default is written first, so the caller's variable is defined also when the answer is
  // false.
  value = false;
  return !get_IsNull() && Param().GetAsBoolean(value);
}
bool TQZSQLParamFace::GetValueAsDateTime(double& value) {
  value = 0;
  return !get_IsNull() && Param().GetAsDateTime(value);
}
bool TQZSQLParamFace::GetValueAsFloat(double& value) {
  value = 0;
  return !get_IsNull() && Param().GetAsFloat(value);
}
bool TQZSQLParamFace::GetValueAsInteger(int64_t& value) {
  value = 0;
  return !get_IsNull() && Param().GetAsInteger(value);
}
bool TQZSQLParamFace::GetValueAsString(std::string& value) {
  value.clear();
  return !get_IsNull() && Param().GetAsString(value);
}

bool TQZSQLParamFace::get_AsBoolean() {
  bool v = false;
  return GetValueAsBoolean(v) && v;
}
double TQZSQLParamFace::get_AsDateTime() {
  double v = 0;
  return GetValueAsDateTime(v) ? v : 0;
}
double TQZSQLParamFace::get_AsFloat() {
  double v = 0;
  return GetValueAsFloat(v) ? v : 0;
}
int64_t TQZSQLParamFace::get_AsInteger() {
  int64_t v = 0;
  return GetValueAsInteger(v) ? v : 0;
}
std::string TQZSQLParamFace::get_AsString() {
  std::string v;
  return GetValueAsString(v) ? v : std::string();
}

// Empty and Null both come out as Null.
Variant TQZSQLParamFace::get_Value() { return get_IsNull() ? Variant::Null() : Param().Value; }

void TQZSQLParamFace::Store(const Variant& value) {
  TQZSQLParam& p = Param();
  // Without a data type there is nothing to convert to, and the value is ignored without an error.
  // Callers set the type first.
  if (p.DataType == dtNone) return;
  // A dtVariant parameter keeps the value as given. Any other type converts it under the list's
  // conversion context: with a comma as decimal separator, the text "1,5" set on a float parameter
  // is stored as the number 1.5.
  p.Value = p.DataType == dtVariant ? value : VarToDataType(value, p.DataType, p.Conversion);
}

void TQZSQLParamFace::set_Value(const Variant& value) {
  TQZSQLParam& p = Param();
  // Null clears the value and keeps the data type, so a later value is converted to the same type.
  if (value.IsNullOrEmpty()) {
    p.Clear();
    return;
  }
  Store(value);
}

// A change to dtNone discards the value, a change to dtVariant keeps it unconverted, and setting
// the current type again does nothing.
void TQZSQLParamFace::set_DataType(TQZDataType value) {
  TQZSQLParam& p = Param();
  if (value == p.DataType) return;
  // The value kept is converted first: one that does not convert leaves the parameter as it was.
  Variant kept;
  if (!p.IsNull() && value != dtNone)
    kept = value == dtVariant ? p.Value : VarToDataType(p.Value, value, p.Conversion);
  p.DataType = value;
  p.Value = std::move(kept);
}

void TQZSQLParamFace::AssignParam(IQZSQLParam* source) {
  TQZSQLParam& p = Param();
  if (!source) {
    p.Clear();
    return;
  }
  // Takes over the name and types along with the value. The conversion context stays that of this
  // list.
  p.Assign(ParamOf(*source));
}

// ---------------------------------------------------------------------------------------
// Reading and writing back through the interfaces

TQZSQLParam ParamOf(IQZSQLParam& param) {
  TQZSQLParam p;
  p.Name = param.get_Name();
  p.DataType = param.get_DataType();
  p.DataSubType = param.get_DataSubType();
  p.ParamType = param.get_ParamType();
  p.Size = param.get_Size();
  // A null parameter leaves Value empty. Conversion is also left unset here, as it belongs to
  // whichever list the record is assigned into.
  if (!param.get_IsNull()) p.Value = param.get_Value();
  return p;
}

TQZSQLParams ParamsOf(IQZSQLParams* params) {
  TQZSQLParams list;
  if (!params) return list;
  const int32_t count = params->get_Count();
  for (int32_t i = 0; i < count; ++i) {
    // An item answered as null is skipped, so the result can be shorter than the source and later
    // items move up.
    Ref<IQZSQLParam> item = params->ParamAt(i);
    if (item) list.Add().Assign(ParamOf(*item));
  }
  return list;
}

namespace {

bool IsOutputParamType(TQZSQLParamType type) noexcept {
  return type == sptOutput || type == sptInputOutput || type == sptResult;
}

void StoreValue(IQZSQLParam& to, const Variant& value) {
  if (value.IsNullOrEmpty())
    to.Clear();
  else
    to.set_Value(value);
}

}  // namespace

// Brings the parameters of a finished execution back to the caller's list. With whole false, only
// values of output parameters are written; with whole true, the target becomes a full copy of
// done.
void WriteBackParams(const TQZSQLParams& done, IQZSQLParams& target, bool whole) {
  if (!whole) {
    // Items are paired by position, and the target's parameter type decides which are written.
    // With 3 target items and 2 done, the third stays untouched.
    const int32_t count = std::min(target.get_Count(), done.Count());
    for (int32_t i = 0; i < count; ++i) {
      Ref<IQZSQLParam> to = target.ParamAt(i);
      if (to && IsOutputParamType(to->get_ParamType())) StoreValue(*to, done[i].Value);
    }
    return;
  }
  if (auto* own = dynamic_cast<TQZSQLParamsFace*>(&target)) {
    own->List().Assign(done);
    return;
  }
  // Another process's list: the same rule through its interface.
  std::vector<Ref<IQZSQLParam>> items;
  // The loop stops at the first difference, leaving items incomplete, but then the list is rebuilt
  // below. If nothing differs, items ends up holding one entry for each entry of done, which the
  // last loop relies on.
  bool same = target.get_Count() == done.Count();
  for (int32_t i = 0; same && i < done.Count(); ++i) {
    Ref<IQZSQLParam> item = target.ParamAt(i);
    same = item && item->get_Name() == done[i].Name && item->get_ParamType() == done[i].ParamType;
    items.push_back(std::move(item));
  }
  if (!same) {
    // Clearing replaces the target's parameters, so this is done only when the names, parameter
    // types or count differ. Otherwise the caller's existing items are updated in place.
    target.Clear();
    items.clear();
    for (int32_t i = 0; i < done.Count(); ++i) items.push_back(target.AddParam());
  }
  for (int32_t i = 0; i < done.Count(); ++i) {
    IQZSQLParam& to = *items[static_cast<size_t>(i)];
    const TQZSQLParam& from = done[i];
    to.set_Name(from.Name);
    // The type has to be set before the value: a newly added parameter of type dtNone would drop
    // the value, and a typed one converts it to the type it has at that moment.
    to.set_DataType(from.DataType);
    to.set_DataSubType(from.DataSubType);
    to.set_ParamType(from.ParamType);
    to.set_Size(from.Size);
    StoreValue(to, from.Value);
  }
}

// ---------------------------------------------------------------------------------------
// Commands

TQZSQLCommandCore::TQZSQLCommandCore(Ref<TQZDatabaseSessionFace> session,
                                     std::unique_ptr<TQZCustomSqlCommand> command)
    : fSession(std::move(session)), fCommand(std::move(command)) {}

TQZSQLCommandCore::~TQZSQLCommandCore() {
  // The statement goes before the session face that holds its session.
  fCommand.reset();
}

TQZCustomSqlCommand& TQZSQLCommandCore::Command() {
  // Checked at every access, because the session can be given back while a client still holds this
  // face.
  if (fSession->GivenBack()) EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
  return *fCommand;
}

Ref<IUnknown> TQZModifySQLCommandFace::get_BeforeSendNotifier() {
  // Fetched even when the notifier already exists, so a given-back session raises here too.
  TQZCustomSqlCommand& command = fCore.Command();
  // The connection point is made at the first request and hooked to the command once; later
  // requests answer the same one. The handler keeps a raw pointer to it, so the point has to exist
  // as long as the command can send. The row count is not passed on to subscribers.
  if (!fBeforeSend) {
    fBeforeSend = NewOwned<TQZNotifyDelegateConnectionPoint>();
    TQZNotifyDelegateConnectionPoint* point = fBeforeSend.get();
    command.OnBeforeSend = [point](int32_t) {
      if (point->SubscriptionCount() > 0) point->Notify();
    };
  }
  return Ref<IUnknown>(static_cast<IQZNotifyDelegateConnectionPoint*>(fBeforeSend.get()));
}

TQZDBModifyHelperFace::TQZDBModifyHelperFace(Ref<TQZDatabaseSessionFace> session,
                                             std::unique_ptr<TQZDBModifyHelper> helper)
    : fSession(std::move(session)), fHelper(std::move(helper)) {}

TQZDBModifyHelperFace::~TQZDBModifyHelperFace() {
  // The helper (its statements) goes before the session face that holds its session.
  fHelper.reset();
}

TQZDBModifyHelper& TQZDBModifyHelperFace::Helper() {
  if (fSession->GivenBack()) EQZDBException(std::string(SSessionNotOfDatabase)).Raise();
  return *fHelper;
}

Ref<IQZSQLParam> TQZDBModifyHelperFace::ParamFace(int32_t index) {
  // The list face is given a reference to this helper face as its owner, and the parameter face
  // answered refers to that list face in turn.
  Ref<TQZSQLParamsFace> list = Make<TQZSQLParamsFace>(
      Ref<IUnknown>(static_cast<IQZDBModifyHelper*>(this)), Helper().Fields());
  return list->ParamAt(index);
}

Ref<IQZSQLParam> TQZDBModifyHelperFace::GetParam(int32_t index) {
  // An index out of range answers null here, before ParamAt could raise for it.
  if (index < 0 || index >= Helper().ParamCount()) return nullptr;
  return ParamFace(index);
}

Ref<IQZSQLParam> TQZDBModifyHelperFace::FindParam(std::string_view name) {
  TQZSQLParam& param = Helper().FindParam(name);  // the index error for an unknown name
  // The helper answers a reference, while a face is made by index, so the position is found by
  // comparing addresses.
  const TQZSQLParams& fields = Helper().Fields();
  for (int32_t i = 0; i < fields.Count(); ++i)
    if (&fields[i] == &param) return ParamFace(i);
  return nullptr;
}

Ref<IQZSQLParam> TQZDBModifyHelperFace::AddField(std::string_view name) {
  Helper().AddField(std::string(name));
  // The field just added is taken to be the last: with 2 fields before, the count is now 3 and the
  // face is for index 2.
  return ParamFace(Helper().ParamCount() - 1);
}

Ref<IQZSQLFieldDefs> TQZSelectSQLCommandFace::get_FieldDefs() {
  TQZCustomSqlCommand& command = fCore.Command();
  std::vector<TQZSQLFieldDefRec> recs = command.FieldDefs();
  std::vector<TQZSQLDataSubType> subTypes;
  // One subtype is collected per field, in the same order, so that entry i of both lists describes
  // the same column.
  for (int32_t i = 0; i < static_cast<int32_t>(recs.size()); ++i)
    subTypes.push_back(command.FieldDataSubType(i));
  return Ref<IQZSQLFieldDefs>(MakeSQLFieldDefs(recs, subTypes));
}

}  // namespace qz
