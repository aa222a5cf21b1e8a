#include "data/table/column_types.h"

#include <unicode/uchar.h>

#include "core/platform/sysutils.h"

namespace qz {

TQZUsageTypes ContextToUsageTypes(TQZContextUsageTypes contextUsageTypes) noexcept {
  return TQZUsageTypes::FromBits(ContextUsageTypesToUsageTypes(contextUsageTypes.Bits()));
}

void PlainUsageConstraints(TQZUsageType usageType, TQZDataTypes& dataTypes,
                           TQZDataKinds& dataKinds) noexcept {
  if (usageType == utUnspecified) {
    dataTypes = {dtNone, dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant};
    dataKinds = dkAll;
  } else {
    dataTypes = dtCommon;
    dataKinds = dkValid;
  }
}

bool ForcedDataKind(TQZDataType type, TQZDataKind& kind) noexcept {
  if (type != dtBoolean && type != dtString) return false;
  kind = dkDiscrete;
  return true;
}

TQZDataKinds AllowedDataKinds(TQZDataType type) noexcept {
  switch (type) {
    case dtNone:
    case dtVariant:
      return TQZDataKinds::FromBits(0b111);
    case dtBoolean:
    case dtString:
      return TQZDataKinds::FromBits(0b100);
    case dtDateTime:
    case dtFloat:
    case dtInteger:
      return TQZDataKinds::FromBits(0b110);
  }
  return {};
}

TQZDataKind KindAfterDataType(TQZDataType type, TQZDataKind kind) noexcept {
  TQZDataKind forced;
  if (ForcedDataKind(type, forced)) return forced;
  if (kind == dkUndefined && type != dtNone && type != dtVariant) return dkContinuous;
  return kind;
}

bool KindRefused(TQZDataType type, TQZDataKind kind) noexcept {
  return kind == dkContinuous && (type == dtBoolean || type == dtString);
}

void ChooseVendorDefaultType(TQZDataTypes types, TQZDataKinds kinds, TQZDataType& type,
                             TQZDataKind& kind) noexcept {
  const bool discrete = kinds.Contains(dkDiscrete);
  const bool continuous = kinds.Contains(dkContinuous);
  if (types.Contains(dtString) && discrete) {
    type = dtString;
    kind = dkDiscrete;
  } else if (continuous && (types.Contains(dtFloat) || types.Contains(dtInteger))) {
    type = types.Contains(dtFloat) ? dtFloat : dtInteger;
    kind = dkContinuous;
  } else if (discrete && types.Contains(dtInteger)) {
    type = dtInteger;
    kind = dkDiscrete;
  } else if (discrete && types.Contains(dtFloat)) {
    type = dtFloat;
    kind = dkDiscrete;
  } else {
    type = dtNone;
    kind = dkUndefined;
    for (TQZDataType t : {dtBoolean, dtDateTime, dtFloat, dtInteger, dtString, dtVariant}) {
      if (!types.Contains(t)) continue;
      const TQZDataKinds common = TQZDataKinds::FromBits(AllowedDataKinds(t).Bits() & kinds.Bits());
      if (common.IsEmpty()) continue;
      type = t;
      kind = *common.begin();
      return;
    }
  }
}

bool IsColumnNameStartChar(uint32_t c) noexcept {
  if (c < 128) return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  return u_isalpha(static_cast<UChar32>(c));
}

bool IsColumnNameChar(uint32_t c) noexcept {
  if (c < 128) return IsColumnNameStartChar(c) || (c >= '0' && c <= '9');
  return u_isalnum(static_cast<UChar32>(c));
}

}  // namespace qz
