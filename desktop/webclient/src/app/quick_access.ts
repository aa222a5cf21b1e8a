// The palette's quick access, kept in the user's local storage: the favourite node kinds
// (`FavoriteVendors`, a JSON array of their GUIDs, in the order they were marked) and the use
// of each kind (`VendorUsageStats`, a JSON array of one record a GUID: {"guid", "count",
// "lastUsed"}, the last use in milliseconds since 1970), from which the "Frequently used" list
// takes the five kinds added most often (the later use first among equal counts). The list is
// off while `FrequencyUsedDisabled` is present, the panel collapsed while
// `QuickAccessCollapsed` is. A stored value that cannot be read counts as none and is
// replaced at the next change; GUIDs of kinds the module does not offer stay stored (another
// module may offer them) and are only left out of what is shown.
import { createContext } from "react";

import { type KeyValueStorage, MemoryStorage } from "./external_storage";
import { SettingKeys } from "./user_settings";
import { guidKey } from "./vendor_registry";

export interface VendorUsage {
  readonly guid: string;
  readonly count: number;
  readonly lastUsed: number;
}

// How many kinds the "Frequently used" list shows.
export const FrequentlyUsedCount = 5;

function parseJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

export class QuickAccess {
  private readonly listeners = new Set<() => void>();
  // Bumped at every change, so that a view can tell that it must read again.
  version = 0;

  constructor(private readonly storage: KeyValueStorage) {}

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  private changed(): void {
    ++this.version;
    for (const l of [...this.listeners]) l();
  }

  favourites(): string[] {
    const stored = parseJson(this.storage.getItem(SettingKeys.FavoriteVendors));
    if (!Array.isArray(stored)) return [];
    const seen = new Set<string>();
    for (const g of stored) if (typeof g === "string" && g.trim()) seen.add(guidKey(g));
    return [...seen];
  }

  isFavourite(guid: string): boolean {
    return this.favourites().includes(guidKey(guid));
  }

  // Marks the kind a favourite, or takes the mark back.
  setFavourite(guid: string, on: boolean): void {
    const key = guidKey(guid);
    const before = this.favourites();
    // A favourite marked again keeps its place.
    const list = on ? (before.includes(key) ? before : [...before, key]) : before.filter((g) => g !== key);
    this.storage.setItem(SettingKeys.FavoriteVendors, JSON.stringify(list));
    this.changed();
  }

  usage(): VendorUsage[] {
    const stored = parseJson(this.storage.getItem(SettingKeys.VendorUsageStats));
    if (!Array.isArray(stored)) return [];
    const byGuid = new Map<string, VendorUsage>();
    for (const r of stored) {
      if (!r || typeof r !== "object") continue;
      const { guid, count, lastUsed } = r as Record<string, unknown>;
      if (typeof guid !== "string" || !guid.trim() || typeof count !== "number" || !(count > 0)) continue;
      const key = guidKey(guid);
      const before = byGuid.get(key);
      const last = typeof lastUsed === "number" && Number.isFinite(lastUsed) ? lastUsed : 0;
      byGuid.set(key, {
        guid: key,
        count: Math.floor(count) + (before?.count ?? 0),
        lastUsed: Math.max(last, before?.lastUsed ?? 0),
      });
    }
    return [...byGuid.values()];
  }

  // Counts one use of the kind (a node of it was added).
  recordUse(guid: string, now = Date.now()): void {
    const key = guidKey(guid);
    const records = this.usage();
    const i = records.findIndex((r) => r.guid === key);
    const record = { guid: key, count: (records[i]?.count ?? 0) + 1, lastUsed: now };
    if (i < 0) records.push(record);
    else records[i] = record;
    this.storage.setItem(SettingKeys.VendorUsageStats, JSON.stringify(records));
    this.changed();
  }

  // The kinds used most, of those offered (all when offered is not given), at most count.
  mostUsed(offered?: ReadonlySet<string>, count = FrequentlyUsedCount): string[] {
    return this.usage()
      .filter((r) => !offered || offered.has(r.guid))
      .sort((a, b) => b.count - a.count || b.lastUsed - a.lastUsed || (a.guid < b.guid ? -1 : 1))
      .slice(0, count)
      .map((r) => r.guid);
  }

  private flag(key: string): boolean {
    return this.storage.getItem(key) !== null;
  }

  private setFlag(key: string, on: boolean): void {
    if (on) this.storage.setItem(key, "true");
    else this.storage.removeItem(key);
    this.changed();
  }

  get frequentlyUsedDisabled(): boolean {
    return this.flag(SettingKeys.FrequencyUsedDisabled);
  }

  set frequentlyUsedDisabled(on: boolean) {
    this.setFlag(SettingKeys.FrequencyUsedDisabled, on);
  }

  get collapsed(): boolean {
    return this.flag(SettingKeys.QuickAccessCollapsed);
  }

  set collapsed(on: boolean) {
    this.setFlag(SettingKeys.QuickAccessCollapsed, on);
  }
}

// The GUID as the quick access keys it (for comparing with the palette's kinds).
export function quickAccessKey(guid: string): string {
  return guidKey(guid);
}

// The page's quick access: over the page's local storage (which the host keeps; the settings
// reach the host's copy when the application quits).
function pageStorage(): KeyValueStorage {
  try {
    if (typeof window !== "undefined" && window.localStorage) return window.localStorage;
  } catch {
    // A page without storage keeps the settings for its lifetime only.
  }
  return new MemoryStorage();
}

export const QuickAccessContext = createContext<QuickAccess>(new QuickAccess(pageStorage()));
