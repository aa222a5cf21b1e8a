// Kinds of a workflow node's ports: whether a port is a visible tune port, the port that a
// reference node's output port stands for, and the data object a visible output port carries.
//
// The port interfaces below are the minimal part of the node model's port interfaces that
// these routines use (identity and the few getters); the node model declares the full ones.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/object.h"
#include "core/sets.h"

namespace qz {

// A port's parameters: bit n for the element of ordinal n (two bytes).
enum TQZSocketParameter : uint8_t {
  spOptional = 0,
  spMinor = 1,
  spAllowInactiveInput = 2,
  spDynamic = 3,
  spInside = 4,
  spOutside = 5,
  spIndependent = 6,
  spService = 7,
  spHidden = 8,
  spLinkReadOnly = 9,
  spDependenceLink = 10,
  spMultiple = 11,
};
using TQZSocketParameters = TQZSet<TQZSocketParameter, uint16_t>;

// A port with either of these is not visible to the routines here.
inline constexpr TQZSocketParameters kInvisibleSocketParams{spService, spHidden};
static_assert(kInvisibleSocketParams.Bits() == 0x0180);

// Data objects carried by output ports (identity only here).
struct IQZDataSource : IUnknown {
  QZ_INTERFACE(IQZDataSource, IUnknown, "{277504FC-FAFF-4699-81E8-DD946BB42853}", "QZ_Data")
};
struct IQZVariables : IUnknown {
  QZ_INTERFACE(IQZVariables, IUnknown, "{E5A47218-0DC1-4858-9387-0EDF193ED7C7}", "QZ_Data")
};
struct IQZDataTree : IUnknown {
  QZ_INTERFACE(IQZDataTree, IUnknown, "{E1B494A2-BFCD-4A64-B5D4-5084D3AF01DA}", "QZ_Data")
};

struct IQZModelSocket : IUnknown {
  QZ_INTERFACE(IQZModelSocket, IUnknown, "{D2B5DCBA-5B65-4F2C-B1C2-D1574BC0E8AE}", "QZ_Model")
  virtual TQZSocketParameters get_SocketParameters() = 0;
};
struct IQZModelInputSocket : IQZModelSocket {
  QZ_INTERFACE(IQZModelInputSocket, IQZModelSocket, "{D2CA8036-0EEF-4601-8DE7-C5D269A12985}",
               "QZ_Model")
};
struct IQZModelOutputSocket : IQZModelSocket {
  QZ_INTERFACE(IQZModelOutputSocket, IQZModelSocket, "{4F364A71-33B5-4DEB-8C6F-875E0C66E990}",
               "QZ_Model")
};

struct IQZTuneDataSourceSocket : IQZModelInputSocket {
  QZ_INTERFACE(IQZTuneDataSourceSocket, IQZModelInputSocket,
               "{330F092D-E5B1-4059-A9A4-C6471905BE13}", "QZ_Model")
};
struct IQZTuneVariablesSocket : IQZModelInputSocket {
  QZ_INTERFACE(IQZTuneVariablesSocket, IQZModelInputSocket,
               "{ACC1CA53-B0CD-4EB0-9820-37DBB6516200}", "QZ_Model")
};
struct IQZTuneDataTreeSocket : IQZModelInputSocket {
  QZ_INTERFACE(IQZTuneDataTreeSocket, IQZModelInputSocket, "{6A6972AC-E0BD-47EC-8137-CCF886608E02}",
               "QZ_Model")
};

struct IQZReferenceNodeOutputSocket : IQZModelOutputSocket {
  QZ_INTERFACE(IQZReferenceNodeOutputSocket, IQZModelOutputSocket,
               "{D2ED2896-098E-4047-9B5C-A17952FF16C4}", "QZ_Model")
  // The port the stored reference targets; nil while no reference is stored.
  virtual Ref<IQZModelOutputSocket> get_SourceSocket() = 0;
};
struct IQZCustomDataSourceOutputSocket : IQZModelOutputSocket {
  QZ_INTERFACE(IQZCustomDataSourceOutputSocket, IQZModelOutputSocket,
               "{EC7E19FF-249E-4903-A023-BBB616FDF5B9}", "QZ_Model")
  virtual Ref<IQZDataSource> get_DataSource() = 0;
};
struct IQZCustomVariablesOutputSocket : IQZModelOutputSocket {
  QZ_INTERFACE(IQZCustomVariablesOutputSocket, IQZModelOutputSocket,
               "{27122057-405F-4FFE-81CD-7F89B534B690}", "QZ_Model")
  virtual Ref<IQZVariables> get_Variables() = 0;
};
struct IQZCustomDataTreeOutputSocket : IQZModelOutputSocket {
  QZ_INTERFACE(IQZCustomDataTreeOutputSocket, IQZModelOutputSocket,
               "{2AC3DF83-8D9F-4586-BB32-F1851B6E70D4}", "QZ_Model")
  virtual Ref<IQZDataTree> get_DataTree() = 0;
};

// True for a port without spService and spHidden that is one of the three tune ports.
bool IsTuneSocket(IQZModelSocket* port);
// Follows reference-node output ports to the port they stand for; nil for a nil port, a chain
// that ends in an unset reference, or a chain that comes back to a port it passed.
Ref<IQZModelOutputSocket> ResolveReferenceSocket(IQZModelOutputSocket* port);
// For a visible output port (the test is made on the given port), the data object of the port
// it resolves to: true once the resolved port is a data source, variables or data tree port
// (in that order of preference), also when its getter gives nil. At most one out-parameter is
// set; all are nil on false.
bool GetOutputSocketData(IQZModelOutputSocket* port, Ref<IQZDataSource>& dataSource,
                         Ref<IQZVariables>& variables, Ref<IQZDataTree>& dataTree);

}  // namespace qz
