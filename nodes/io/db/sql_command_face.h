// The remote faces of statements and their parameters: IQZSQLParams / IQZSQLParam over a
// TQZSQLParams (a command's own list), and IQZSelectSQLCommand / IQZModifySQLCommand over a
// command that a session face made. A face keeps what it stands on alive: a parameter face its
// list's face, a list face its owner (the command face), a command face its session face.
//
// A parameter face finds its parameter in the list on every call: once the list dropped it (a
// new text derived other parameters, Clear, Delete, a rebuilding Assign) the face raises
// "Parameter no longer belongs to its list" instead of reaching a freed item.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/reference.h"
#include "core/events/connection_points.h"
#include "nodes/io/db/db_intf.h"
#include "nodes/io/db/modify_helper.h"
#include "nodes/io/db/sql_command.h"

namespace qz {

class TQZDatabaseSessionFace;

inline constexpr TQZMessage<0> SParamNotInList = "Parameter no longer belongs to its list";

class TQZSQLParamsFace
    : public TQZImplements<TQZInterfacedObject, IQZSQLParams, IQZConversionSettingsHolder> {
  QZ_CLASS(TQZSQLParamsFace, TQZInterfacedObject)

 public:
  // owner: kept alive with the face (it owns list).
  TQZSQLParamsFace(Ref<IUnknown> owner, TQZSQLParams& list)
      : fOwner(std::move(owner)), fList(&list) {}

  TQZSQLParams& List() const noexcept { return *fList; }

  // IQZList
  int32_t get_Count() override { return fList->Count(); }
  Ref<IUnknown> getItem(int32_t index) override;
  // IQZNamedValues
  Ref<IQZNamedValue> AddNamedValue() override;
  Ref<IQZNamedValue> NamedValueAt(int32_t index) override;
  Ref<IQZNamedValue> FindNamedValue(std::string_view name) override;
  Ref<IQZNamedValue> NamedValueByName(std::string_view name) override;
  void Clear() override { fList->Clear(); }
  void Delete(int32_t index) override;
  // IQZSQLParams
  Ref<IQZSQLParam> AddParam() override;
  Ref<IQZSQLParam> ParamAt(int32_t index) override;
  Ref<IQZSQLParam> FindParam(std::string_view name) override;
  Ref<IQZSQLParam> ParamByName(std::string_view name) override;
  void AssignParams(IQZSQLParams* source) override;
  // IQZConversionSettingsHolder: the list's.
  const TQZLocaleSettings* GetConversionSettings() override { return fList->ConversionSettings(); }
  void SetConversionSettings(const TQZLocaleSettings* value) override {
    fList->SetConversionSettings(value);
  }

 private:
  Ref<IQZSQLParam> FaceOf(TQZSQLParam& param);
  void CheckIndex(int32_t index);
  Ref<IUnknown> fOwner;
  TQZSQLParams* fList;
};

class TQZSQLParamFace : public TQZImplements<TQZInterfacedObject, IQZSQLParam> {
  QZ_CLASS(TQZSQLParamFace, TQZInterfacedObject)

 public:
  TQZSQLParamFace(Ref<TQZSQLParamsFace> list, TQZSQLParam& param)
      : fList(std::move(list)), fParam(&param) {}

  // IQZListItem, IQZItem, IQZNamedItem: the position in the list; no parent collection.
  int32_t get_Index() override;
  Ref<IQZItems> GetItemParent() override { return nullptr; }
  std::string get_Name() override { return Param().Name; }
  Ref<IQZNamedItems> GetNamedParent() override { return nullptr; }
  // IQZNamedValue
  TQZDataType get_DataType() override { return Param().DataType; }
  bool get_AsBoolean() override;
  double get_AsDateTime() override;
  double get_AsFloat() override;
  int64_t get_AsInteger() override;
  std::string get_AsString() override;
  Variant get_Value() override;
  bool get_IsNull() override;
  bool GetValueAsBoolean(bool& value) override;
  bool GetValueAsDateTime(double& value) override;
  bool GetValueAsFloat(double& value) override;
  bool GetValueAsInteger(int64_t& value) override;
  bool GetValueAsString(std::string& value) override;
  bool get_IsAssigned() override { return Param().DataType != dtNone; }
  void set_AsBoolean(bool value) override { Store(Variant(value)); }
  void set_AsDateTime(double value) override { Store(Variant::Date(value)); }
  void set_AsFloat(double value) override { Store(Variant(value)); }
  void set_AsInteger(int64_t value) override { Store(Variant(value)); }
  void set_AsString(std::string_view value) override { Store(Variant(value)); }
  void set_Value(const Variant& value) override;
  void Clear() override { Param().Clear(); }
  void set_DataType(TQZDataType value) override;
  void set_Name(std::string_view value) override { Param().Name = std::string(value); }
  // IQZSQLParam
  TQZSQLDataSubType get_DataSubType() override { return Param().DataSubType; }
  TQZSQLParamType get_ParamType() override { return Param().ParamType; }
  int32_t get_Size() override { return Param().Size; }
  void set_DataSubType(TQZSQLDataSubType value) override { Param().DataSubType = value; }
  void set_ParamType(TQZSQLParamType value) override { Param().ParamType = value; }
  void set_Size(int32_t value) override { Param().Size = value; }
  void AssignParam(IQZSQLParam* source) override;

