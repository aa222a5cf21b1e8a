// Components: long-lived, owned, configurable objects (servers, sessions, packages, workflows,
// nodes, engines, connections, views).
//
// A component has an owner and a list of owned components, which it frees when it is freed
// (last first); a name and a tag. TQZComponent adds loading and saving through the
// configuration tree (LoadConfig / SaveConfig load and save the published table of the class,
// see config/persist_object.h; override them only for what the table cannot say), an
// interfaces scope created on first use
// (GetScope, or IQZInterfacesScopeContainer::get_Scope) and errors built with the class's
// exception class and the component as sender:
//
//     class TQZQuery : public TQZComponent {
//       QZ_CLASS(TQZQuery, TQZComponent)
//      public:
//       using TQZComponent::TQZComponent;
//       TExceptClass ExceptionClass() const override { return ExceptClassOf<EQZQueryError>; }
//       void Run() { if (fRunning) CreateWarning("Query already executing")->Raise(); }
//     };
//     auto* q = New<TQZQuery>(owner);   // owner frees it, or q->Free()
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/persist_object.h"
#include "core/errors/except_utils.h"
#include "core/registry/scopes.h"

namespace qz {

// The reference-counted component. Creation leaves one reference: the owner's when an owner is
// given (the owner frees it), else the creator's (Free()).
class TQZIntfComponent : public TQZImplements<TQZObject, IUnknown> {
  QZ_CLASS(TQZIntfComponent, TQZObject)

 public:
  explicit TQZIntfComponent(TQZIntfComponent* owner = nullptr);

  TQZIntfComponent* Owner() const noexcept { return fOwner; }
  const std::string& GetName() const noexcept { return fName; }
  virtual void SetName(std::string_view value);
  int64_t GetTag() const noexcept { return fTag; }
  void SetTag(int64_t value) noexcept { fTag = value; }

  int32_t ComponentCount() const noexcept { return static_cast<int32_t>(fComponents.size()); }
  // Raises "List index (%d) out of bounds".
  TQZIntfComponent* Component(int32_t index) const;
  const std::vector<TQZIntfComponent*>& Components() const noexcept { return fComponents; }
  // The owned component of that name (ASCII case ignored); nil for an empty name or none.
  TQZIntfComponent* FindComponent(std::string_view name) const;
  // Takes a component into the owned list (from its previous owner).
  void InsertComponent(TQZIntfComponent* component);
  void RemoveComponent(TQZIntfComponent* component);

  // Dispose request: an owned component is also dropped by its owner (the owner's reference
  // goes with it), as when its owner frees it.
  void Dispose() noexcept override;
  // Here: "Cannot assign a %s to a %s".
  virtual void Assign(TQZObject* source);

 protected:
  // Frees the owned components (last first) and leaves the owner.
  void DoDispose() override;

 private:
  TQZIntfComponent* fOwner = nullptr;
  std::string fName;
  int64_t fTag = 0;
  std::vector<TQZIntfComponent*> fComponents;
};

class TQZReferencedComponent : public TQZReferencedMixin<TQZIntfComponent> {
  QZ_CLASS(TQZReferencedComponent, TQZIntfComponent)

 public:
  using TQZReferencedMixin::TQZReferencedMixin;
};

// Contained in its controller (the owner's IUnknown entry unless given): the controller is
// pinned while the component has references besides its owner's.
class TQZReferencedContainedComponent : public TQZContainedCount<TQZReferencedComponent> {
  QZ_CLASS(TQZReferencedContainedComponent, TQZReferencedComponent)

