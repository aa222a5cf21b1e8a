// Service ports: ports that carry no data but relate nodes. Three kinds, each an input and an
// output side:
//
// - synchronization ports (the execution order of nodes): the output publishes a token made
//   with the port, the input accepts only such a token and ignores it;
// - component ports: the output publishes the component of the node that owns it, the input
//   keeps the component it is linked to;
// - dependent-node ports (one node depends on another): as the synchronization kind with a
//   token of their own; their definitions carry spLinkReadOnly and spDependenceLink.
//
// An output of a kind links only to an input of the same kind: each input definition's
// "InterfaceConstraint" asks for exactly what that output publishes. All three inputs are
// optional. Socket parameter words: synchronization input 195, synchronization and component
// outputs 192, component input 3, dependent-node input 1731, dependent-node output 1728.
#pragma once

#include <mutex>

#include "model/model_intf.h"
#include "model/model_intf_forward.h"
#include "model/ports/port_defs.h"
#include "model/ports/ports.h"

namespace qz {

// ---------------------------------------------------------------------------------------
// Tokens: plain reference-counted objects that carry nothing.

class TQZSynchronizationSocketToken
    : public TQZImplements<TQZInterfacedObject, IQZSynchronizationSocketToken> {
  QZ_CLASS(TQZSynchronizationSocketToken, TQZInterfacedObject)
};

class TQZDependentNodeSocketToken
    : public TQZImplements<TQZInterfacedObject, IQZDependentNodeSocketToken> {
  QZ_CLASS(TQZDependentNodeSocketToken, TQZInterfacedObject)
};

// ---------------------------------------------------------------------------------------
// Templates of the family.

// An input definition of DefIntf requiring RequiredIntf of a linked output's object.
template <Interface DefIntf, Interface RequiredIntf>
class TQZServiceInputSocketDefOf
    : public TQZImplementsForwarding<TQZModelInputSocketDef,
                                     TQZForwards<IQZModelInputSocketDefBuilder>, DefIntf> {
  QZ_CLASS(TQZServiceInputSocketDefOf, TQZModelInputSocketDef)
  using Inherited = TQZImplementsForwarding<TQZModelInputSocketDef,
                                            TQZForwards<IQZModelInputSocketDefBuilder>, DefIntf>;

 public:
  using Inherited::Inherited;
  const TQZTypeInfo* InputIntfType() const override { return TypeInfoOf<RequiredIntf>(); }
};

template <Interface DefIntf>
class TQZServiceOutputSocketDefOf
    : public TQZImplementsForwarding<TQZModelOutputSocketDef,
                                     TQZForwards<IQZModelOutputSocketDefBuilder>, DefIntf> {
  QZ_CLASS(TQZServiceOutputSocketDefOf, TQZModelOutputSocketDef)
  using Inherited = TQZImplementsForwarding<TQZModelOutputSocketDef,
                                            TQZForwards<IQZModelOutputSocketDefBuilder>, DefIntf>;

 public:
  using Inherited::Inherited;
};

// A definition vendor: VendorIntf, creating Def as DefIntf, with the parameter set Params.
template <Interface VendorIntf, Interface DefIntf, class Def, uint16_t Params>
class TQZServiceInputSocketDefVendorOf : public TQZModelInputSocketDefVendorOf<VendorIntf, Def> {
  QZ_CLASS(TQZServiceInputSocketDefVendorOf, TQZModelInputSocketDefVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<DefIntf>(); }
  TQZSocketParameters GetSocketParameters() const override {
    return TQZSocketParameters::FromBits(Params);
  }
};

template <Interface VendorIntf, Interface DefIntf, class Def, uint16_t Params>
class TQZServiceOutputSocketDefVendorOf : public TQZModelOutputSocketDefVendorOf<VendorIntf, Def> {
  QZ_CLASS(TQZServiceOutputSocketDefVendorOf, TQZModelOutputSocketDefVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<DefIntf>(); }
  TQZSocketParameters GetSocketParameters() const override {
    return TQZSocketParameters::FromBits(Params);
  }
};

// A port vendor: VendorIntf, serving DefVendorIntf, creating Port as PortIntf.
template <Interface VendorIntf, Interface DefVendorIntf, Interface PortIntf, class Port>
class TQZServiceInputSocketVendorOf
    : public TQZModelInputSocketVendorOf<VendorIntf, DefVendorIntf, Port> {
  QZ_CLASS(TQZServiceInputSocketVendorOf, TQZModelInputSocketVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<PortIntf>(); }
};

template <Interface VendorIntf, Interface DefVendorIntf, Interface PortIntf, class Port>
class TQZServiceOutputSocketVendorOf
    : public TQZModelOutputSocketVendorOf<VendorIntf, DefVendorIntf, Port> {
  QZ_CLASS(TQZServiceOutputSocketVendorOf, TQZModelOutputSocketVendor)

 public:
  const TQZTypeInfo* ObjectInterfaceType() const override { return TypeInfoOf<PortIntf>(); }
};

// An input port of PortIntf that ignores what it is linked to; always configured.
template <Interface PortIntf>
class TQZTokenInputSocketOf
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     PortIntf> {
  QZ_CLASS(TQZTokenInputSocketOf, TQZModelInputSocket)

 public:
  using Inherited =
      TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>, PortIntf>;
  using Inherited::Inherited;
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<PortIntf>(); }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
  void SetInputInternal(IUnknown* /*AInput*/) override {}
};

