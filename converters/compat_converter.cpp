/*
 * Keeps converter classes in a linked list of registration records, chooses those newer than a
 * package's stored version and runs a part's data through them. Linking or unlinking a record
 * drops the registry's cached choice. The first stream converter to run wraps the data in a
 * context, which later stream converters find and reuse. Because that context is itself a stream,
 * the caller can read the result from the data it passed in.
 */
#include "converters/compat_converter.h"

#include "core/errors/except_utils.h"
#include "core/platform/versions.h"

namespace qz {

namespace {

// Stored with release and loaded with acquire, so a thread that sees the registry also sees what
// was written to it before it was installed.
std::atomic<TQZCompatConverterRegistry*> gRegistry{nullptr};

}  // namespace

// ---------------------------------------------------------------------------------------
// Registration.

void TQZCustomCompatConverterRegistrator::Init(TQZCustomCompatConverterRegistry& registry,
                                               TQZCustomConverterClass cls) {
  // A record can be in one list only, so one that is already linked is taken out before its links
  // are overwritten.
  Finalize();
  ConverterClass = cls;
  Prev = registry.Last;
  Next = nullptr;
  if (registry.Last) registry.Last->Next = this;
  registry.Last = this;
  if (!registry.First) registry.First = this;
  Owner = &registry;
  registry.InvalidateCache();
}

void TQZCustomCompatConverterRegistrator::Finalize() noexcept {
  if (!Owner) return;
  if (Prev)
    Prev->Next = Next;
  else
    Owner->First = Next;
  if (Next)
    Next->Prev = Prev;
  else
    Owner->Last = Prev;
  // Must come before Owner is cleared; a cached choice may still name this record's class.
  Owner->InvalidateCache();
  Prev = Next = nullptr;
  Owner = nullptr;
}

TQZCustomCompatConverterRegistry::~TQZCustomCompatConverterRegistry() {
  // The records are not owned: the loop only unlinks them, which clears Owner, so their own
  // destructors later do nothing.
  delete fCache.exchange(nullptr);
  while (First) First->Finalize();
}

void TQZCustomCompatConverterRegistry::SelectConverters(TQZCustomConverterArray& converters,
                                                        std::string_view version) const {
  converters.clear();
  for (const TQZCustomCompatConverterRegistrator* r = First; r; r = r->Next) {
    auto* cls = dynamic_cast<const TQZCustomCompatConverter*>(r->ConverterClass);
    if (!cls) continue;
    // Order comes from the list, not from the versions: with 3.0.0, 1.5.0 and 2.0.0 registered in
    // that order and 1.8.0 stored, the choice is 3.0.0, then 2.0.0.
    if (IsNewerVersion(cls->GetVersion(), version, false)) converters.push_back(r->ConverterClass);
  }
  converters.shrink_to_fit();
}

void TQZCustomCompatConverterRegistry::GetConvertersForVersion(TQZConverters& converters,
                                                               std::string_view version) {
  // This is the lowest version in SemVer order. It also becomes the cache key and the Version that
  // the converters are given.
  if (version.empty()) version = "0.0.0-0";
  // Taking the entry out of the cache makes this call its only owner, so it can be changed or
  // deleted without a lock; a concurrent call finds null and selects for itself.
  CacheEntry* entry = fCache.exchange(nullptr, std::memory_order_acq_rel);
  if (entry && entry->Version == version) {
    converters.Converters = entry->Converters;
  } else {
    TQZCustomConverterArray chosen;
    try {
      SelectConverters(chosen, version);
    } catch (...) {
      // The entry is no longer in the cache, so it has to be freed here; converters is still as
      // the caller passed it.
      delete entry;
      throw;
    }
    if (!entry) entry = new CacheEntry;
    entry->Version = std::string(version);
    entry->Converters = chosen;
    converters.Converters = std::move(chosen);
  }
  converters.Version = std::string(version);
  CacheEntry* expected = nullptr;
  // If another call stored its entry meanwhile, that one stays and this one is dropped; the caller
  // already has its own copy of the choice.
  if (!fCache.compare_exchange_strong(expected, entry, std::memory_order_acq_rel)) delete entry;
}

void GetConvertersForVersion(TQZCustomCompatConverterRegistry* registry, TQZConverters& converters,
                             std::string_view version) {
  if (!registry) {
    converters.Converters.clear();
    converters.Version.clear();
    return;
  }
  registry->GetConvertersForVersion(converters, version);
}

TQZCompatConverterRegistry* GetConverters() noexcept {
  return gRegistry.load(std::memory_order_acquire);
}

void SetProcessConverterRegistry(TQZCompatConverterRegistry* registry) noexcept {
  gRegistry.store(registry, std::memory_order_release);
}

bool RunConverters(const TQZConverters& converters, Ref<IUnknown>& data) {
  bool changed = false;
  // There is no early exit after a change: each converter must see the data, which an earlier one
  // may have replaced, and all get the same stored version.
  for (TQZCustomConverterClass cls : converters.Converters)
    if (cls->Convert(data, converters.Version)) changed = true;
  return changed;
}

// ---------------------------------------------------------------------------------------
// Stream context.

Ref<IQZStream> TQZStreamCompatConverterContext::GetStream() { return fStream; }

void TQZStreamCompatConverterContext::SetStream(IQZStream* stream) {
  // Setting the stream already held makes no StreamChanged call, even if its contents were edited
  // in place.
  if (stream == fStream.get()) return;
  fStream = Ref<IQZStream>(stream);
  StreamChanged();
}

Ref<IQZStream> TQZStreamCompatConverterContext::Current() {
  // GetStream is virtual and asked on each operation, so a derived context can supply the stream
  // late, and SetStream takes effect from the next call.
  Ref<IQZStream> s = GetStream();
  if (!s) CreateError("The conversion context holds no stream")->Raise();
  return s;
}

int32_t TQZStreamCompatConverterContext::Read(std::span<uint8_t> buffer, int32_t count) {
  return Current()->Read(buffer, count);
}
int32_t TQZStreamCompatConverterContext::Write(std::span<const uint8_t> buffer, int32_t count,
                                               int32_t offset) {
  return Current()->Write(buffer, count, offset);
}
int64_t TQZStreamCompatConverterContext::get_Size() { return Current()->get_Size(); }
int64_t TQZStreamCompatConverterContext::get_Position() { return Current()->get_Position(); }
void TQZStreamCompatConverterContext::set_Size(int64_t value) { Current()->set_Size(value); }
void TQZStreamCompatConverterContext::set_Position(int64_t value) {
  Current()->set_Position(value);
}
int64_t TQZStreamCompatConverterContext::Seek(int64_t offset, TQZStreamSeekOrigin origin) {
  return Current()->Seek(offset, origin);
}
void TQZStreamCompatConverterContext::ReadBuffer(std::span<uint8_t> buffer, int32_t count) {
  Current()->ReadBuffer(buffer, count);
}
void TQZStreamCompatConverterContext::WriteBuffer(std::span<const uint8_t> buffer, int32_t count,
                                                  int32_t offset) {
  Current()->WriteBuffer(buffer, count, offset);
}
int64_t TQZStreamCompatConverterContext::CopyFrom(IQZStream* source) {
  return Current()->CopyFrom(source);
}
int64_t TQZStreamCompatConverterContext::CopyFromEx(IQZStream* source, int64_t count) {
  return Current()->CopyFromEx(source, count);
}
int64_t TQZStreamCompatConverterContext::CopyTo(IQZStream* dest) { return Current()->CopyTo(dest); }
int64_t TQZStreamCompatConverterContext::CopyToEx(IQZStream* dest, int64_t count) {
  return Current()->CopyToEx(dest, count);
}

Ref<IQZStream> StreamOfData(const Ref<IUnknown>& data) {
  Ref<IQZStream> stream = data ? data.As<IQZStream>() : Ref<IQZStream>();
  if (!stream)
    CreateErrorOfClass("Interface not supported", ExceptClassOf<EIntfCastError>)->Raise();
  return stream;
}

bool TQZStreamCompatConverter::Convert(Ref<IUnknown>& data, const std::string& version) const {
  Ref<IQZStreamCompatConverterContext> context =
      data ? data.As<IQZStreamCompatConverterContext>() : nullptr;
  if (!context) {
    context = CreateContext(data, version);
    // The caller's data is replaced before converting, so it stays a context even when
    // ConvertContext returns false.
    data = context.As<IUnknown>();
  }
  return ConvertContext(context.get());
}

Ref<IQZStreamCompatConverterContext> TQZStreamCompatConverter::CreateContext(
    const Ref<IUnknown>& data, const std::string& version) const {
  Ref<IQZStream> stream = StreamOfData(data);
  return Make<TQZStreamCompatConverterContext>(std::move(stream), version)
      .As<IQZStreamCompatConverterContext>();
}

Ref<IQZStream> CreateMemoryIntfStream(std::string_view bytes, bool readOnly) {
  // The bytes are copied, so the view need not outlive the call.
  auto* memory = new TQZMemoryStream(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  return TQZInterfacedStreamAdapter::CreateIntf(memory, readOnly, true);
}

}  // namespace qz