 private:
  // The parameter, still in its list.
  TQZSQLParam& Param();
  // A typed write: nothing before the parameter has a data type; converted into it.
  void Store(const Variant& value);
  Ref<TQZSQLParamsFace> fList;
  TQZSQLParam* fParam;
};

// The parameter of any IQZSQLParam (this process's or a client's), read through the interface.
TQZSQLParam ParamOf(IQZSQLParam& param);
// The parameters of any IQZSQLParams, in order; none for nil.
TQZSQLParams ParamsOf(IQZSQLParams* params);
// The parameters a statement ran with (done: the caller's list as the session handed it back)
// written into the caller's target: whole, with the rule of IQZSQLParams.Assign (equal names
// and parameter types item by item keep the items, else the list is rebuilt); else only the
// values of target's output, in-out and result parameters, each from done's at its position.
void WriteBackParams(const TQZSQLParams& done, IQZSQLParams& target, bool whole);

// A command of a session face. Checked before every use: a session given back refuses
// ("Session does not belong to the database").
class TQZSQLCommandCore {
 public:
  TQZSQLCommandCore(Ref<TQZDatabaseSessionFace> session,
                    std::unique_ptr<TQZCustomSqlCommand> command);
  ~TQZSQLCommandCore();
  TQZCustomSqlCommand& Command();

 private:
  Ref<TQZDatabaseSessionFace> fSession;
  std::unique_ptr<TQZCustomSqlCommand> fCommand;
};

#define QZ_SQL_COMMAND_FACE_MEMBERS()                                                           \
  Ref<IQZSQLParams> get_Params() override {                                                     \
    return Ref<IQZSQLParams>(Make<TQZSQLParamsFace>(                                            \
        Ref<IUnknown>(static_cast<IQZSQLCommand*>(this)), fCore.Command().Params()));           \
  }                                                                                             \
  bool get_ParamCheck() override { return fCore.Command().ParamCheck(); }                       \
  void set_ParamCheck(bool value) override { fCore.Command().SetParamCheck(value); }            \
  TQZSQLCommandType get_CommandType() override { return fCore.Command().CommandType(); }        \
  void set_CommandType(TQZSQLCommandType value) override {                                      \
    fCore.Command().SetCommandType(value);                                                      \
  }                                                                                             \
  std::string get_SQL() override { return fCore.Command().SQL(); }                              \
  void set_SQL(std::string_view value) override { fCore.Command().SetSQL(std::string(value)); } \
  void Execute() override { fCore.Command().Execute(); }                                        \
  void Cancel() override { fCore.Command().Cancel(); }                                          \
  void Prepare() override { fCore.Command().Prepare(); }                                        \
  void PrepareSQL(std::string_view sql) override { fCore.Command().PrepareSQL(std::string(sql)); }

class TQZSelectSQLCommandFace : public TQZImplements<TQZInterfacedObject, IQZSelectSQLCommand> {
  QZ_CLASS(TQZSelectSQLCommandFace, TQZInterfacedObject)

