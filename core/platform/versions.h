// Version texts (Semantic Versioning 2.0.0: Major.Minor.Patch[-pre-release][+build]) and
// version masks: the star form ([Major.[Minor.]]*), the caret form (^1.2.3), the tilde form
// (~1.2) and an exact version. Versions are ordered by SemVer precedence; build metadata never
// takes part in ordering or matching.
//
// Every parse error is raised as ""<text>" is not a valid version number" (or "... version
// mask") carrying the first detailed cause as its inner exception.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qz {

struct TQZSemanticVersion {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Patch = 0;
  std::string PreRelease;  // the text after the first "-", empty when absent
  std::string Build;       // the text after the first "+", empty when absent

  friend bool operator==(const TQZSemanticVersion&, const TQZSemanticVersion&) = default;
};

struct TQZVersionBound {
  int32_t Major = 0;
  int32_t Minor = 0;
  int32_t Patch = 0;
  std::string PreRelease;

  friend bool operator==(const TQZVersionBound&, const TQZVersionBound&) = default;
};

struct TQZVersionMask {
  TQZVersionBound Lower;
  bool LowerInclusive = true;
  TQZVersionBound Upper;
  bool UpperInclusive = true;

  friend bool operator==(const TQZVersionMask&, const TQZVersionMask&) = default;
};

inline constexpr int32_t kVersionNumberMax = 2147483647;

TQZSemanticVersion ParseVersion(std::string_view text);
void ValidateVersion(std::string_view text);
TQZVersionMask ParseVersionMask(std::string_view text);
void ValidateVersionMask(std::string_view text);

// -1, 0 or 1 by precedence (both texts are parsed first).
int CompareVersions(std::string_view a, std::string_view b);
// True when a ranks above b; with strictPreRelease a pre-release a counts only when b has the
// same Major.Minor.Patch and a pre-release of its own.
bool IsNewerVersion(std::string_view a, std::string_view b, bool strictPreRelease);
// True when the version lies within the mask's bounds; a pre-release version matches only when
// one of the bounds has the same Major.Minor.Patch and a pre-release.
bool VersionMatchesMask(std::string_view version, std::string_view mask);

// The core comparison: the version against a bound; sameCorePreRelease tells whether the bound
// has the version's Major.Minor.Patch and a pre-release.
int CompareVersionWithBound(const TQZSemanticVersion& v, const TQZVersionBound& b,
                            bool& sameCorePreRelease);

}  // namespace qz
