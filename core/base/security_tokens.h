// Security tokens issue tickets and later recognise their own tickets: holding a ticket
// proves that it came from that very token instance, not from an equal-looking one.
#pragma once

#include "core/base/object.h"
#include "core/core_intf.h"

namespace qz {

// IQZSecurityTicket, IQZSecurityToken and IQZInstanceSecurityToken are declared by the
// generated core/core_intf.h.

class TQZSecurityTicket;

class TQZCustomSecurityToken : public TQZObject {
  QZ_CLASS(TQZCustomSecurityToken, TQZObject)

 public:
  virtual void CreateTicket(Ref<IQZSecurityTicket>& ticket) = 0;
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

  void CreateTicket(Ref<IQZSecurityTicket>& ticket) override;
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
