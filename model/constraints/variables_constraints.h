// Constraints of variables inputs and component inputs (the framework:
// model/constraints/constraints.h).
//
// - "TuneVariablesConstraint": when a node is about to run (mscmActivate), every tuned variable
//   of the tune-variables port that names a source finds it again among the incoming variables;
//   at any other occasion it holds. Nothing raises but the re-resolution itself.
// - "TuneVariablesStatisticsConstraint": when a node is about to run, every value of the port's
//   tuned variables that carry statistic constraints (IQZStatisticConstraintsVariableExtension)
//   is among the allowed values; the first that is not answers False, or with raise
//   ""%s" value of the input variable "%s" does not match the specified constraints" (the
//   value's text, "NULL" for null, and the variable's name).
// - "ComponentInputConstraint": the linked object is a component whose engine supports the
//   definition's Guid ("%s interface not supported" with raise); an object that is no component,
//   or no object on a required port, "Input and output ports are incompatible".
//
// The two tune kinds read the port as IQZTuneVariablesSocket (the interface-cast error on a
// port of another kind).
#pragma once

#include "core/registry/class_factory_forward.h"
#include "core/text/format.h"
#include "model/constraints/constraints.h"
#include "model/model_intf.h"
#include "model/model_intf_forward.h"

namespace qz {

inline constexpr std::string_view kTuneVariablesConstraintName = "TuneVariablesConstraint";
inline constexpr std::string_view kTuneVariablesStatisticsConstraintName =
    "TuneVariablesStatisticsConstraint";
inline constexpr std::string_view kComponentInputConstraintName = "ComponentInputConstraint";

inline constexpr TQZMessage<2> SInputVariableValueMismatch =
    "\"%s\" value of the input variable \"%s\" does not match the specified constraints";
inline constexpr TQZMessage<1> SInterfaceNotSupported = "%s interface not supported";

// ---------------------------------------------------------------------------------------
// Definitions.

class TQZTuneVariablesSocketConstraintDef
    : public TQZImplementsForwarding<
          TQZModelSocketConstraintDef, TQZForwards<IQZModelSocketConstraintDefBuilder>,
          IQZTuneVariablesSocketConstraintDef, IQZTuneVariablesSocketConstraintDefBuilder> {
  QZ_CLASS(TQZTuneVariablesSocketConstraintDef, TQZModelSocketConstraintDef)

 public:
  using TQZForward::TQZForward;
  void InitializeTuneVariablesConstraintDef(IQZModelInputSocketDefReference* ASocketDef) override {
    Initialize(ASocketDef);
  }
};

class TQZTuneVariablesStatisticsSocketConstraintDef
    : public TQZImplementsForwarding<TQZModelSocketConstraintDef,
                                     TQZForwards<IQZModelSocketConstraintDefBuilder>,
                                     IQZTuneVariablesStatisticsSocketConstraintDef,
                                     IQZTuneVariablesStatisticsSocketConstraintDefBuilder> {
  QZ_CLASS(TQZTuneVariablesStatisticsSocketConstraintDef, TQZModelSocketConstraintDef)

 public:
  using TQZForward::TQZForward;
  void InitializeTuneVariablesStatisticsConstraintDef(
      IQZModelInputSocketDefReference* ASocketDef) override {
    Initialize(ASocketDef);
  }
};

// Guid: the interface the linked component's engine must support (written before the checks
// run).
class TQZComponentInputSocketConstraintDef
    : public TQZImplementsForwarding<
          TQZModelSocketConstraintDef, TQZForwards<IQZModelSocketConstraintDefBuilder>,
          IQZComponentInputSocketConstraintDef, IQZComponentInputSocketConstraintDefBuilder> {
  QZ_CLASS(TQZComponentInputSocketConstraintDef, TQZModelSocketConstraintDef)

 public:
  using TQZForward::TQZForward;
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
  TGUID get_Guid() override { return fGuid; }
  void set_Guid(const TGUID& Value) override { fGuid = Value; }
  // The inherited Initialize, then the GUID.
  void InitializeWithGuid(IQZModelInputSocketDefReference* ASocketDef, const TGUID& AGuid) override;

 private:
  TGUID fGuid{};
};

// ---------------------------------------------------------------------------------------
// Constraints.

class TQZTuneVariablesSocketConstraint
    : public TQZImplementsForwarding<TQZModelSocketConstraint,
                                     TQZForwards<IQZModelSocketConstraint>,
                                     IQZTuneVariablesSocketConstraint> {
  QZ_CLASS(TQZTuneVariablesSocketConstraint, TQZModelSocketConstraint)

 public:
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
};

class TQZTuneVariablesStatisticsSocketConstraint
    : public TQZImplementsForwarding<TQZModelSocketConstraint,
                                     TQZForwards<IQZModelSocketConstraint>,
                                     IQZTuneVariablesStatisticsSocketConstraint> {
  QZ_CLASS(TQZTuneVariablesStatisticsSocketConstraint, TQZModelSocketConstraint)

 public:
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
};

// Nil passes; any other object goes to the definition.
class TQZComponentInputSocketConstraint
    : public TQZImplementsForwarding<TQZModelSocketConstraint,
                                     TQZForwards<IQZModelSocketConstraint>,
                                     IQZComponentInputSocketConstraint> {
  QZ_CLASS(TQZComponentInputSocketConstraint, TQZModelSocketConstraint)

 public:
  bool Verify(IUnknown* AObject, TQZModelSocketConstraintMode AMode, bool ARaise) override;
};

// ---------------------------------------------------------------------------------------
// Vendors.

// A definition vendor that also answers the kind's factory FactoryIntf (Builder: what its
// CreateInstance answers).
template <Interface VendorIntf, Interface FactoryIntf, Interface Builder, class Def>
class TQZKindConstraintDefVendorOf
    : public TQZForwarding<
          TQZImplements<TQZModelSocketConstraintDefVendorOf<VendorIntf, Builder, Def>, FactoryIntf>,
          TQZForwardTo<TQZModelSocketConstraintDefVendor, IQZModelSocketConstraintDefFactory>> {
  QZ_CLASS(TQZKindConstraintDefVendorOf, TQZModelSocketConstraintDefVendor)

 public:
  Ref<IQZClassFactory> get_ClassFactory() override { return this->GetClassFactory(); }
  Ref<IQZClassFactory> GetClassFactory() override {
    return Ref<IQZClassFactory>(static_cast<FactoryIntf*>(this));
  }

 protected:
  Ref<FactoryIntf> KindFactory() { return Ref<FactoryIntf>(static_cast<FactoryIntf*>(this)); }
  Ref<Builder> CreateKindDef() { return this->template CreateInstanceOf<Builder>(); }
};

class TQZTuneVariablesSocketConstraintDefVendor
    : public TQZKindConstraintDefVendorOf<
          IQZTuneVariablesSocketConstraintDefVendor, IQZTuneVariablesSocketConstraintDefFactory,
          IQZTuneVariablesSocketConstraintDefBuilder, TQZTuneVariablesSocketConstraintDef> {
  QZ_CLASS(TQZTuneVariablesSocketConstraintDefVendor, TQZModelSocketConstraintDefVendor)

 public:
  Ref<IQZTuneVariablesSocketConstraintDefFactory> GetTuneVariablesConstraintDefFactory() override {
    return KindFactory();
  }
  Ref<IQZTuneVariablesSocketConstraintDefBuilder> CreateTuneVariablesConstraintDef() override {
    return CreateKindDef();
  }
};

class TQZTuneVariablesStatisticsSocketConstraintDefVendor
    : public TQZKindConstraintDefVendorOf<IQZTuneVariablesStatisticsSocketConstraintDefVendor,
                                          IQZTuneVariablesStatisticsSocketConstraintDefFactory,
                                          IQZTuneVariablesStatisticsSocketConstraintDefBuilder,
                                          TQZTuneVariablesStatisticsSocketConstraintDef> {
  QZ_CLASS(TQZTuneVariablesStatisticsSocketConstraintDefVendor, TQZModelSocketConstraintDefVendor)

 public:
  Ref<IQZTuneVariablesStatisticsSocketConstraintDefFactory>
  GetTuneVariablesStatisticsConstraintDefFactory() override {
    return KindFactory();
  }
  Ref<IQZTuneVariablesStatisticsSocketConstraintDefBuilder>
  CreateTuneVariablesStatisticsConstraintDef() override {
    return CreateKindDef();
  }
};

class TQZComponentInputSocketConstraintDefVendor
    : public TQZKindConstraintDefVendorOf<
          IQZComponentInputSocketConstraintDefVendor, IQZComponentInputSocketConstraintDefFactory,
          IQZComponentInputSocketConstraintDefBuilder, TQZComponentInputSocketConstraintDef> {
  QZ_CLASS(TQZComponentInputSocketConstraintDefVendor, TQZModelSocketConstraintDefVendor)

 public:
  Ref<IQZComponentInputSocketConstraintDefFactory> GetComponentInputConstraintDefFactory()
      override {
    return KindFactory();
  }
  Ref<IQZComponentInputSocketConstraintDefBuilder> CreateComponentInputConstraintDef() override {
    return CreateKindDef();
  }
};

class TQZTuneVariablesSocketConstraintVendor
    : public TQZModelSocketConstraintVendorOf<
          IQZTuneVariablesSocketConstraintVendor, IQZTuneVariablesSocketConstraint,
          IQZTuneVariablesSocketConstraintDefVendor, TQZTuneVariablesSocketConstraint> {
  QZ_CLASS(TQZTuneVariablesSocketConstraintVendor, TQZModelSocketConstraintVendor)
};

class TQZTuneVariablesStatisticsSocketConstraintVendor
    : public TQZModelSocketConstraintVendorOf<IQZTuneVariablesStatisticsSocketConstraintVendor,
                                              IQZTuneVariablesStatisticsSocketConstraint,
                                              IQZTuneVariablesStatisticsSocketConstraintDefVendor,
                                              TQZTuneVariablesStatisticsSocketConstraint> {
  QZ_CLASS(TQZTuneVariablesStatisticsSocketConstraintVendor, TQZModelSocketConstraintVendor)
};

class TQZComponentInputSocketConstraintVendor
    : public TQZModelSocketConstraintVendorOf<
          IQZComponentInputSocketConstraintVendor, IQZComponentInputSocketConstraint,
          IQZComponentInputSocketConstraintDefVendor, TQZComponentInputSocketConstraint> {
  QZ_CLASS(TQZComponentInputSocketConstraintVendor, TQZModelSocketConstraintVendor)
};

// Module initialisation: the six vendors; finalisation withdraws them.
void RegisterVariablesSocketConstraints();
void FinalizeVariablesSocketConstraints() noexcept;

}  // namespace qz