// An output port of PortIntf publishing a token of Token, made with the port and held for its
// life; always configured.
template <Interface PortIntf, Interface TokenIntf, class Token>
class TQZTokenOutputSocketOf
    : public TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>,
                                     PortIntf> {
  QZ_CLASS(TQZTokenOutputSocketOf, TQZModelOutputSocket)

 public:
  explicit TQZTokenOutputSocketOf(IQZModelOutputSocketVendor* vendor)
      : TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>, PortIntf>(
            vendor),
        fToken(Make<Token>().template As<TokenIntf>()) {}

  Ref<IUnknown> get_Output() override {
    return Ref<IUnknown>(static_cast<IUnknown*>(fToken.get()));
  }
  Ref<TokenIntf> get_Token() override { return fToken; }
  const TQZTypeInfo* SocketIntfType() const override { return TypeInfoOf<PortIntf>(); }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }

 private:
  const Ref<TokenIntf> fToken;
};

// ---------------------------------------------------------------------------------------
// Synchronization ports.

class TQZSynchronizationInputSocketDef
    : public TQZServiceInputSocketDefOf<IQZSynchronizationInputSocketDef,
                                        IQZSynchronizationSocketToken> {
  QZ_CLASS(TQZSynchronizationInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZServiceInputSocketDefOf::TQZServiceInputSocketDefOf;
};

class TQZSynchronizationOutputSocketDef
    : public TQZServiceOutputSocketDefOf<IQZSynchronizationOutputSocketDef> {
  QZ_CLASS(TQZSynchronizationOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZServiceOutputSocketDefOf::TQZServiceOutputSocketDefOf;
};

// {spOptional, spMinor, spIndependent, spService}
class TQZSynchronizationInputSocketDefVendor
    : public TQZServiceInputSocketDefVendorOf<IQZSynchronizationInputSocketDefVendor,
                                              IQZSynchronizationInputSocketDef,
                                              TQZSynchronizationInputSocketDef, 195> {
  QZ_CLASS(TQZSynchronizationInputSocketDefVendor, TQZModelInputSocketDefVendor)
};

// {spIndependent, spService}
class TQZSynchronizationOutputSocketDefVendor
    : public TQZServiceOutputSocketDefVendorOf<IQZSynchronizationOutputSocketDefVendor,
                                               IQZSynchronizationOutputSocketDef,
                                               TQZSynchronizationOutputSocketDef, 192> {
  QZ_CLASS(TQZSynchronizationOutputSocketDefVendor, TQZModelOutputSocketDefVendor)
};

class TQZSynchronizationInputSocket : public TQZTokenInputSocketOf<IQZSynchronizationInputSocket> {
  QZ_CLASS(TQZSynchronizationInputSocket, TQZModelInputSocket)

 public:
  using TQZTokenInputSocketOf::TQZTokenInputSocketOf;
};

class TQZSynchronizationOutputSocket
    : public TQZTokenOutputSocketOf<IQZSynchronizationOutputSocket, IQZSynchronizationSocketToken,
                                    TQZSynchronizationSocketToken> {
  QZ_CLASS(TQZSynchronizationOutputSocket, TQZModelOutputSocket)

 public:
  using TQZTokenOutputSocketOf::TQZTokenOutputSocketOf;
};

class TQZSynchronizationInputSocketVendor
    : public TQZServiceInputSocketVendorOf<
          IQZSynchronizationInputSocketVendor, IQZSynchronizationInputSocketDefVendor,
          IQZSynchronizationInputSocket, TQZSynchronizationInputSocket> {
  QZ_CLASS(TQZSynchronizationInputSocketVendor, TQZModelInputSocketVendor)
};

class TQZSynchronizationOutputSocketVendor
    : public TQZServiceOutputSocketVendorOf<
          IQZSynchronizationOutputSocketVendor, IQZSynchronizationOutputSocketDefVendor,
          IQZSynchronizationOutputSocket, TQZSynchronizationOutputSocket> {
  QZ_CLASS(TQZSynchronizationOutputSocketVendor, TQZModelOutputSocketVendor)
};

// ---------------------------------------------------------------------------------------
// Component ports.

class TQZComponentInputSocketDef
    : public TQZServiceInputSocketDefOf<IQZComponentInputSocketDef, IQZModelComponent> {
  QZ_CLASS(TQZComponentInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZServiceInputSocketDefOf::TQZServiceInputSocketDefOf;
};

class TQZComponentOutputSocketDef
    : public TQZServiceOutputSocketDefOf<IQZComponentOutputSocketDef> {
  QZ_CLASS(TQZComponentOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZServiceOutputSocketDefOf::TQZServiceOutputSocketDefOf;
};

// {spOptional, spMinor}
class TQZComponentInputSocketDefVendor
    : public TQZServiceInputSocketDefVendorOf<IQZComponentInputSocketDefVendor,
                                              IQZComponentInputSocketDef,
                                              TQZComponentInputSocketDef, 3> {
  QZ_CLASS(TQZComponentInputSocketDefVendor, TQZModelInputSocketDefVendor)
};

// {spIndependent, spService}
class TQZComponentOutputSocketDefVendor
    : public TQZServiceOutputSocketDefVendorOf<IQZComponentOutputSocketDefVendor,
                                               IQZComponentOutputSocketDef,
                                               TQZComponentOutputSocketDef, 192> {
  QZ_CLASS(TQZComponentOutputSocketDefVendor, TQZModelOutputSocketDefVendor)
};

// Keeps the component it is linked to: configured while it has one, inactive otherwise.
class TQZComponentInputSocket
    : public TQZImplementsForwarding<TQZModelInputSocket, TQZForwards<IQZModelInputSocket>,
                                     IQZComponentInputSocket> {
  QZ_CLASS(TQZComponentInputSocket, TQZModelInputSocket)

 public:
  using TQZForward::TQZForward;
  Ref<IQZModelComponent> get_Component() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZComponentInputSocket>();
  }

 protected:
  TQZModelSocketConfigState GetConfigState() override;
  // nil clears the component; another object must be a component (the interface-cast error).
  void SetInputInternal(IUnknown* AInput) override;
  void DoDispose() override;

 private:
  mutable std::mutex fLock;
  Ref<IQZModelComponent> fComponent;
};

// Publishes the component of its node: the component found in the port's interfaces scope
// (the component that holds the port); nil outside a component. Always configured.
class TQZComponentOutputSocket
    : public TQZImplementsForwarding<TQZModelOutputSocket, TQZForwards<IQZModelOutputSocket>,
                                     IQZComponentOutputSocket> {
  QZ_CLASS(TQZComponentOutputSocket, TQZModelOutputSocket)

 public:
  using TQZForward::TQZForward;
  Ref<IUnknown> get_Output() override;
  Ref<IQZModelComponent> get_Component() override;
  const TQZTypeInfo* SocketIntfType() const override {
    return TypeInfoOf<IQZComponentOutputSocket>();
  }

 protected:
  TQZModelSocketConfigState GetConfigState() override {
    return TQZModelSocketConfigState::Configured;
  }
};

class TQZComponentInputSocketVendor
    : public TQZServiceInputSocketVendorOf<IQZComponentInputSocketVendor,
                                           IQZComponentInputSocketDefVendor,
                                           IQZComponentInputSocket, TQZComponentInputSocket> {
  QZ_CLASS(TQZComponentInputSocketVendor, TQZModelInputSocketVendor)
};

class TQZComponentOutputSocketVendor
    : public TQZServiceOutputSocketVendorOf<IQZComponentOutputSocketVendor,
                                            IQZComponentOutputSocketDefVendor,
                                            IQZComponentOutputSocket, TQZComponentOutputSocket> {
  QZ_CLASS(TQZComponentOutputSocketVendor, TQZModelOutputSocketVendor)
};

// ---------------------------------------------------------------------------------------
// Dependent-node ports.

class TQZDependentNodeInputSocketDef
    : public TQZServiceInputSocketDefOf<IQZDependentNodeInputSocketDef,
                                        IQZDependentNodeSocketToken> {
  QZ_CLASS(TQZDependentNodeInputSocketDef, TQZModelInputSocketDef)

 public:
  using TQZServiceInputSocketDefOf::TQZServiceInputSocketDefOf;
};

class TQZDependentNodeOutputSocketDef
    : public TQZServiceOutputSocketDefOf<IQZDependentNodeOutputSocketDef> {
  QZ_CLASS(TQZDependentNodeOutputSocketDef, TQZModelOutputSocketDef)

 public:
  using TQZServiceOutputSocketDefOf::TQZServiceOutputSocketDefOf;
};

// {spOptional, spMinor, spIndependent, spService, spLinkReadOnly, spDependenceLink}
class TQZDependentNodeInputSocketDefVendor
    : public TQZServiceInputSocketDefVendorOf<IQZDependentNodeInputSocketDefVendor,
                                              IQZDependentNodeInputSocketDef,
                                              TQZDependentNodeInputSocketDef, 1731> {
  QZ_CLASS(TQZDependentNodeInputSocketDefVendor, TQZModelInputSocketDefVendor)
};

// {spIndependent, spService, spLinkReadOnly, spDependenceLink}
class TQZDependentNodeOutputSocketDefVendor
    : public TQZServiceOutputSocketDefVendorOf<IQZDependentNodeOutputSocketDefVendor,
                                               IQZDependentNodeOutputSocketDef,
                                               TQZDependentNodeOutputSocketDef, 1728> {
  QZ_CLASS(TQZDependentNodeOutputSocketDefVendor, TQZModelOutputSocketDefVendor)
};

class TQZDependentNodeInputSocket : public TQZTokenInputSocketOf<IQZDependentNodeInputSocket> {
  QZ_CLASS(TQZDependentNodeInputSocket, TQZModelInputSocket)

 public:
  using TQZTokenInputSocketOf::TQZTokenInputSocketOf;
};

class TQZDependentNodeOutputSocket
    : public TQZTokenOutputSocketOf<IQZDependentNodeOutputSocket, IQZDependentNodeSocketToken,
                                    TQZDependentNodeSocketToken> {
  QZ_CLASS(TQZDependentNodeOutputSocket, TQZModelOutputSocket)

 public:
  using TQZTokenOutputSocketOf::TQZTokenOutputSocketOf;
};

class TQZDependentNodeInputSocketVendor
    : public TQZServiceInputSocketVendorOf<
          IQZDependentNodeInputSocketVendor, IQZDependentNodeInputSocketDefVendor,
          IQZDependentNodeInputSocket, TQZDependentNodeInputSocket> {
  QZ_CLASS(TQZDependentNodeInputSocketVendor, TQZModelInputSocketVendor)
};

class TQZDependentNodeOutputSocketVendor
    : public TQZServiceOutputSocketVendorOf<
          IQZDependentNodeOutputSocketVendor, IQZDependentNodeOutputSocketDefVendor,
          IQZDependentNodeOutputSocket, TQZDependentNodeOutputSocket> {
  QZ_CLASS(TQZDependentNodeOutputSocketVendor, TQZModelOutputSocketVendor)
};

// Module initialisation: the twelve vendors; finalisation withdraws them.
void RegisterServiceSockets();
void FinalizeServiceSockets() noexcept;

}  // namespace qz