 public:
  explicit TQZReferencedContainedComponent(TQZIntfComponent* owner = nullptr);
  TQZReferencedContainedComponent(IUnknown* controller, TQZIntfComponent* owner);
};

class TQZComponent : public TQZImplements<TQZReferencedContainedComponent, IQZConfigPersistEx,
                                          IQZInterfacesScopeContainer> {
  QZ_CLASS(TQZComponent, TQZReferencedContainedComponent)
  QZ_PUBLISHED(TQZComponent)

 public:
  explicit TQZComponent(TQZIntfComponent* owner = nullptr) : TQZImplements(owner) {}
  TQZComponent(IUnknown* controller, TQZIntfComponent* owner) : TQZImplements(controller, owner) {}

  // The scope, created on first request; nil once the component is disposed.
  TQZInterfacesScope* GetScope();
  // The exception class of the component's errors; EQZException here.
  virtual TExceptClass ExceptionClass() const { return ExceptClassOf<EQZException>; }

  // Configuration: the published table of the class (ancestors' lines first); nothing while
  // no class of the family has registered one.
  virtual void LoadConfig(IQZConfigReaderElement* reader) { LoadPublishedConfig(reader, this); }
  virtual void SaveConfig(IQZConfigWriterElement* writer) { SavePublishedConfig(writer, this); }
  // The scheme type of the class (family root TQZComponent).
  Ref<IQZConfigSchemeType> GetConfigSchemeType() const {
    return qz::GetConfigSchemeType(ClassType(), StaticClass());
  }

  // Errors of the component's exception class with the component as sender (not raised).
  OwnedException CreateError(std::string_view msg, TQZExceptionType type = etError) const;
  OwnedException CreateErrorFmt(std::string_view fmt, TArgList args,
                                TQZExceptionType type = etError) const;
  OwnedException CreateWarning(std::string_view msg) const { return CreateError(msg, etWarning); }
  OwnedException CreateWarningFmt(std::string_view fmt, TArgList args) const {
    return CreateErrorFmt(fmt, args, etWarning);
  }
  [[noreturn]] void RaiseError(std::string_view msg, TQZExceptionType type = etError) const;
  [[noreturn]] void RaiseErrorFmt(std::string_view fmt, TArgList args,
                                  TQZExceptionType type = etError) const;
  // The same with a message constant: the braced argument list must fit it.
  template <size_t M, size_t N>
  OwnedException CreateErrorFmt(const TQZMessage<M>& fmt, const TVarRec (&args)[N],
                                TQZExceptionType type = etError) const {
    static_assert(M == N, "the message takes another number of arguments");
    return CreateErrorFmt(fmt.Text(), std::span<const TVarRec>(args, N), type);
  }
  template <size_t M, size_t N>
  OwnedException CreateWarningFmt(const TQZMessage<M>& fmt, const TVarRec (&args)[N]) const {
    return CreateErrorFmt(fmt, args, etWarning);
  }
  template <size_t M, size_t N>
  [[noreturn]] void RaiseErrorFmt(const TQZMessage<M>& fmt, const TVarRec (&args)[N],
                                  TQZExceptionType type = etError) const {
    static_assert(M == N, "the message takes another number of arguments");
    RaiseErrorFmt(fmt.Text(), std::span<const TVarRec>(args, N), type);
  }

  // IQZConfigPersist / IQZConfigPersistEx
  void Load(IQZConfigReaderElement* reader) override { LoadConfig(reader); }
  void Save(IQZConfigWriterElement* writer) override { SaveConfig(writer); }
  Ref<IQZConfigSchemeType> get_SchemeType() override { return GetConfigSchemeType(); }
  // IQZInterfacesScopeContainer
  Ref<IQZInterfacesScope> get_Scope() override;

 protected:
  // A scope whose owner is the component's IUnknown entry.
  virtual TQZInterfacesScope* CreateScope();
  // Disposes the scope (holders keep a disposed shell), then the owned components.
  void DoDispose() override;

 private:
  std::atomic<TQZInterfacesScope*> fScope{nullptr};
};

// Module initialisation: registers TQZComponent's scheme.
void RegisterComponents();

// Property errors (EQZPropertyException; the object is sender and the property's owner).
OwnedException CreatePropertyError(const TQZObject* obj, std::string_view propName,
                                   std::string_view msg, TQZExceptionType type = etError);
OwnedException CreatePropertyErrorFmt(const TQZObject* obj, std::string_view propName,
                                      std::string_view fmt, TArgList args,
                                      TQZExceptionType type = etError);
// The property's owner given as an interface; obj (when given) is the sender.
OwnedException CreatePropertyErrorFmtIntf(const TQZObject* obj, IUnknown* owner,
                                          std::string_view propName, std::string_view fmt,
                                          TArgList args, TQZExceptionType type = etError);

}  // namespace qz
