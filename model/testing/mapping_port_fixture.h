// The fixture of the mapping output ports' tests: ports whose output object is given directly
// (in place of a component's port), the objects a test owns freed at its end, and each port
// state's synchronisation step checked against what the recording target was asked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/testing/engine_fixtures.h"

namespace qz::testing {

template <class TPort>
class TDirectPort : public TPort {
  QZ_CLASS(TDirectPort, TPort)

 public:
  using TPort::TPort;
  Ref<IUnknown> fOutput;
  void Step(uint8_t state, bool& keep) { this->DoSync(state, keep); }

 protected:
  Ref<IUnknown> OutputObject() override { return fOutput; }
};

inline std::string GenerateEntry(TQZGenerateProxyMode mode) {
  return "Generate " + std::to_string(static_cast<int>(mode));
}

// TCalls: what the recording targets write their calls into (a Log member and the answers
// a test sets).
template <class TCalls>
class TMappingPortFixture : public ::testing::Test {
 protected:
  void SetUp() override { fEngine = Make<TScriptedEngine>(nullptr, nullptr); }
  void TearDown() override {
    fPorts.clear();
    fOwned.clear();
    fEngine = nullptr;
  }
  template <class T>
  T* Own(T* object) {
    fOwned.emplace_back(object);
    return object;
  }
  template <class TPort>
  TDirectPort<TPort>* NewPort(IUnknown* output) {
    auto* port = New<TDirectPort<TPort>>(fEngine->GetUnknownEntry());
    port->fOutput = Ref<IUnknown>(output);
    fPorts.emplace_back(port);
    return port;
  }

  // What one synchronisation step of each port state calls on the recording target.
  struct TStepCase {
    uint8_t State;
    std::vector<std::string> Log;
  };
  template <class Port>
  void ExpectSteps(Port* port, const std::vector<TStepCase>& cases) {
    for (const TStepCase& c : cases) {
      fCalls.Log.clear();
      bool keep = true;
      port->Step(c.State, keep);
      EXPECT_EQ(fCalls.Log, c.Log) << "state " << int(c.State);
    }
  }

  Ref<TScriptedEngine> fEngine;
  std::vector<Owned<TQZObject>> fPorts;
  std::vector<Owned<TQZObject>> fOwned;
  TCalls fCalls;
};

}  // namespace qz::testing
