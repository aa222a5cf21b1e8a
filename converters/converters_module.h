// Initialisation of the converters library: the process-wide converter registry and the
// registration of every converter class, series by series in a fixed order (the order of
// registration is the order in which converters run).
#pragma once

#include <memory>
#include <vector>

#include "converters/compat_converter.h"

namespace qz {

// Runs once (the XML and configuration libraries first); later calls do nothing. Creates the
// registry that GetConverters() answers and registers the converter series in order.
void RegisterConvertersModule();
// Unregisters every converter (last first), destroys the registry, then finalises the
// configuration and XML libraries below. Called once at program end.
void FinalizeConvertersModule() noexcept;

// The registration records of one registry, unlinked in reverse order when destroyed.
class TQZConverterRegistrations {
 public:
  explicit TQZConverterRegistrations(TQZCustomCompatConverterRegistry& registry)
      : fRegistry(registry) {}
  TQZConverterRegistrations(const TQZConverterRegistrations&) = delete;
  TQZConverterRegistrations& operator=(const TQZConverterRegistrations&) = delete;
  ~TQZConverterRegistrations() { Clear(); }

  template <class T>
  void Add() {
    Add(ConverterClass<T>());
  }
  void Add(TQZCustomConverterClass cls) {
    fRecords.push_back(std::make_unique<TQZCustomCompatConverterRegistrator>());
    fRecords.back()->Init(fRegistry, cls);
  }
  void Clear() noexcept {
    while (!fRecords.empty()) fRecords.pop_back();  // each record unlinks itself
  }

 private:
  TQZCustomCompatConverterRegistry& fRegistry;
  std::vector<std::unique_ptr<TQZCustomCompatConverterRegistrator>> fRecords;
};

// The converter series, registered in this order, each in the order of its own list.
void RegisterFirstConverterSeries(TQZConverterRegistrations& registrations);
void RegisterSecondConverterSeries(TQZConverterRegistrations& registrations);
void RegisterThirdConverterSeries(TQZConverterRegistrations& registrations);

}  // namespace qz
