// Test-only: a session of a process that records each step it is asked for (the rows of the
// step and the process's rows done before it) and the total of each start, and cancels the
// process as a user would, at a given step or once a given number of rows has been stepped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/threads/progress_process.h"
#include "core/threads/progress_tracker.h"

namespace qz::testing {

class TStepRecordingSession : public TQZProgressTrackerProcessSession {
  QZ_CLASS(TStepRecordingSession, TQZProgressTrackerProcessSession)

 public:
  using TQZProgressTrackerProcessSession::TQZProgressTrackerProcessSession;
  std::vector<int64_t> Steps;   // the rows of each step (steps of no rows left out)
  std::vector<int64_t> Done;    // the process's rows done before each of those steps
  std::vector<int64_t> Totals;  // the total of each start of the process, in order
  int64_t Stepped = 0;
  // A cancel asked for at the CancelAtStep-th step (1-based; 0: never), before it is answered.
  size_t CancelAtStep = 0;
  // A cancel at the first step that reaches CancelAtRows rows stepped (-1: never): that step
  // answers that the work stops.
  int64_t CancelAtRows = -1;

  void StartProcessEx(std::string_view caption, int64_t total) override {
    Totals.push_back(total);
    TQZProgressTrackerProcessSession::StartProcessEx(caption, total);
  }

  bool Step(int32_t delta) override {
    if (delta > 0) {
      Steps.push_back(delta);
      Done.push_back(Process()->Done());
      if (Done.size() == CancelAtStep) Cancel();
    }
    Stepped += delta;
    const bool go = TQZProgressTrackerProcessSession::Step(delta);
    if (CancelAtRows < 0 || Stepped < CancelAtRows) return go;
    Cancel();
    return false;
  }
};

// A recording session of a new process of the tracker's with that caption; nil when the
// tracker's process is of another class.
inline Ref<TStepRecordingSession> RecordingSession(TQZProgressTracker* tracker,
                                                   const std::string& caption) {
  Ref<IQZProgressTrackerProcess> own;
  tracker->CreateProcess(own, caption, nullptr);
  auto* tracked = dynamic_cast<TQZProgressTrackerProcess*>(own.get());
  if (!tracked) return {};
  return Make<TStepRecordingSession>(Ref<TQZProgressTrackerProcess>(tracked), nullptr, false);
}

}  // namespace qz::testing
