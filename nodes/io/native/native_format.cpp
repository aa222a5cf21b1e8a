/*
 * Translates the codes of the native file format into the program's own values and back. The
 * reader uses it while it parses a header, for the compression byte and for the code page of
 * version 1 text. Nothing here keeps state.
 */
#include "nodes/io/native/native_format.h"

#include "core/errors/except_utils.h"
#include "core/text/collation.h"
#include "core/text/locale_format.h"
#include "core/text/locale_settings.h"

namespace qz {

TQZOXDCompression CompressionOfByte(uint8_t value) {
  switch (value) {
    case cbNone:
      return dcNone;
    case cbLZO:
      return dcLZO;
    // Both LZ4 bytes open as dcLZ4, so a file read with byte 2 is written back with byte 3.
    case cbLZ4Custom:
    case cbLZ4Standart:
      return dcLZ4;
    default:
      CreateError(SUnknownCompression)->Raise();
  }
}

uint8_t CompressionByteOf(TQZOXDCompression value) noexcept {
  switch (value) {
    case dcLZO:
      return cbLZO;
    case dcLZ4:
      return cbLZ4Standart;
    default:
      return cbNone;
  }
}

uint16_t Version1CodePageFor(uint16_t localeCodePage, std::string_view localeName) noexcept {
  // 65001 is UTF-8, which version 1 text never is, so it counts as no answer, like 0.
  if (localeCodePage != 0 && localeCodePage != 65001) return localeCodePage;
  // "en", "en_US" and "EN-gb" pass and give 1252; "eng" fails on its third character and gives
  // 1251.
  const bool english = localeName.size() >= 2 && (localeName[0] == 'e' || localeName[0] == 'E') &&
                       (localeName[1] == 'n' || localeName[1] == 'N') &&
                       (localeName.size() == 2 || localeName[2] == '_' || localeName[2] == '-');
  return english ? 1252 : 1251;
}

uint16_t Version1CodePage() {
  const TQZLocaleSettings& s = DefaultLocaleSettings();
  return Version1CodePageFor(s.AnsiCodePage, UnpackLocaleId(s.LocaleId));
}

void RegisterNativeFileTypes() {
  // Each list keeps the order of its enumerators in the header.
  static constexpr std::string_view kCompression[] = {"None", "LZO", "LZ4"};
  static constexpr std::string_view kSystem[] = {"Not defined", "32-bit system", "64-bit system"};
  static constexpr std::string_view kChecksum[] = {"No", "Compressed data",
                                                   "Compressed and uncompressed data"};
  RegisterEnumDescriptions(EnumInfoOf<TQZOXDCompression>(), "Compression Algorithm", kCompression);
  RegisterEnumDescriptions(EnumInfoOf<TQZOXDSystem>(), "Bitness", kSystem);
  RegisterEnumDescriptions(EnumInfoOf<TQZOXDChecksum>(), "Checksum", kChecksum);
}

}  // namespace qz
