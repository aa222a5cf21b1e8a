// The page's per-user interface settings, kept in the local storage under these keys (the
// stored names stay as they are: the users' stored settings are read by them).
import { DisposedCleanupInterval } from "../rpc/session";
import type { KeyValueStorage } from "./external_storage";

export const SettingKeys = {
  PackageAutoSavePeriod: "PackageAutoSavePeriod",
  InspectorEnabled: "InspectorEnabled",
  StoredPnlRightWidth: "StoredPnlRightWidth",
  WorkbenchLayout: "WorkbenchLayout",
  RecentPackages: "RecentPackages",
  FavoritePackages: "FavoritePackages",
  FavoriteVendors: "FavoriteVendors",
  VendorUsageStats: "VendorUsageStats",
  FrequencyUsedDisabled: "FrequencyUsedDisabled",
  QuickAccessCollapsed: "QuickAccessCollapsed",
  DisposedCleanupInterval: "DisposedCleanupInterval",
  // The address of the product's web service (the home page's news and new-version check);
  // the program lets the page fetch from its origin only, read at the program's start.
  ProductServiceAddress: "ProductServiceAddress",
  VersionBannerClosed: "VersionBannerClosed",
} as const;

// The largest period the server takes (milliseconds in a 32-bit integer): 35,791 minutes.
const MaxAutoSaveMinutes = Math.floor(0x7fffffff / 60000);

// The server session's auto-save period from the stored minutes: a positive integer turns
// auto-save on (minutes in milliseconds, at most the largest the server takes), anything
// else turns it off (-1).
export function autoSavePeriodMs(stored: string | null | undefined): number {
  if (stored == null || !/^\s*\+?\d+\s*$/.test(stored)) return -1;
  const minutes = Number(stored.trim());
  if (!(minutes > 0)) return -1;
  return Math.min(minutes, MaxAutoSaveMinutes) * 60000;
}

export function readAutoSavePeriodMs(storage: KeyValueStorage): number {
  return autoSavePeriodMs(storage.getItem(SettingKeys.PackageAutoSavePeriod));
}

// How often the page asks the server for its disposed objects (milliseconds): a positive
// integer of the stored text, else the session's default.
export function disposedCleanupIntervalMs(stored: string | null | undefined): number {
  if (stored == null || !/^\s*\+?\d+\s*$/.test(stored)) return DisposedCleanupInterval;
  const ms = Number(stored.trim());
  return ms > 0 && ms <= 0x7fffffff ? ms : DisposedCleanupInterval;
}

export function readDisposedCleanupIntervalMs(storage: KeyValueStorage): number {
  return disposedCleanupIntervalMs(storage.getItem(SettingKeys.DisposedCleanupInterval));
}

// The width a panel on the right of the workbench opens at (pixels): a positive integer of the
// stored text, else DefaultRightPanelWidth; the width the user last gave one is kept.
export const DefaultRightPanelWidth = 400;

export function rightPanelWidth(stored: string | null | undefined): number {
  if (stored == null || !/^\s*\+?\d+\s*$/.test(stored)) return DefaultRightPanelWidth;
  const px = Number(stored.trim());
  return px > 0 && px <= 0x7fffffff ? px : DefaultRightPanelWidth;
}

export function readRightPanelWidth(storage: KeyValueStorage): number {
  return rightPanelWidth(storage.getItem(SettingKeys.StoredPnlRightWidth));
}

export function writeRightPanelWidth(storage: KeyValueStorage, width: number): void {
  const px = Math.round(width);
  if (px > 0 && String(px) !== storage.getItem(SettingKeys.StoredPnlRightWidth)) storage.setItem(SettingKeys.StoredPnlRightWidth, String(px));
}
