/*
 * Raises errors of known structure and compares what the error helpers make of them. Two raising
 * functions build a linear chain and an aggregate; a table pairs them, and simpler calls, with the
 * result expected from five helpers, so one case raises its error afresh for every helper. The
 * other tests cover the record that carries a system code, and errors whose type the helper was
 * not asked to catch.
 */
#include "core/testing/error_of.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qz::testing {
namespace {

// "outer" holding "middle" holding "inner" (an EConvertError).
[[noreturn]] void RaiseChain() {
  // Built from the innermost outwards, since an error takes its inner one as a constructor
  // argument.
  auto inner = std::make_shared<EConvertError>("inner");
  auto middle = std::make_shared<EQZException>("middle", inner);
  throw EQZException("outer", middle);
}

// "together" holding "one" (with the inner "cause"), an aggregate "nested" of "two" and
// "three", and "four"; the aggregate itself holds the inner "beside".
[[noreturn]] void RaiseAggregate() {
  auto nested = std::make_shared<EQZAggregateException>(
      "nested", std::vector<ExceptionPtr>{std::make_shared<Exception>("two"),
                                          std::make_shared<EOSError>("three", 2)});
  EQZAggregateException together(
      "together", {std::make_shared<EQZException>("one", std::make_shared<Exception>("cause")),
                   nested, std::make_shared<Exception>("four")});
  // This inner error is separate from the items. The chain helpers follow only this link and give
  // "together | beside", while the tree helper shows the bracketed items first and then " /
  // beside".
  together.SetInnerException(std::make_shared<Exception>("beside"));
  throw together;
}

TEST(ErrorOf, EachHelperTellsTheRaisedErrorItsOwnWay) {
  const std::function<void()> nothing = [] {}, chain = RaiseChain, aggregate = RaiseAggregate,
                              os = [] { throw EOSError("denied", 13); },
                              plain = [] { throw std::runtime_error("plain"); };
  struct TCase {
    const char* Name;
    std::function<void()> Call;
    std::string Message, Chain, ClassChain, Tree;
    std::vector<std::string> Items;
  } cases[] = {
      {"nothing", nothing, kNoError, kNoError, kNoError, kNoError, {}},
      {"chain",
       chain,
       "outer",
       "outer | middle | inner",
       "EQZException: outer | EQZException: middle | EConvertError: inner",
       "outer / middle / inner",
       {"outer", "middle", "inner"}},
      {"aggregate",
       aggregate,
       "together",
       "together | beside",
       "EQZAggregateException: together | Exception: beside",
       "together [one / cause | nested [two | three] | four] / beside",
       {"one", "cause", "two", "three", "four"}},
      {"os", os, "denied", "denied", "EOSError: denied", "denied", {"denied"}},
      {"plain", plain, "plain", "plain", "std::runtime_error: plain", "plain", {"plain"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(ErrorOf(c.Call), c.Message);
    EXPECT_EQ(ErrorChainOf(c.Call), c.Chain);
    EXPECT_EQ(ClassAndErrorChainOf(c.Call), c.ClassChain);
    EXPECT_EQ(ErrorTreeOf(c.Call), c.Tree);
    // Flattening replaces an aggregate by its items, so "together", "nested" and "beside" are
    // absent from the aggregate case, while "cause" still follows "one" because a non-aggregate
    // error brings its inner errors along.
    EXPECT_EQ(ErrorItemsOf(c.Call), c.Items);
  }
}

TEST(ErrorOf, OSErrorOfTellsTheClassTheMessageAndTheSystemCode) {
  const TRaisedError none = OSErrorOf([] {});
  EXPECT_FALSE(none.Raised);
  EXPECT_EQ(none.ClassName, "");
  EXPECT_EQ(none.Message, kNoError);
  EXPECT_EQ(none.OSCode, 0);

  const TRaisedError os = OSErrorOf([] { throw EOSError("denied", 13); });
  EXPECT_TRUE(os.Raised);
  EXPECT_EQ(os.ClassName, "EOSError");
  EXPECT_EQ(os.Message, "denied");
  // The code is found by a cast to EOSError inside the handler, so it is filled in although the
  // call catches the default, wider Exception.
  EXPECT_EQ(os.OSCode, 13);

  // Another error has no system code.
  const TRaisedError other = OSErrorOf([] { throw EQZException("refused"); });
  EXPECT_TRUE(other.Raised);
  EXPECT_EQ(other.ClassName, "EQZException");
  EXPECT_EQ(other.Message, "refused");
  EXPECT_EQ(other.OSCode, 0);
}

// A handler for an unrelated type does not match, so the original error leaves the helper and
// EXPECT_THROW sees it with its own type.
TEST(ErrorOf, ErrorsOfAnotherTypePassThrough) {
  EXPECT_THROW(ErrorOf<EOSError>([] { throw EQZException("x"); }), EQZException);
  EXPECT_THROW(OSErrorOf<EOSError>([] { throw EQZException("x"); }), EQZException);
  EXPECT_THROW(ErrorItemsOf<EQZAggregateException>([] { throw EQZException("x"); }), EQZException);
  EXPECT_THROW(ErrorTreeOf<Exception>([] { throw std::runtime_error("x"); }), std::runtime_error);
  // The type's own are caught.
  EXPECT_EQ(ErrorItemsOf<EQZAggregateException>(RaiseAggregate).size(), 5u);
}

}  // namespace
}  // namespace qz::testing
