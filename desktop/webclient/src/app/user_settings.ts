// The page's per-user interface settings, kept in the local storage under these keys.
import { DisposedCleanupInterval } from "../rpc/session";
import type { KeyValueStorage } from "./external_storage";

export const SettingKeys = {
  PackageAutoSavePeriod: "PackageAutoSavePeriod",
  InspectorEnabled: "InspectorEnabled",
  StoredPnlRightWidth: "StoredPnlRightWidth",
  FavoriteVendors: "FavoriteVendors",
  VendorUsageStats: "VendorUsageStats",
  FrequencyUsedDisabled: "FrequencyUsedDisabled",
  QuickAccessCollapsed: "QuickAccessCollapsed",
  ShowItemCount: "ShowItemCount",
  DisposedCleanupInterval: "DisposedCleanupInterval",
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
