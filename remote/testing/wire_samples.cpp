/*
 * Draws deterministic values from a method's layout, writes them into a message and reads such
 * messages back into comparable values. SampleRequest and SampleReply write a header, take the
 * values from SampleValues and pass them to EncodeMessage, which fills one slot per value and puts
 * variable-size ones into the dynamic area through EncodeDynamic. DecodeMessage walks the same
 * slots and mirrors those steps, so both sides must change together, kind by kind. Sampling and
 * encoding share one resolver, because the objects it makes for variants must be recognised when
 * they are written.
 */
#include "remote/testing/wire_samples.h"

#include <cstring>

namespace qz::testing {

namespace {

// A stand-in for a remote object: only its identity matters.
class TStandIn final : public TImplements<TCustomInterfacedObject, IUnknown> {
  QZ_CLASS(TStandIn, TCustomInterfacedObject)

 public:
  explicit TStandIn(TQZRemoteObjectRef ref) : Ref(ref) {}
  TQZRemoteObjectRef Ref;
};

// Keeps the low size bytes and widens them again by sign or zero extension, which is what a value
// looks like after a trip over the wire: 200 in one byte stays 200 unsigned but becomes -56
// signed. Sizes other than 1, 2 and 4 pass through unchanged.
int64_t Truncate(int64_t v, int size, bool sign) {
  switch (size) {
    case 1:
      return sign ? static_cast<int64_t>(static_cast<int8_t>(v)) : static_cast<uint8_t>(v);
    case 2:
      return sign ? static_cast<int64_t>(static_cast<int16_t>(v)) : static_cast<uint16_t>(v);
    case 4:
      return sign ? static_cast<int64_t>(static_cast<int32_t>(v)) : static_cast<uint32_t>(v);
    default:
      return v;
  }
}

// Little-endian integer of size bytes at p.
int64_t LoadInt(const uint8_t* p, int size, bool sign) {
  // Must start at zero, since the copy fills just the first size bytes. Those are the low ones on
  // a little-endian host, which this relies on; size may be at most 8.
  uint64_t v = 0;
  std::memcpy(&v, p, static_cast<size_t>(size));
  return Truncate(static_cast<int64_t>(v), size, sign);
}

void StoreFixed(uint8_t* p, const TQZWireType& t, const TWireValue& v) {
  switch (t.Kind) {
    case ttkBoolean:
      *p = v.Int ? 1 : 0;
      break;
    case ttkAnsiChar:
    case ttkWideChar: {
      // Both character kinds take two bytes in a fixed slot; in the dynamic area EncodeDynamic
      // handles ttkAnsiChar before it would get here.
      const auto u = static_cast<uint16_t>(v.Int);
      std::memcpy(p, &u, 2);
      break;
    }
    case ttkReal:
      if (t.Size == 4) {
        const auto f = static_cast<float>(v.Real);
        std::memcpy(p, &f, 4);
      } else {
        std::memcpy(p, &v.Real, 8);
      }
      break;
    case ttkDateTime:
      std::memcpy(p, &v.Real, 8);
      break;
    case ttkGuid:
      std::memcpy(p, &v.Guid, 16);
      break;
    default:  // integers, enumerations, sets, Comp, Currency
      // Copies the low bytes of the 64-bit Int, so t.Size must not exceed 8.
      std::memcpy(p, &v.Int, t.Size);
      break;
  }
}

TWireValue LoadFixed(const uint8_t* p, const TQZWireType& t) {
  TWireValue v;
  switch (t.Kind) {
    case ttkBoolean:
      // Any nonzero byte reads as 1, the same form that SampleValue gives a true Boolean.
      v.Int = *p != 0;
      break;
    case ttkAnsiChar:
    case ttkWideChar:
      v.Int = LoadInt(p, 2, false);
      break;
    case ttkReal:
      if (t.Size == 4) {
        float f;
        std::memcpy(&f, p, 4);
        v.Real = f;
      } else {
        std::memcpy(&v.Real, p, 8);
      }
      break;
    case ttkDateTime:
      std::memcpy(&v.Real, p, 8);
      break;
    case ttkGuid:
      std::memcpy(&v.Guid, p, 16);
      break;
    default:
      v.Int = LoadInt(p, t.Size, t.Signed);
      break;
  }
  return v;
}

// Returns where the value starts, counted from the end of the static data, for EncodeMessage to
// store in the slot. The recursive calls drop that result, because elements and fields lie inline,
// one after another, and are found by reading in order.
int32_t EncodeDynamic(TQZMessageDynamicData& m, const TQZWireType& t, const TWireValue& v,
                      TQZRemoteResolver* r) {
  switch (t.Kind) {
    case ttkAnsiChar:
      return m.WriteAnsiChar(static_cast<char>(v.Int));
    case ttkAnsiString:
      return m.WriteAnsiString(v.Text);
    case ttkWideString:
      return m.WriteString(v.Text);
    case ttkVariant:
      return WriteVariantValue(m, v.Var, r);
    case ttkInterface:
      return m.WriteRef(v.Ref);
    case ttkDynamicArray:
    case ttkOpenArray: {
      const int32_t at = m.WriteCount(static_cast<int64_t>(v.Items.size()));
      for (const TWireValue& e : v.Items) EncodeDynamic(m, *t.Element, e, r);
      return at;
    }
    case ttkArray: {
      // A fixed array has no count on the wire. The start is taken before the elements are
      // written: with 40 bytes in the message and 24 of them static, it is 16.
      const int32_t at = m.DataSize() - m.StaticDataSize();
      for (const TWireValue& e : v.Items) EncodeDynamic(m, *t.Element, e, r);
      return at;
    }
    case ttkRecord: {
      const int32_t at = m.DataSize() - m.StaticDataSize();
      for (int32_t i = 0; i < t.FieldCount; ++i) EncodeDynamic(m, *t.Fields[i].Type, v.Items[i], r);
      return at;
    }
    default: {
      // Sixteen bytes hold the largest value StoreFixed writes, a GUID.
      uint8_t bytes[16];
      StoreFixed(bytes, t, v);
      return m.WriteValue(bytes, t.Size);
    }
  }
}

// Advances pos past what it read, so each sibling starts where the one before it ended. An element
// read with the wrong width would shift everything after it.
TWireValue DecodeDynamic(const TQZMessageDynamicData& m, const TQZWireType& t, int32_t& pos,
                         TQZRemoteResolver* r) {
  TWireValue v;
  switch (t.Kind) {
    case ttkAnsiChar: {
      char c;
      pos = m.ReadAnsiChar(pos, c);
      // Goes through uint8_t so that a byte above 127 stays positive whether or not char is
      // signed: 0xE9 gives 233, not -23.
      v.Int = static_cast<uint8_t>(c);
      return v;
    }
    case ttkAnsiString:
    case ttkWideString:
      pos = m.ReadString(pos, v.Text);
      return v;
    case ttkVariant:
      pos = ReadVariantValue(m, pos, v.Var, r);
      return v;
    case ttkInterface:
      pos = m.ReadRef(pos, v.Ref);
      return v;
    case ttkDynamicArray:
    case ttkOpenArray: {
      int32_t n;
      pos = m.ReadCount(pos, t.Element->MinSize, n);
      for (int32_t i = 0; i < n; ++i) v.Items.push_back(DecodeDynamic(m, *t.Element, pos, r));
      return v;
    }
    case ttkArray:
      // The element count comes from the type, as EncodeDynamic writes none for this kind.
      for (int32_t i = 0; i < t.Length; ++i)
        v.Items.push_back(DecodeDynamic(m, *t.Element, pos, r));
      return v;
    case ttkRecord:
      for (int32_t i = 0; i < t.FieldCount; ++i)
        v.Items.push_back(DecodeDynamic(m, *t.Fields[i].Type, pos, r));
      return v;
    default: {
      const uint8_t* p = m.DynamicPtr(pos, t.Size);
      pos += t.Size;
      return LoadFixed(p, t);
    }
  }
}

}  // namespace

// Real is compared by its bytes, so a NaN equals the same NaN while 0.0 and -0.0 differ. Items
// compares recursively, so nested arrays and records are covered.
bool TWireValue::operator==(const TWireValue& o) const {
  return Int == o.Int && std::memcmp(&Real, &o.Real, sizeof Real) == 0 && Text == o.Text &&
         Guid == o.Guid && Var == o.Var && Ref == o.Ref && Items == o.Items;
}

TQZRemoteObjectRef TStandInResolver::GetRemoteObjectId(IUnknown* obj, int32_t interfaceId,
                                                       bool release) {
  LastInterfaceId = interfaceId;
  auto* s = dynamic_cast<TStandIn*>(obj);
  // A null pointer or an object of another class fails the cast and is answered with the null
  // reference; LastInterfaceId has been updated even then.
  if (!s) return NullRemoteObject;
  TQZRemoteObjectRef ref = s->Ref;
  if (release)
    ref.ObjectID = static_cast<int32_t>(static_cast<uint32_t>(ref.ObjectID) | ReleaseFlag);
  return ref;
}

Ref<IUnknown> TStandInResolver::GetObjectProxy(TQZRemoteObjectRef ref, int32_t interfaceId) {
  LastInterfaceId = interfaceId;
  Ref<IUnknown>& obj = fObjects[{ref.OwnerID, ref.ObjectID}];
  if (!obj) obj = Ref<IUnknown>(Make<TStandIn>(ref).get());
  return obj;
}

TWireValue SampleValue(const TQZWireType& t, int32_t& k, TStandInResolver& resolver) {
  // Counting first makes the first value number 1. Arrays and records take a number before their
  // contents: a record of two integers met at k = 4 takes 5 and its fields 6 and 7. An extra or
  // missing step here changes every later sample of the message.
  const int32_t n = ++k;
  TWireValue v;
  switch (t.Kind) {
    case ttkBoolean:
      v.Int = n % 2;
      break;
    case ttkAnsiChar:
      v.Int = 'A' + n % 26;
      break;
    case ttkWideChar:
      v.Int = 0x0410 + n % 32;  // Cyrillic capitals
      break;
    case ttkReal:
      // Halves and quarters are exact in binary, so small numbers survive the narrowing to float
      // and still compare equal by bytes.
      v.Real = n + (t.Size == 4 ? 0.5 : 0.25);
      break;
    case ttkDateTime:
      v.Real = 45000.5 + n;
      break;
    case ttkGuid:
      for (int i = 0; i < 16; ++i)
        reinterpret_cast<uint8_t*>(&v.Guid)[i] = static_cast<uint8_t>(n * 16 + i);
      break;
    case ttkAnsiString:
      // Every fourth text is empty, and the others end in a two-byte character, so byte and
      // character counts differ: number 3 gives "a3é", four bytes.
      v.Text = n % 4 == 0 ? "" : "a" + std::to_string(n) + "\xC3\xA9";  // é
      break;
    case ttkWideString:
      v.Text = n % 4 == 0 ? "" : "w" + std::to_string(n) + "\xD0\x96";  // Ж
      break;
    case ttkVariant:
      switch (n % 6) {
        case 0:
          v.Var = Variant(static_cast<int32_t>(-n));
          break;
        case 1:
          v.Var = Variant(n + 0.5);
          break;
        case 2:
          v.Var = Variant::String("v" + std::to_string(n), varUString);
          break;
        case 3:
          v.Var = Variant(n % 4 == 1);
          break;
        case 4:
          v.Var = Variant::Null();
          break;
        default:
          // The object must come from the resolver, or GetRemoteObjectId could not turn it back
          // into a reference on writing. The call also sets LastInterfaceId to 0.
          v.Var = Variant(resolver.GetObjectProxy({3, 0x40000000 | n}, 0));
          break;
      }
      break;
    case ttkInterface:
      v.Ref = n % 4 == 0 ? NullRemoteObject : TQZRemoteObjectRef{7, 0x40000000 | n};
      break;
    case ttkDynamicArray:
    case ttkOpenArray:
      // Gives lengths 0, 1 and 2 in turn; number 5 makes two elements, which for plain integers
      // take numbers 6 and 7.
      for (int32_t i = 0; i < n % 3; ++i) v.Items.push_back(SampleValue(*t.Element, k, resolver));
      break;
    case ttkArray:
      for (int32_t i = 0; i < t.Length; ++i)
        v.Items.push_back(SampleValue(*t.Element, k, resolver));
      break;
    case ttkRecord:
      for (int32_t i = 0; i < t.FieldCount; ++i)
        v.Items.push_back(SampleValue(*t.Fields[i].Type, k, resolver));
      break;
    case ttkCurrency:
      v.Int = static_cast<int64_t>(n) * 12345;
      break;
    default:  // integers, enumerations, sets, Comp
      // Odd numbers turn negative for signed types: 3 gives -10 and 4 gives 13. Truncating now
      // makes the sample equal its decoded form; number 90 gives 271, which is 15 in one unsigned
      // byte.
      v.Int = Truncate(t.Signed && n % 2 ? -3 * n - 1 : 3 * n + 1, t.Size, t.Signed);
      break;
  }
  return v;
}

std::vector<TWireValue> SampleValues(const TQZMessageLayout& layout, TStandInResolver& resolver) {
  std::vector<TWireValue> out;
  // Starts afresh for each call, so a request's samples do not shift those of its reply.
  int32_t k = 0;
  for (const TQZWireSlot& s : layout.SlotSpan()) out.push_back(SampleValue(*s.Type, k, resolver));
  return out;
}

void EncodeMessage(TQZMessageDynamicData& m, const TQZMessageLayout& layout,
                   const std::vector<TWireValue>& values, TQZRemoteResolver* resolver) {
  // Has to come before any dynamic write, since EncodeDynamic subtracts this size to get
  // positions. The values are then indexed by slot without a check, so there must be at least
  // SlotCount of them.
  m.set_StaticDataSize(layout.StaticDataSize);
  for (int32_t i = 0; i < layout.SlotCount; ++i) {
    const TQZWireSlot& s = layout.Slots[i];
    const TQZWireType& t = *s.Type;
    // A top-level interface keeps its reference in the slot itself, so it is handled before the
    // variable-size test; one nested in an array or record is written by EncodeDynamic.
    if (t.Kind == ttkInterface) {
      m.SetSlotRef(s.Offset, values[i].Ref);
    } else if (t.IsVariableSize()) {
      const int32_t position = EncodeDynamic(m, t, values[i], resolver);
      m.SetSlot(s.Offset, position);
    } else {
      StoreFixed(m.SlotPtr(s.Offset, static_cast<size_t>(t.SlotSize)), t, values[i]);
    }
  }
}

std::vector<TWireValue> DecodeMessage(TQZMessageDynamicData& m, const TQZMessageLayout& layout,
                                      TQZRemoteResolver* resolver) {
  m.set_StaticDataSize(layout.StaticDataSize);
  std::vector<TWireValue> out;
  for (const TQZWireSlot& s : layout.SlotSpan()) {
    const TQZWireType& t = *s.Type;
    if (t.Kind == ttkInterface) {
      TWireValue v;
      v.Ref = m.GetSlotRef(s.Offset);
      out.push_back(std::move(v));
    } else if (t.IsVariableSize()) {
      // A local copy, because DecodeDynamic moves it on; the slot keeps its value, and each slot's
      // data is found from its own position.
      int32_t position = m.GetSlot<int32_t>(s.Offset);
      out.push_back(DecodeDynamic(m, t, position, resolver));
    } else {
      out.push_back(LoadFixed(m.SlotPtr(s.Offset, static_cast<size_t>(t.SlotSize)), t));
    }
  }
  return out;
}

Ref<TQZMessageDynamicData> SampleRequest(const TQZMethodLayout& method, TStandInResolver& r) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(method.Request.StaticDataSize);
  m->WriteRequestHeader(method.OneWay ? mtNotification : mtRequest, 0, 0x40000005, method.MethodID);
  m->SetProcessID(1);
  m->SetThreadID(0x1122334455667788ull);
  m->SetMessageID(42);
  EncodeMessage(*m, method.Request, SampleValues(method.Request, r), &r);
  return m;
}

Ref<TQZMessageDynamicData> SampleReply(const TQZMethodLayout& method, TStandInResolver& r) {
  Ref<TQZMessageDynamicData> m = NewMessageData();
  m->set_StaticDataSize(method.Reply.StaticDataSize);
  // Repeats the process, thread and message numbers that SampleRequest sets, so the two samples
  // form a matching pair.
  m->WriteReplyHeader(mtResponse, 1, 0x1122334455667788ull, 42);
  EncodeMessage(*m, method.Reply, SampleValues(method.Reply, r), &r);
  return m;
}

// Counts bytes, not characters, and descends into array elements and record fields. Variants add
// to the sum only when they hold a string.
size_t TextBytes(const std::vector<TWireValue>& values) {
  size_t n = 0;
  for (const TWireValue& v : values) {
    n += v.Text.size() + TextBytes(v.Items);
    if (v.Var.IsString()) n += v.Var.RawString().size();
  }
  return n;
}

}  // namespace qz::testing
