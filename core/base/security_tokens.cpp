#include "core/base/security_tokens.h"

namespace qz {

Ref<IQZSecurityTicket> TQZCustomSecurityToken::IssueTicket() {
  return Ref<IQZSecurityTicket>(Make<TQZSecurityTicket>(TQZSecurityTicket::Key{}, this));
}

bool TQZCustomSecurityToken::IsOwnTicket(IUnknown* ticket) const noexcept {
  if (!ticket) return false;
  // The ticket class is final and only tokens construct it, so an object that merely
  // answers IQZSecurityTicket is never taken for a ticket.
  const auto* obj = dynamic_cast<const TQZSecurityTicket*>(ticket);
  return obj && obj->Token() == this;
}

void TQZInstanceSecurityToken::CreateTicket(Ref<IQZSecurityTicket>& ticket) {
  ticket = IssueTicket();
}

bool TQZInstanceSecurityToken::CheckTicket(IUnknown* ticket) { return IsOwnTicket(ticket); }

}  // namespace qz
