/*
 * Checks that a token accepts the tickets it issued and refuses everything else, and that tickets
 * keep their token's memory alive. The fixture holds two tokens of one class, so a refusal between
 * them can only come from comparing instances. The lifetime tests use a token that raises a flag
 * in its destructor, which separates being freed by its owner from being destroyed.
 */
#include "core/base/security_tokens.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace qz {
namespace {

// Something that merely answers IQZSecurityTicket.
class TForgedTicket : public TImplements<TCustomInterfacedObject, IQZSecurityTicket> {
  QZ_CLASS(TForgedTicket, TCustomInterfacedObject)
};

// The flag is written from the destructor, so the bool must outlive the token and every ticket
// that holds it; the tests declare it before both.
class TWatchedToken : public TQZInstanceSecurityToken {
  QZ_CLASS(TWatchedToken, TQZInstanceSecurityToken)

 public:
  explicit TWatchedToken(bool* destroyed) : fDestroyed(destroyed) {}

 protected:
  ~TWatchedToken() override { *fDestroyed = true; }

 private:
  bool* fDestroyed;
};

class SecurityTokens : public ::testing::Test {
 protected:
  Owned<TQZInstanceSecurityToken> a = NewOwned<TQZInstanceSecurityToken>();
  Owned<TQZInstanceSecurityToken> b = NewOwned<TQZInstanceSecurityToken>();
};

TEST_F(SecurityTokens, TokenRecognisesOnlyItsOwnTickets) {
  Ref<IQZSecurityTicket> ta;
  a->CreateTicket(ta);
  Ref<IQZSecurityTicket> tb;
  b->CreateTicket(tb);
  ASSERT_TRUE(ta);
  EXPECT_TRUE(a->CheckTicket(ta.get()));
  EXPECT_FALSE(b->CheckTicket(ta.get()));  // same class, other instance
  EXPECT_TRUE(b->CheckTicket(tb.get()));
  EXPECT_FALSE(a->CheckTicket(tb.get()));
  // Through the IUnknown entry of the same ticket.
  EXPECT_TRUE(a->CheckTicket(ta.As<IUnknown>().get()));
}

TEST_F(SecurityTokens, ForeignObjectsAndNilAreRefused) {
  Ref<IQZSecurityTicket> forged = Make<TForgedTicket>().As<IQZSecurityTicket>();
  ASSERT_TRUE(forged);
  // The forged object answers the interface, yet the dynamic_cast to the final ticket class yields
  // null, so no token comparison is reached.
  EXPECT_FALSE(a->CheckTicket(forged.get()));
  EXPECT_FALSE(a->CheckTicket(nullptr));
  // Another token's own interface is no ticket either.
  EXPECT_FALSE(a->CheckTicket(static_cast<IQZSecurityToken*>(b.get())));
  // Even the token itself is refused: the check looks for a ticket object pointing at the token,
  // not for the token's identity.
  EXPECT_FALSE(a->CheckTicket(static_cast<IQZSecurityToken*>(a.get())));
}

TEST_F(SecurityTokens, InterfacesAnswerAndForwardToTheToken) {
  Ref<IQZSecurityToken> st = Ref<TQZInstanceSecurityToken>(a.get()).As<IQZSecurityToken>();
  Ref<IQZInstanceSecurityToken> it =
      Ref<TQZInstanceSecurityToken>(a.get()).As<IQZInstanceSecurityToken>();
  ASSERT_TRUE(st);
  ASSERT_TRUE(it);
  Ref<IQZSecurityTicket> t1;
  st->CreateTicket(t1);
  Ref<IQZSecurityTicket> t2;
  it->CreateTicket(t2);
  // Tickets are crossed on purpose: one made through either interface must pass through the other,
  // since both entries lead to the same token object.
  EXPECT_TRUE(it->CheckTicket(t1.get()));
  EXPECT_TRUE(st->CheckTicket(t2.get()));
  EXPECT_FALSE(
      Ref<TQZInstanceSecurityToken>(b.get()).As<IQZSecurityToken>()->CheckTicket(t1.get()));
  EXPECT_EQ(IQZSecurityTicket::IID, Guid("{A8EDDB20-6658-48BF-BE72-590DD4991FDA}"));
  EXPECT_EQ(IQZSecurityToken::IID, Guid("{B8882AA5-D79F-4875-8EFF-C2FE3AEF75E7}"));
  EXPECT_EQ(IQZInstanceSecurityToken::IID, Guid("{96072137-D566-4B6D-BC9F-1BADF34437AC}"));
}

TEST(SecurityTokenLifetime, FreedTokenStaysUntilItsLastTicketGoes) {
  bool destroyed = false;
  auto* token = New<TWatchedToken>(&destroyed);
  Ref<IQZSecurityTicket> t1;
  token->CreateTicket(t1);
  Ref<IQZSecurityTicket> t2;
  token->CreateTicket(t2);
  // One reference for the owner plus one for each of the two tickets.
  EXPECT_EQ(token->RefCount(), 3);

  token->Free();  // the owner's end
  EXPECT_FALSE(destroyed);
  EXPECT_TRUE(token->IsDisposed());
  // The shell still answers for its tickets.
  EXPECT_TRUE(token->CheckTicket(t1.get()));

  // Dropping the first ticket leaves the second one's reference, so the destructor may run only
  // after the next release.
  t1 = nullptr;
  EXPECT_FALSE(destroyed);
  t2 = nullptr;
  EXPECT_TRUE(destroyed);
}

TEST(SecurityTokenLifetime, TicketsIssuedConcurrentlyAllCountTheToken) {
  bool destroyed = false;
  auto* token = New<TWatchedToken>(&destroyed);
  constexpr int kThreads = 4, kTickets = 200;
  // The outer vector gets its full size before the threads start and each thread appends only to
  // its own inner vector, so the token's count is the state they contend for.
  std::vector<std::vector<Ref<IQZSecurityTicket>>> held(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      for (int n = 0; n < kTickets; ++n) {
        Ref<IQZSecurityTicket> ticket;
        token->CreateTicket(ticket);
        held[i].push_back(ticket);
      }
    });
  for (auto& t : threads) t.join();
  // The count is exact only after the joins: 1 + 4 * 200 = 801. A lost increment would show here
  // as a smaller number.
  EXPECT_EQ(token->RefCount(), 1 + kThreads * kTickets);
  token->Free();
  for (auto& v : held) {
    EXPECT_TRUE(token->CheckTicket(v.back().get()));
    // Clearing comes after the check, because emptying the last vector releases the final
    // reference and destroys the token.
    v.clear();
  }
  EXPECT_TRUE(destroyed);
}

}  // namespace
}  // namespace qz
