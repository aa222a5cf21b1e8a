// The state bookkeeping shared by the activatable data objects (tables and trees): the state a
// configuration leaves, what a state tells of the configuration, and the steps that end an open.
#pragma once

#include <optional>
#include <utility>

#include "data/table/data_source_types.h"

namespace qz {

// The states of one kind of data object that stand for its configuration.
template <class TState>
struct TQZConfiguredStates {
  TState Inactive;
  TState Configured;
  TState PartlyConfigured;
  TState Active;

  // The state a closed object takes for its configurable state.
  constexpr TState ForConfigurable(TQZConfigurableObjectState state) const noexcept {
    switch (state) {
      case cosConfigured:
        return Configured;
      case cosDeferred:
        return PartlyConfigured;
      default:
        return Inactive;
    }
  }

  // cosConfigured in the active and configured states, cosDeferred in the partly configured
  // one; nothing for the others, whose configuration the object has to be asked for.
  constexpr std::optional<TQZConfigurableObjectState> ConfigurableOf(TState state) const noexcept {
    if (state == Active || state == Configured) return cosConfigured;
    if (state == PartlyConfigured) return cosDeferred;
    return std::nullopt;
  }
};

// Runs every step in order; what a step raises is dropped, so that the later ones still run.
template <class... Steps>
void RunEachQuietly(Steps&&... steps) noexcept {
  (
      [&steps]() noexcept {
        try {
          std::forward<Steps>(steps)();
        } catch (...) {
        }
      }(),
      ...);
}

// The end of an open's work: a failed open runs fail; else finish runs, and when it raises,
// fail runs before the raise goes on. True when the open is to be completed.
template <class Fail, class Finish>
bool FinishOpenOrFail(bool failed, Fail&& fail, Finish&& finish) {
  if (failed) {
    fail();
    return false;
  }
  try {
    finish();
  } catch (...) {
    fail();
    throw;
  }
  return true;
}

}  // namespace qz