 public:
  TQZSelectSQLCommandFace(Ref<TQZDatabaseSessionFace> session,
                          std::unique_ptr<TQZCustomSqlCommand> command)
      : fCore(std::move(session), std::move(command)) {}
  QZ_SQL_COMMAND_FACE_MEMBERS()
  bool get_Eof() override { return fCore.Command().Eof(); }
  // The definitions of the prepared or open result, with their data subtypes.
  Ref<IQZSQLFieldDefs> get_FieldDefs() override;
  int32_t get_FetchRows() override { return fCore.Command().FetchRows(); }
  void set_FetchRows(int32_t rows) override { fCore.Command().SetFetchRows(rows); }
  void Close() override { fCore.Command().Close(); }
  bool Next() override { return fCore.Command().Next(); }
  bool GetValueAsBoolean(int32_t column, bool& value) override {
    return fCore.Command().GetValueAsBoolean(column, value);
  }
  bool GetValueAsDateTime(int32_t column, double& value) override {
    return fCore.Command().GetValueAsDateTime(column, value);
  }
  bool GetValueAsFloat(int32_t column, double& value) override {
    return fCore.Command().GetValueAsFloat(column, value);
  }
  bool GetValueAsInteger(int32_t column, int64_t& value) override {
    return fCore.Command().GetValueAsInteger(column, value);
  }
  bool GetValueAsString(int32_t column, std::string& value) override {
    return fCore.Command().GetValueAsString(column, value);
  }
  bool GetValueAsVariant(int32_t column, Variant& value) override {
    return fCore.Command().GetValueAsVariant(column, value);
  }

 private:
  TQZSQLCommandCore fCore;
};

class TQZModifySQLCommandFace : public TQZImplements<TQZInterfacedObject, IQZModifySQLCommand> {
  QZ_CLASS(TQZModifySQLCommandFace, TQZInterfacedObject)

 public:
  TQZModifySQLCommandFace(Ref<TQZDatabaseSessionFace> session,
                          std::unique_ptr<TQZCustomSqlCommand> command)
      : fCore(std::move(session), std::move(command)) {}
  QZ_SQL_COMMAND_FACE_MEMBERS()
  // An IQZNotifyDelegateConnectionPoint, made on first use: its subscribers are called on the
  // caller's thread before each batch is sent.
  Ref<IUnknown> get_BeforeSendNotifier() override;
  int32_t get_BatchSize() override { return fCore.Command().BatchSize(); }
  bool get_AsyncSend() override { return fCore.Command().AsyncSend(); }
  void set_BatchSize(int32_t size) override { fCore.Command().SetBatchSize(size); }
  void set_AsyncSend(bool value) override { fCore.Command().SetAsyncSend(value); }
  void Flush() override { fCore.Command().Flush(); }

 private:
  TQZSQLCommandCore fCore;
  Owned<TQZNotifyDelegateConnectionPoint> fBeforeSend;
};

// A modify helper of a session face; refuses once the session was given back, like a command.
class TQZDBModifyHelperFace
    : public TQZImplements<TQZInterfacedObject, IQZDBModifyHelper, IQZConversionSettingsHolder> {
  QZ_CLASS(TQZDBModifyHelperFace, TQZInterfacedObject)

 public:
  TQZDBModifyHelperFace(Ref<TQZDatabaseSessionFace> session,
                        std::unique_ptr<TQZDBModifyHelper> helper);
  ~TQZDBModifyHelperFace() override;

  // Nil for an index not below the count (or below 0).
  Ref<IQZSQLParam> GetParam(int32_t index) override;
  Ref<IQZSQLParam> FindParam(std::string_view name) override;
  int32_t get_ParamCount() override { return Helper().ParamCount(); }
  int32_t get_BatchSize() override { return Helper().BatchSize(); }
  std::string get_TableName() override { return Helper().TableName(); }
  bool get_Async() override { return Helper().Async(); }
  void set_BatchSize(int32_t value) override { Helper().SetBatchSize(value); }
  void set_Async(bool value) override { Helper().SetAsync(value); }
  void set_TableName(std::string_view value) override { Helper().SetTableName(std::string(value)); }
  Ref<IQZSQLParam> AddField(std::string_view name) override;
  void BeginModify() override { Helper().BeginModify(); }
  void ApplyRow() override { Helper().ApplyRow(); }
  void EndModify() override { Helper().EndModify(); }
  // IQZConversionSettingsHolder: the field parameters'.
  const TQZLocaleSettings* GetConversionSettings() override {
    return Helper().ConversionSettings();
  }
  void SetConversionSettings(const TQZLocaleSettings* value) override {
    Helper().SetConversionSettings(value);
  }

  TQZDBModifyHelper& Helper();

 private:
  Ref<IQZSQLParam> ParamFace(int32_t index);
  Ref<TQZDatabaseSessionFace> fSession;
  std::unique_ptr<TQZDBModifyHelper> fHelper;
};

}  // namespace qz
