// Checks shared by the proxy info tests of both kinds (columns, variables): each runs the same
// steps over a kind's collection, its faces (the interfaces and methods a kind names for the
// same thing) given by a faces type, TProxyColumnFaces or TProxyVariableFaces.
//
//     testing::ExpectNameBaseRequiredTypeAndTargetName(fInfos.get());
//     testing::ExpectTheRequiredExtensionFollowsItsInfo<testing::TProxyColumnFaces>(fInfos.get());
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <type_traits>

#include "core/base/interfaces.h"
#include "data/extensions/extensions.h"
#include "data/table/proxy_column_infos.h"
#include "data/variables/proxy_variable_infos.h"

namespace qz::testing {

struct TProxyColumnFaces {
  using IRequired = IQZColumnInfoRequiredExtension;
  using IProxyRequired = IQZProxyColumnInfoRequiredExtension;
  using IRequiredVendor = IQZColumnInfoRequiredExtensionVendor;
  using IProxyRequiredVendor = IQZProxyColumnInfoRequiredExtensionVendor;
  using IExtension = IQZColumnInfoExtension;
  using IProxyExtension = IQZProxyColumnInfoExtension;
  using IAccess = IQZColumnInfoAccessReference;
  using TExtensionVendor = TQZProxyColumnInfoExtensionVendor;
  static Ref<IQZExtensionVendor> RequiredVendor() {
    return ProxyColumnInfoRequiredExtensionVendor();
  }
  static auto ProxyAccessOf(TQZProxyColumnInfo* info) {
    return info->GetProxyColumnInfoAccessReference();
  }
  static auto AccessOf(TQZProxyColumnInfo* info) { return info->GetAccessReference(); }
  static auto ProxyInfoOf(IQZProxyColumnInfoAccessReference* a) { return a->GetProxyColumnInfo(); }
  static auto InfoOf(IAccess* a) { return a->GetColumnInfo(); }
  static void NotifyChanged(IAccess* a) { a->Changed(true); }
};

struct TProxyVariableFaces {
  using IRequired = IQZVariableInfoRequiredExtension;
  using IProxyRequired = IQZProxyVariableInfoRequiredExtension;
  using IRequiredVendor = IQZVariableInfoRequiredExtensionVendor;
  using IProxyRequiredVendor = IQZProxyVariableInfoRequiredExtensionVendor;
  using IExtension = IQZVariableInfoExtension;
  using IProxyExtension = IQZProxyVariableInfoExtension;
  using IAccess = IQZVariableInfoAccessReference;
  using TExtensionVendor = TQZProxyVariableInfoExtensionVendor;
  static Ref<IQZExtensionVendor> RequiredVendor() {
    return ProxyVariableInfoRequiredExtensionVendor();
  }
  static auto ProxyAccessOf(TQZProxyVariableInfo* info) {
    return info->GetProxyVariableInfoAccessReference();
  }
  static auto AccessOf(TQZProxyVariableInfo* info) {
    return info->GetVariableInfoAccessReference();
  }
  static auto ProxyInfoOf(IQZProxyVariableInfoAccessReference* a) {
    return a->GetProxyVariableInfo();
  }
  static auto InfoOf(IAccess* a) { return a->GetVariableInfo(); }
  static void NotifyChanged(IAccess* a) { a->NotifyChanged(); }
};

// A newborn of infos takes its name base with the "#" postfix, an original takes it bare; the
// newborn's required type and Required follow each other (set_Required(false) gives
// prtOptional, never prtDefault); its target name drops the postfix only while the postfix is
// optional and dropped.
template <class Infos>
void ExpectNameBaseRequiredTypeAndTargetName(Infos* infos) {
  auto* newborn = infos->AddInfo(pdtNewborn);
  newborn->SetNameBase("Total");
  EXPECT_EQ(newborn->Name(), "Total#");
  auto* original = infos->AddInfo(pdtOriginal);
  original->SetNameBase("Amount");
  EXPECT_EQ(original->Name(), "Amount");

  auto* def = newborn->DefIntf();
  using TDef = std::remove_pointer_t<decltype(def)>;
  struct TCase {
    const char* Step;
    std::function<void(TDef*)> Set;
    TQZProxyRequiredType Type;
    bool Required;
  };
  const TCase cases[] = {
      {"Required off, first", [](TDef* d) { d->set_Required(false); }, prtOptional, false},
      {"Required on", [](TDef* d) { d->set_Required(true); }, prtRequired, true},
      {"Required off", [](TDef* d) { d->set_Required(false); }, prtOptional, false},
      {"prtRequired", [](TDef* d) { d->set_RequiredType(prtRequired); }, prtRequired, true},
      {"prtDefault", [](TDef* d) { d->set_RequiredType(prtDefault); }, prtDefault, false},
      {"prtOptional", [](TDef* d) { d->set_RequiredType(prtOptional); }, prtOptional, false},
  };
  for (const TCase& c : cases) {
    c.Set(def);
    EXPECT_EQ(def->get_RequiredType(), c.Type) << c.Step;
    EXPECT_EQ(def->get_Required(), c.Required) << c.Step;
  }

  EXPECT_EQ(def->get_TargetName(), "Total#");
  def->set_NamePostfixOptional(true);
  EXPECT_EQ(def->get_TargetName(), "Total#");  // not dropped yet
  newborn->SetPostfixDropped(true);
  EXPECT_EQ(def->get_TargetName(), "Total");
  def->set_NamePostfixOptional(false);
  EXPECT_EQ(def->get_TargetName(), "Total#");
}

// Every info of infos carries the one required extension (its vendor a single object standing
// for the info kind's required vendor too); the extension, its proxy face, the info's access
// reference and a plain proxy extension over that reference answer the info and its Required,
// and nil or False once the info is gone (a change notice then does nothing).
template <class Faces, class Infos>
void ExpectTheRequiredExtensionFollowsItsInfo(Infos* infos) {
  EXPECT_EQ(Faces::RequiredVendor().get(), Faces::RequiredVendor().get());
  EXPECT_TRUE(Faces::RequiredVendor().template As<typename Faces::IRequiredVendor>());
  EXPECT_TRUE(Faces::RequiredVendor().template As<typename Faces::IProxyRequiredVendor>());
  auto* info = infos->AddInfo(pdtNewborn);
  Ref<typename Faces::IRequired> required =
      FindExtensionAs<typename Faces::IRequired>(info->GetExtensions().get());
  ASSERT_TRUE(required);
  EXPECT_FALSE(required->get_Required());
  info->SetRequired(true);
  EXPECT_TRUE(required->get_Required());
  auto proxyExtension = Ref<IUnknown>(required.get()).template As<typename Faces::IProxyRequired>();
  ASSERT_TRUE(proxyExtension);
  // The proxy face answers the same Required, also once it is cleared.
  EXPECT_TRUE(proxyExtension->get_Required());
  info->SetRequired(false);
  EXPECT_FALSE(proxyExtension->get_Required());
  info->SetRequired(true);
  EXPECT_TRUE(SameInstance(proxyExtension->GetValue().get(), info->GetUnknownEntry()));

  auto access = Faces::ProxyAccessOf(info);
  EXPECT_EQ(Faces::AccessOf(info).get(), static_cast<typename Faces::IAccess*>(access.get()));
  EXPECT_TRUE(access->get_Required());
  EXPECT_TRUE(SameInstance(Faces::ProxyInfoOf(access.get()).get(), info->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(Faces::InfoOf(access.get()).get(), info->GetUnknownEntry()));

  // The base vendor's extension answers its owner the same way, through both of its faces.
  Ref<IQZExtension> plain =
      Make<typename Faces::TExtensionVendor>()->GetExtensionFactory()->CreateExtension();
  plain->Initialize(access.get());
  auto plainProxy = Ref<IUnknown>(plain.get()).template As<typename Faces::IProxyExtension>();
  ASSERT_TRUE(plainProxy);
  EXPECT_TRUE(
      SameInstance(static_cast<typename Faces::IExtension*>(plainProxy.get())->GetValue().get(),
                   info->GetUnknownEntry()));
  EXPECT_TRUE(SameInstance(plainProxy->GetValue().get(), info->GetUnknownEntry()));

  // All of them answer nil or False once the info is gone.
  infos->Clear();
  EXPECT_FALSE(required->get_Required());
  EXPECT_FALSE(proxyExtension->get_Required());
  EXPECT_EQ(proxyExtension->GetValue(), nullptr);
  EXPECT_FALSE(access->get_Required());
  EXPECT_EQ(Faces::ProxyInfoOf(access.get()), nullptr);
  EXPECT_EQ(access->GetScope(), nullptr);
  EXPECT_EQ(plainProxy->GetValue(), nullptr);
  Faces::NotifyChanged(access.get());
}

}  // namespace qz::testing
