// Converters that upgrade the stored XML of packages written by older program versions.
//
// A converter class has no instances of its own and no state: it is one immutable object per
// class (ConverterClass<T>()), and that object's address is the class reference that the
// registry holds. Every operation is a const virtual; a converter works only on the data it
// is given.
//
// The registry holds the converter classes in registration order; a package's stored version
// chooses the classes whose version is newer (SemVer precedence), and RunConverters passes a
// part through that choice:
//
//     TQZConverters choice;
//     GetConvertersForVersion(GetConverters(), choice, storedVersion);   // "" -> "0.0.0-0"
//     Ref<IUnknown> data = partStream;                                    // an IQZStream
//     if (RunConverters(choice, data)) partStream = data.As<IQZStream>(); // converted
//
// Writing a converter: derive from one of the kind bases (TQZXPathXmlStreamCompatConverter,
// the component converters of xml_converter.h, TQZStreamCompatConverter), give it QZ_CLASS,
// override GetVersion and the kind's operations, and add one registration line to its series.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "converters/converters_intf.h"
#include "core/base/object.h"
#include "storage/intf_stream.h"

namespace qz {

// The markers IQZOverallCompatConverter and IQZSinglePartCompatConverter, and
// IQZStreamCompatConverterContext, are declared by the generated
// converters/converters_intf.h (described in converters/converters.idl).

class TQZCustomConverter {
  QZ_ROOT_CLASS(TQZCustomConverter)

 public:
  TQZCustomConverter() = default;
  TQZCustomConverter(const TQZCustomConverter&) = delete;
  TQZCustomConverter& operator=(const TQZCustomConverter&) = delete;
  virtual ~TQZCustomConverter() = default;

  // Converts data in place (it may replace data by a conversion context); true when it
  // changed the data.
  virtual bool Convert(Ref<IUnknown>& data, const std::string& version) const = 0;
  // True when the class declares the interface iid (the converter markers; IUnknown always).
  virtual bool Implements(const TGUID& iid) const noexcept { return iid == IUnknown::IID; }
};

// A class reference: the one object of a converter class.
using TQZCustomConverterClass = const TQZCustomConverter*;
using TQZCustomConverterArray = std::vector<TQZCustomConverterClass>;

template <class T>
TQZCustomConverterClass ConverterClass() {
  static const T instance;
  return &instance;
}

// False for a null class.
inline bool ClassImplements(TQZCustomConverterClass cls, const TGUID& iid) noexcept {
  return cls && cls->Implements(iid);
}

// Declares markers on a converter class:
//   class TFoo : public TQZConverterMarkers<TQZXPathXmlStreamCompatConverter,
//                                           IQZOverallCompatConverter> { QZ_CLASS(TFoo, ...) };
template <class Base, class... Markers>
class TQZConverterMarkers : public Base {
 public:
  bool Implements(const TGUID& iid) const noexcept override {
    return ((Markers::IID == iid) || ...) || Base::Implements(iid);
  }
};

class TQZCustomCompatConverter : public TQZCustomConverter {
  QZ_CLASS(TQZCustomCompatConverter, TQZCustomConverter)

 public:
  // The program version in which the stored form changed (a semantic version).
  virtual std::string GetVersion() const = 0;
};

// ---------------------------------------------------------------------------------------
// Choice and registry.

// The converters chosen for one stored version, in registry order (empty: nothing to do).
struct TQZConverters {
  TQZCustomConverterArray Converters;
  std::string Version;
};

class TQZCustomCompatConverterRegistry;

// One registration: links a converter class into a registry (at the end) until finalised.
class TQZCustomCompatConverterRegistrator {
 public:
  TQZCustomCompatConverterRegistrator() = default;
  TQZCustomCompatConverterRegistrator(const TQZCustomCompatConverterRegistrator&) = delete;
  TQZCustomCompatConverterRegistrator& operator=(const TQZCustomCompatConverterRegistrator&) =
      delete;
  ~TQZCustomCompatConverterRegistrator() { Finalize(); }

  // Links the record, holding cls, at the end of registry.
  void Init(TQZCustomCompatConverterRegistry& registry, TQZCustomConverterClass cls);
  // Unlinks the record (nothing when it is not linked).
  void Finalize() noexcept;

  TQZCustomCompatConverterRegistrator* Prev = nullptr;
  TQZCustomCompatConverterRegistrator* Next = nullptr;
  TQZCustomCompatConverterRegistry* Owner = nullptr;
  TQZCustomConverterClass ConverterClass = nullptr;
};

class TQZCustomCompatConverterRegistry {
 public:
  TQZCustomCompatConverterRegistry() = default;
  TQZCustomCompatConverterRegistry(const TQZCustomCompatConverterRegistry&) = delete;
  TQZCustomCompatConverterRegistry& operator=(const TQZCustomCompatConverterRegistry&) = delete;
  // Frees the cache and unlinks every record still linked.
  ~TQZCustomCompatConverterRegistry();

