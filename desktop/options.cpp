/*
 * Keeps the desktop window's placement and zoom in a config file and the page's local storage in a
 * text file, both under the work folder. Loading a placement starts from bounds computed for the
 * primary work area and replaces them only when the stored rectangle is usable and still touches a
 * display. Problems with either file are logged as warnings on loading, and loading hands back
 * defaults or a status. The status from loading local storage has to be passed on to the save,
 * which uses it to decide whether an empty text may delete the file. The remaining helpers look up
 * one value in the storage text and reduce a web address to its origin.
 */
#include "desktop/options.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "config/config_file.h"
#include "config/scheme_service.h"
#include "core/errors/except_utils.h"
#include "core/log/log.h"
#include "core/platform/file_utils.h"
#include "core/text/strutils.h"
#include "storage/plain_stream.h"

namespace qz::desktop {

namespace {

const TClassInfo kWindowSizeClass{"WindowSize", nullptr};
const TClassInfo kEmbeddedOptionsClass{"EmbeddedOptions", nullptr};
TQZSchemeTypeCell gWindowSizeCell;
TQZSchemeTypeCell gOptionsCell;

// nearbyint follows the current rounding mode, by default halves to the even neighbour: 2.5 gives
// 2 and 3.5 gives 4.
int32_t RoundEven(double value) { return static_cast<int32_t>(std::nearbyint(value)); }

// The comparisons are strict, so rectangles that only share an edge do not overlap: one ending at
// Right 1920 and one starting at Left 1920 give false.
bool Overlaps(const TQZRect& a, const TQZRect& b) {
  return a.Left < b.Right && b.Left < a.Right && a.Top < b.Bottom && b.Top < a.Bottom;
}

// Works in 64 bits so that neither the differences nor the product overflow 32. Both sides are
// tested on their own because two negative ones, for rectangles apart in both directions, would
// multiply to a positive area.
int64_t OverlapArea(const TQZRect& a, const TQZRect& b) {
  const int64_t w = std::min<int64_t>(a.Right, b.Right) - std::max<int64_t>(a.Left, b.Left);
  const int64_t h = std::min<int64_t>(a.Bottom, b.Bottom) - std::max<int64_t>(a.Top, b.Top);
  return w > 0 && h > 0 ? w * h : 0;
}

// The display with the largest share of the rectangle (the first one when none has any).
const TQZRect* BestDisplay(const TQZScreens& screens, const TQZRect& r) {
  const TQZRect* best = nullptr;
  // Below any real area, so the first display is taken even with an overlap of 0. On a tie the
  // earlier display stays, and null comes back only for an empty list. The result points into
  // screens.Displays and lives no longer than that.
  int64_t bestArea = -1;
  for (const TQZRect& d : screens.Displays) {
    const int64_t area = OverlapArea(d, r);
    if (area > bestArea) {
      bestArea = area;
      best = &d;
    }
  }
  return best;
}

int32_t ReadInt(IQZConfigReaderElement* e, std::string_view name, int32_t fallback) {
  int32_t value = fallback;
  // Sets the fallback again, so the result does not depend on what a failed read left in value.
  if (!e->TryReadInt32(name, value)) value = fallback;
  return value;
}

}  // namespace

// Centres a window of 1/1.2 of the width and 1/1.1 of the height in the work area widened by the
// window edges. For a work area of 1920 x 1040 at 0,0 and edges of 8, w is 1936 and h is 1072, so
// the size is 1613 x 975. Left is 161.5 - 8 = 153.5, rounded to 154, and Top is 48.5, rounded to
// 48. Right and Bottom are added from the rounded values, which keeps the size exact.
TQZRect DefaultWindowBounds(const TQZScreens& screens) {
  double x = screens.PrimaryWorkArea.Left, y = screens.PrimaryWorkArea.Top;
  double w = screens.PrimaryWorkArea.Width(), h = screens.PrimaryWorkArea.Height();
  x -= screens.EdgeWidth;
  w += 2.0 * screens.EdgeWidth;
  h += 4.0 * screens.EdgeHeight;
  const int32_t width = RoundEven(w / 1.2), height = RoundEven(h / 1.1);
  TQZRect r;
  r.Left = RoundEven((w - width) * 0.5 + x);
  r.Top = RoundEven((h - height) * 0.5 + y);
  r.Right = r.Left + width;
  r.Bottom = r.Top + height;
  return r;
}

// The values given here for Width, Height and Zoom are the same ones that the ReadInt calls fall
// back to; change them together. The attribute names must match those in ReadPlacement and
// WritePlacement.
Ref<IQZConfigSchemeType> WindowSizeSchemeType() {
  return GetClassSchemeType(gWindowSizeCell, {[](IQZPublishedConfigSchemeTypeBuilder* b) {
                                                auto a = b->get_PublishedAttributes();
                                                a->AddBooleanEx("Maximized", false, "");
                                                a->AddInt32("Left", true, "");
                                                a->AddInt32("Top", true, "");
                                                a->AddInt32Ex("Width", kSizeNotSet, "");
                                                a->AddInt32Ex("Height", kSizeNotSet, "");
                                                a->AddInt32Ex("Zoom", 100, "");
                                              },
                                              &kWindowSizeClass});
}

Ref<IQZConfigSchemeType> EmbeddedOptionsSchemeType() {
  return GetClassSchemeType(gOptionsCell, {[](IQZPublishedConfigSchemeTypeBuilder* b) {
                                             b->get_PublishedElements()->AddElement(
                                                 "Window", WindowSizeSchemeType().get(), true, "");
                                           },
                                           &kEmbeddedOptionsClass});
}

int ReadPlacement(IQZConfigReaderElement* window, TQZRect& bounds, bool& maximized) {
  if (!window) return 2;
  bool m = false;
  if (window->TryReadBoolean("Maximized", m)) maximized = m;
  const int32_t left = ReadInt(window, "Left", 0), top = ReadInt(window, "Top", 0);
  const int32_t width = ReadInt(window, "Width", kSizeNotSet);
  const int32_t height = ReadInt(window, "Height", kSizeNotSet);
  if (width == kSizeNotSet && height == kSizeNotSet) {
    bounds = {left, top, left + 640, top + 480};
    return 1;
  }
  if (width <= 0 || height <= 0) return 2;
  // The sum is taken in 64 bits to avoid signed overflow, then narrowed. Left 2000000000 with
  // width 1000000000 wraps to a negative Right, and such a rectangle fails the overlap test
  // against a display at ordinary coordinates.
  bounds = {left, top, static_cast<int32_t>(static_cast<int64_t>(left) + width),
            static_cast<int32_t>(static_cast<int64_t>(top) + height)};
  return 0;
}

void WritePlacement(IQZConfigWriterElement* window, const TQZRect& bounds, bool maximized) {
  window->WriteBoolean("Maximized", maximized);
  window->WriteInt32("Left", bounds.Left);
  window->WriteInt32("Top", bounds.Top);
  // A maximized window may have no normal rectangle to store. Both sizes are then written as
  // kSizeNotSet, even if only one is below 1, because ReadPlacement answers 1 only when both are
  // unset. The maximized state survives and the default bounds are used on the next load.
  const bool empty = bounds.Width() < 1 || bounds.Height() < 1;
  window->WriteInt32("Width", maximized && empty ? kSizeNotSet : bounds.Width());
  window->WriteInt32("Height", maximized && empty ? kSizeNotSet : bounds.Height());
}

// The strict comparison leaves a tie with the step listed first. Differences are taken in 64 bits,
// so even an extreme percent from a file can't overflow.
int32_t NearestZoomStep(int32_t percent) {
  int32_t best = kZoomSteps[0];
  for (int32_t step : kZoomSteps)
    if (std::abs(static_cast<int64_t>(step) - percent) <
        std::abs(static_cast<int64_t>(best) - percent))
      best = step;
  return best;
}

// The name is appended directly, so workFolder has to end with a path separator.
std::string OptionsFileName(const std::string& workFolder) { return workFolder + "Options.cfg"; }

std::string LocalStorageFileName(const std::string& workFolder) {
  return workFolder + "LocalStorage/LocalStorage.txt";
}

TQZWindowPlacement LoadOptionsFile(const std::string& workFolder, const TQZScreens& screens) {
  TQZWindowPlacement placement;
  placement.Bounds = DefaultWindowBounds(screens);
  const std::string fileName = OptionsFileName(workFolder);
  TQZRect stored;
  bool maximized = false;
  // Stands for "nothing usable" until the callback says otherwise, so the defaults also hold if
  // the callback never runs.
  int result = 2;
  int32_t zoom = 100;
  try {
    LoadConfigFile(
        fileName, &OpenConfigFileDefault,
        [&](IQZConfigReaderElement* root) {
          // A file without this element yields a null reader, which ReadPlacement turns into 2;
          // the zoom is then not read.
          Ref<IQZConfigReaderElement> window = root->GetReaderElements()->FindReader("Window");
          result = ReadPlacement(window.get(), stored, maximized);
          if (result == 0) zoom = ReadInt(window.get(), "Zoom", 100);
        },
        EmbeddedOptionsSchemeType().get(), "Options");
  } catch (const std::exception& e) {
    // Kept for a look later; the window comes up at its default place.
    const std::string damaged = fileName + ".damaged";
    ::unlink(damaged.c_str());
    ::rename(fileName.c_str(), damaged.c_str());
    // placement has not been touched since the defaults were set, so whatever was read before the
    // failure is dropped.
    LogWarn(Format(SOptionsFileDamaged, {damaged}) + ": " + e.what());
    return placement;
  }
  // Applied before the result is checked: a window saved maximized without a size opens maximized,
  // with the default bounds beneath.
  placement.Maximized = maximized;
  if (result != 0) return placement;
  // The zoom is the page's, wherever the window was.
  placement.Zoom = zoom;
  // A rectangle left on a display that is no longer connected overlaps none of the current ones,
  // so the default bounds stay while the stored zoom is kept.
  const TQZRect* display = BestDisplay(screens, stored);
  if (display && Overlaps(*display, stored)) placement.Bounds = stored;
  return placement;
}

// The element names "Options" and "Window" must stay the same as in LoadOptionsFile, or the saved
// placement is not found again.
bool SaveOptionsFile(const std::string& workFolder, const TQZWindowPlacement& placement) {
  return SaveConfigFileDefault(
      OptionsFileName(workFolder),
      [&](IQZConfigWriterElement* root) {
        Ref<IQZConfigWriterElement> window =
            root->GetWriterElements()->Add("Window", WindowSizeSchemeType().get());
        WritePlacement(window.get(), placement.Bounds, placement.Maximized);
        window->WriteInt32("Zoom", placement.Zoom);
      },
      EmbeddedOptionsSchemeType().get(), "Options", true);
}

// text is assigned only when Loaded is returned; on Missing and Failed the caller's string is
// unchanged. Keep the result for SaveLocalStorage.
TQZStorageLoad LoadLocalStorage(const std::string& workFolder, std::string& text) {
  const std::string fileName = LocalStorageFileName(workFolder);
  struct stat st {};
  try {
    // stat separates a file that does not exist, which is normal on a first start, from one that
    // can't be reached. The stream alone would not tell these apart.
    if (::stat(fileName.c_str(), &st) != 0) {
      if (errno == ENOENT) return TQZStorageLoad::Missing;
      CreateLastOSError()->Raise();  // a folder on the way that may not be searched
    }
    std::ifstream in(fileName, std::ios::binary);
    if (!in) CreateErrorFmt("Cannot open file \"%s\"", {fileName})->Raise();
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) CreateErrorFmt("Cannot read file \"%s\"", {fileName})->Raise();
    // Drops a UTF-8 byte order mark, which would otherwise become part of the first key.
    if (content.size() >= 3 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    text = std::move(content);
    return TQZStorageLoad::Loaded;
  } catch (const std::exception& e) {
    LogWarn(std::string(SLocalStorageLoadFailed) + ": " + e.what());
    return TQZStorageLoad::Failed;
  }
}

// An empty text removes the file, and any other text replaces it. Failures are logged and not
// passed on, so the caller gets no sign of them.
void SaveLocalStorage(const std::string& workFolder, const std::string& text,
                      TQZStorageLoad loaded) {
  const std::string fileName = LocalStorageFileName(workFolder);
  try {
    if (text.empty()) {
      if (loaded == TQZStorageLoad::Failed) return;  // kept: the page never had it
      // A file that is already gone is the wanted outcome, so ENOENT is no error.
      if (::unlink(fileName.c_str()) != 0 && errno != ENOENT) CreateLastOSError()->Raise();
      return;
    }
    ForceDirectories(workFolder + "LocalStorage");
    TQZFileStream stream(fileName, TQZFileStreamMode::CreateReplacing);
    if (stream.Write(text.data(), static_cast<int32_t>(text.size())) !=
        static_cast<int32_t>(text.size()))
      CreateErrorFmt("Cannot write file \"%s\"", {fileName})->Raise();  // the old file stays
    // Reached only after a complete write, since a short one raises above.
    stream.Commit();
  } catch (const std::exception& e) {
    LogWarn(std::string(SLocalStorageSaveFailed) + ": " + e.what());
  }
}

namespace {

// Undoes the page's escapes; a backslash that starts none stays as it is.
std::string UnescapeStorageText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // A backslash at the very end has nothing after it to form an escape and is copied as it is.
    if (c != '\\' || i + 1 >= text.size()) {
      out += c;
      continue;
    }
    const char n = text[i + 1];
    if (n == '\\') {
      out += '\\';
    } else if (n == 'n') {
      out += '\n';
    } else if (n == 'r') {
      out += '\r';
    } else if (text.substr(i + 1, 3) == "x3d") {
      out += '=';
      // Skips two of the three characters of x3d; the ++i below takes the third and the loop's own
      // step moves on. So "a\x3db" becomes "a=b".
      i += 2;
    } else {
      // Writes just the backslash and leaves the next character to the following round, so "\q"
      // comes out unchanged.
      out += c;
      continue;
    }
    ++i;
  }
  return out;
}

}  // namespace

