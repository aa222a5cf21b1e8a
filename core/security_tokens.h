// Security tokens issue tickets and later recognise their own tickets: holding a ticket
// proves that it came from that very token instance, not from an equal-looking one.
#pragma once

#include "core/object.h"

namespace qz {

// A ticket; it has no methods, only its identity matters.
struct IQZSecurityTicket : IUnknown {
  QZ_INTERFACE(IQZSecurityTicket, IUnknown, "{A8EDDB20-6658-48BF-BE72-590DD4991FDA}",
               "QZ_SecurityTokens")
};

struct IQZSecurityToken : IUnknown {
  QZ_INTERFACE(IQZSecurityToken, IUnknown, "{B8882AA5-D79F-4875-8EFF-C2FE3AEF75E7}",
               "QZ_SecurityTokens")
  virtual Ref<IQZSecurityTicket> CreateTicket() = 0;
  // True only for a ticket that this very token issued.
  virtual bool CheckTicket(IUnknown* ticket) = 0;
};

struct IQZInstanceSecurityToken : IUnknown {
  QZ_INTERFACE(IQZInstanceSecurityToken, IUnknown, "{96072137-D566-4B6D-BC9F-1BADF34437AC}",
               "QZ_SecurityTokens")
  virtual Ref<IQZSecurityTicket> CreateTicket() = 0;
  virtual bool CheckTicket(IUnknown* ticket) = 0;
};

class TQZSecurityTicket;

class TQZCustomSecurityToken : public TQZObject {
  QZ_CLASS(TQZCustomSecurityToken, TQZObject)

 public:
  virtual Ref<IQZSecurityTicket> CreateTicket() = 0;
  virtual bool CheckTicket(IUnknown* ticket) = 0;

 protected:
  // Issues a ticket bound to this token; only tokens can make tickets.
  Ref<IQZSecurityTicket> IssueTicket();
  // True when `ticket` is a ticket object issued by this very token.
  bool IsOwnTicket(IUnknown* ticket) const noexcept;
};

// The token of one owner (a workflow): recognises exactly the tickets it issued.
class TQZInstanceSecurityToken
    : public TQZImplements<TQZCustomSecurityToken, IQZSecurityToken, IQZInstanceSecurityToken> {
  QZ_CLASS(TQZInstanceSecurityToken, TQZCustomSecurityToken)

 public:
  // The owner is not kept.
  explicit TQZInstanceSecurityToken(TQZObject* owner = nullptr) noexcept { (void)owner; }

  Ref<IQZSecurityTicket> CreateTicket() override;
  bool CheckTicket(IUnknown* ticket) override;
};

// A ticket holds a counted reference to its token, so the token's memory (a disposed shell
// once its owner freed it) outlives every ticket it issued.
class TQZSecurityTicket final : public TImplements<TCustomInterfacedObject, IQZSecurityTicket> {
  QZ_CLASS(TQZSecurityTicket, TCustomInterfacedObject)

 public:
  // Only tokens can make one.
  class Key {
    friend class TQZCustomSecurityToken;
    Key() = default;
  };

  TQZSecurityTicket(Key, TQZCustomSecurityToken* token) noexcept : fToken(token) {}
  TQZCustomSecurityToken* Token() const noexcept { return fToken.get(); }

 private:
  const Ref<TQZCustomSecurityToken> fToken;
};

}  // namespace qz