  // The classes whose version is newer than version, in registry order.
  void SelectConverters(TQZCustomConverterArray& converters, std::string_view version) const;
  // The choice for version through the one-entry cache of the last choice; an empty version
  // counts as "0.0.0-0". An invalid version raises the version error (when a class is
  // registered).
  void GetConvertersForVersion(TQZConverters& converters, std::string_view version);

  // Drops the cached choice (linking or unlinking a record does this).
  void InvalidateCache() noexcept { delete fCache.exchange(nullptr); }

  TQZCustomCompatConverterRegistrator* First = nullptr;
  TQZCustomCompatConverterRegistrator* Last = nullptr;

 private:
  struct CacheEntry {
    std::string Version;
    TQZCustomConverterArray Converters;
  };
  std::atomic<CacheEntry*> fCache{nullptr};
};
using TQZCompatConverterRegistry = TQZCustomCompatConverterRegistry;

// The choice for version from registry; a null registry gives an empty choice with an empty
// version. An empty stored version counts as "0.0.0-0" (the registry maps it).
void GetConvertersForVersion(TQZCustomCompatConverterRegistry* registry, TQZConverters& converters,
                             std::string_view version);

// The process-wide registry (null before the converters module is initialised and after it
// is finalised).
TQZCompatConverterRegistry* GetConverters() noexcept;
// Installs the process-wide registry (the converters module's initialiser and finaliser).
void SetProcessConverterRegistry(TQZCompatConverterRegistry* registry) noexcept;

// Runs every chosen converter over data, in order; true when any reported a change. data may
// be replaced by a conversion context (which implements IQZStream over the converted part).
bool RunConverters(const TQZConverters& converters, Ref<IUnknown>& data);

// ---------------------------------------------------------------------------------------
// Stream contexts and the stream converter.

// Wraps the part's current stream; every IQZStream operation acts on GetStream().
class TQZStreamCompatConverterContext
    : public TQZImplements<TQZInterfacedObject, IQZStreamCompatConverterContext, IQZStream> {
  QZ_CLASS(TQZStreamCompatConverterContext, TQZInterfacedObject)

 public:
  TQZStreamCompatConverterContext(Ref<IQZStream> stream, std::string version)
      : fStream(std::move(stream)), fVersion(std::move(version)) {}

  Ref<IQZStream> GetStream() override;
  void SetStream(IQZStream* stream) override;
  const std::string& Version() const noexcept { return fVersion; }

  // IQZStream, delegated to GetStream().
  int32_t Read(std::span<uint8_t> buffer, int32_t count = -1) override;
  int32_t Write(std::span<const uint8_t> buffer, int32_t count = -1, int32_t offset = 0) override;
  int64_t get_Size() override;
  int64_t get_Position() override;
  void set_Size(int64_t value) override;
  void set_Position(int64_t value) override;
  int64_t Seek(int64_t offset, TQZStreamSeekOrigin origin) override;
  void ReadBuffer(std::span<uint8_t> buffer, int32_t count = -1) override;
  void WriteBuffer(std::span<const uint8_t> buffer, int32_t count = -1,
                   int32_t offset = 0) override;
  int64_t CopyFrom(IQZStream* source) override;
  int64_t CopyFromEx(IQZStream* source, int64_t count) override;
  int64_t CopyTo(IQZStream* dest) override;
  int64_t CopyToEx(IQZStream* dest, int64_t count) override;

 protected:
  // Called after SetStream replaced the stream.
  virtual void StreamChanged() {}
  Ref<IQZStream> fStream;

 private:
  Ref<IQZStream> Current();
  std::string fVersion;
};

// The data as IQZStream; raises the interface-cast error ("Interface not supported") when it
// does not support it.
Ref<IQZStream> StreamOfData(const Ref<IUnknown>& data);

// A converter over the part's serialised text.
class TQZStreamCompatConverter : public TQZCustomCompatConverter {
  QZ_CLASS(TQZStreamCompatConverter, TQZCustomCompatConverter)

 public:
  bool Convert(Ref<IUnknown>& data, const std::string& version) const override;
  virtual Ref<IQZStreamCompatConverterContext> CreateContext(const Ref<IUnknown>& data,
                                                             const std::string& version) const;
  virtual bool ConvertContext(IQZStreamCompatConverterContext* context) const = 0;
};

// A writable IQZStream over a new memory stream holding bytes (position 0); it owns the
// memory stream.
Ref<IQZStream> CreateMemoryIntfStream(std::string_view bytes, bool readOnly = false);

}  // namespace qz