// Gives the value of the last line with this key, so "a=1" followed by "a=2" yields "2". An absent
// key and an empty value both return an empty string. Lines without "=" are skipped.
std::string LocalStorageValue(std::string_view text, std::string_view key) {
  std::string value;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // The split comes before unescaping, so an escaped "=" in a key does not end it: "a\x3db=1" is
    // key "a=b" with value "1". Further "=" signs after the first belong to the value.
    const size_t at = line.find('=');
    if (at == std::string_view::npos) continue;
    if (UnescapeStorageText(line.substr(0, at)) == key)
      value = UnescapeStorageText(line.substr(at + 1));
  }
  return value;
}

// Builds scheme, host and optional port with scheme and host in lower case, dropping path, query
// and fragment. Anything it does not accept gives an empty string, so callers must check for that.
std::string WebServiceOrigin(std::string_view address) {
  const size_t colon = address.find("://");
  if (colon == std::string_view::npos) return {};
  const std::string scheme = LowerCaseText(address.substr(0, colon));
  if (scheme != "http" && scheme != "https") return {};
  std::string_view authority = address.substr(colon + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  std::string_view host = authority;
  std::string_view port;
  // The first colon starts the port. A user name with a password therefore fails the digit check,
  // a plain user name fails on "@" in the host check, and a bracketed IPv6 address is refused as
  // well.
  if (const size_t at = authority.find(':'); at != std::string_view::npos) {
    host = authority.substr(0, at);
    port = authority.substr(at + 1);
    // At most five digits keeps atoi within range: 99999 converts cleanly and is then refused by
    // the limit of 65535. A colon with nothing after it is refused too.
    if (port.empty() || port.size() > 5) return {};
    for (const char c : port)
      if (c < '0' || c > '9') return {};
    const int number = std::atoi(std::string(port).c_str());
    if (number < 1 || number > 65535) return {};
  }
  if (host.empty() || host.front() == '.' || host.front() == '-') return {};
  // Accepts ASCII letters, digits, dots and hyphens only, so an international host name passes
  // only in its ASCII form.
  for (const char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '-';
    if (!ok) return {};
  }
  std::string origin = scheme + "://" + LowerCaseText(host);
  if (!port.empty()) origin += ":" + std::string(port);
  return origin;
}

}  // namespace qz::desktop
