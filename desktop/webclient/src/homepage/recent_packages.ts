// The packages of the home page, kept in the user settings: the recently used package files
// (newest first, at most RecentLimit) under RecentPackages and the user's favourites (in the
// order they were added) under FavoritePackages, each a JSON array of file paths. A stored
// value that does not read as such an array counts as empty. A recent package whose open
// fails because its file is gone is taken off the list (the user is told); one that fails for
// any other reason stays.
import type { KeyValueStorage } from "../app/external_storage";
import { SettingKeys } from "../app/user_settings";

export const RecentLimit = 10;

function readList(storage: KeyValueStorage, key: string): string[] {
  const text = storage.getItem(key);
  if (!text) return [];
  try {
    const list: unknown = JSON.parse(text);
    if (!Array.isArray(list)) return [];
    const seen = new Set<string>();
    return list.filter((p): p is string => typeof p === "string" && p !== "" && !seen.has(p) && !!seen.add(p));
  } catch {
    return [];
  }
}

function writeList(storage: KeyValueStorage, key: string, list: readonly string[]): void {
  storage.setItem(key, JSON.stringify(list));
}

export function recentPackages(storage: KeyValueStorage): string[] {
  return readList(storage, SettingKeys.RecentPackages);
}

export function favoritePackages(storage: KeyValueStorage): string[] {
  return readList(storage, SettingKeys.FavoritePackages);
}

// Puts the files first in the recent list (the first of them first); answers whether the list
// changed.
export function noteRecentPackages(storage: KeyValueStorage, files: readonly string[]): boolean {
  const before = recentPackages(storage);
  const named = files.filter((f) => f !== "");
  const next = [...new Set([...named, ...before])].slice(0, RecentLimit);
  if (next.length === before.length && next.every((f, i) => f === before[i])) return false;
  writeList(storage, SettingKeys.RecentPackages, next);
  return true;
}

export function forgetRecentPackage(storage: KeyValueStorage, file: string): void {
  writeList(
    storage,
    SettingKeys.RecentPackages,
    recentPackages(storage).filter((f) => f !== file),
  );
}

export const RecentTexts = {
  gone: (file: string) => `The package file "${file}" no longer exists; it is taken off the recent packages`,
} as const;

// Opens a package file of the home page. When the open fails and the file does not exist,
// the file leaves the recent list and the error says so; other failures keep it.
export async function openRecentPackage<T>(
  storage: KeyValueStorage,
  file: string,
  open: (file: string) => Promise<T>,
  fileExists: (file: string) => Promise<boolean>,
): Promise<T> {
  try {
    return await open(file);
  } catch (e) {
    const exists = await fileExists(file).catch(() => true);
    if (exists || !recentPackages(storage).includes(file)) throw e;
    forgetRecentPackage(storage, file);
    throw new Error(RecentTexts.gone(file));
  }
}

export function isFavoritePackage(storage: KeyValueStorage, file: string): boolean {
  return favoritePackages(storage).includes(file);
}

// Adds the file to the favourites or takes it out; answers whether it is one now.
export function toggleFavoritePackage(storage: KeyValueStorage, file: string): boolean {
  const list = favoritePackages(storage);
  const on = !list.includes(file);
  writeList(storage, SettingKeys.FavoritePackages, on ? [...list, file] : list.filter((f) => f !== file));
  return on;
}
