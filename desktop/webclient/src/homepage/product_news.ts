// The home page's news list and new-version banner, read from the product's web service whose
// address the user settings give (`ProductServiceAddress`; none: neither is asked for). The
// service answers JSON only: the news under NewsPath followed by the number of entries, the
// latest stable version under VersionPath ("tavrelo_version", "release_notes_url"). What it
// answers is data: shown as text, its links taken only as http or https addresses; nothing it
// sends is run. A service that cannot be reached, answers late or answers something else
// leaves the home page as it is, without an error.
import type { KeyValueStorage } from "../app/external_storage";
import { SettingKeys } from "../app/user_settings";

export const NewsPath = "/proxy-api/blog?_format=json&limit=";
export const VersionPath = "/api/v1/tavrelo-version";
export const NewsLimit = 5;
export const ServiceTimeoutMs = 10000;

export const NewsTexts = {
  news: "News",
  newVersion: (version: string) => `Latest stable version ${version} is available`,
  releaseNotes: "Release notes",
  closeBanner: "Close",
  service: "Product web service",
  serviceAddress: "Address of the product's web service",
  save: "Save",
  serviceNote: "The news and the new-version check use this address from the next start of the program.",
  saved: "Saved. The address is used from the next start of the program.",
  removed: "Removed. No news are asked for from the next start of the program.",
  refused: "Not saved: the address must be an http or https address, such as https://tavrelo.example.",
} as const;

export interface NewsItem {
  readonly title: string;
  readonly link: string | null;
  readonly date: string | null;
}

export interface LatestVersion {
  readonly version: string;
  readonly releaseNotes: string | null;
}

// An http or https address as a URL (relative ones against base), else null.
function webAddress(text: unknown, base?: string): string | null {
  if (typeof text !== "string" || text.trim() === "") return null;
  try {
    const url = new URL(text.trim(), base);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

// A service's address of a text, without a trailing slash; null when it is no http or https
// address of a host name or number (with no user information, query or fragment), as the
// program lets the page reach only such an origin.
export function readServiceAddress(text: string | null): string | null {
  const href = webAddress(text);
  if (!href) return null;
  const url = new URL(href);
  if (url.username || url.password || url.search || url.hash) return null;
  if (!/^[a-z0-9][a-z0-9.-]*$/.test(url.hostname)) return null;
  return `${url.origin}${url.pathname.replace(/\/+$/, "")}`;
}

// The service's address from the user settings (readServiceAddress); null when none is set.
export function serviceAddress(storage: KeyValueStorage): string | null {
  return readServiceAddress(storage.getItem(SettingKeys.ProductServiceAddress));
}

// Keeps the typed address in the user settings (an empty text takes it out): false, with
// nothing kept, when it is no address readServiceAddress takes.
export function saveServiceAddress(storage: KeyValueStorage, text: string): boolean {
  if (text.trim() === "") {
    storage.removeItem(SettingKeys.ProductServiceAddress);
    return true;
  }
  const address = readServiceAddress(text);
  if (!address) return false;
  storage.setItem(SettingKeys.ProductServiceAddress, address);
  return true;
}

// A text of a field: a string, or the first "value" of a list of such records (as content
// services send fields); other kinds give null.
function fieldText(value: unknown): string | null {
  if (typeof value === "string") return value.trim() || null;
  if (typeof value === "number" && Number.isFinite(value)) return String(value);
  if (Array.isArray(value) && value.length > 0) {
    const first: unknown = value[0];
    if (first && typeof first === "object" && "value" in first) return fieldText((first as { value: unknown }).value);
  }
  return null;
}

function firstField(record: Record<string, unknown>, names: readonly string[]): string | null {
  for (const n of names) {
    const text = fieldText(record[n]);
    if (text !== null) return text;
  }
  return null;
}

// The news entries of the service's answer (a list of records, or a record with the list
// under "items" or "rows"): each with a title, its link (relative ones against the service)
// and date when it has them; at most limit, entries without a title left out.
export function readNews(answer: unknown, service: string, limit = NewsLimit): NewsItem[] {
  let list: unknown = answer;
  if (list && typeof list === "object" && !Array.isArray(list)) {
    const record = list as Record<string, unknown>;
    list = record.items ?? record.rows;
  }
  if (!Array.isArray(list)) return [];
  const items: NewsItem[] = [];
  for (const entry of list) {
    if (items.length >= limit) break;
    if (!entry || typeof entry !== "object" || Array.isArray(entry)) continue;
    const record = entry as Record<string, unknown>;
    const title = firstField(record, ["title", "name"]);
    if (!title) continue;
    const link = webAddress(firstField(record, ["url", "link", "view_node", "path"]), `${service}/`);
    items.push({ title, link, date: firstField(record, ["date", "created", "published"]) });
  }
  return items;
}

// The latest version of the service's answer, or null when it names none.
export function readLatestVersion(answer: unknown): LatestVersion | null {
  if (!answer || typeof answer !== "object" || Array.isArray(answer)) return null;
  const record = answer as Record<string, unknown>;
  const version = fieldText(record.tavrelo_version);
  if (!version) return null;
  return { version, releaseNotes: webAddress(record.release_notes_url) };
}

// The version the banner offers: the latest one when it differs from the program's own (known)
// and is not the one whose banner the user closed.
export function bannerVersion(latest: LatestVersion | null, own: string | null, closed: string | null): string | null {
  if (!latest || own === null || own.trim() === "") return null;
  if (latest.version === own.trim() || latest.version === closed) return null;
  return latest.version;
}

export function closeVersionBanner(storage: KeyValueStorage, version: string): void {
  storage.setItem(SettingKeys.VersionBannerClosed, version);
}

export function closedBannerVersion(storage: KeyValueStorage): string | null {
  return storage.getItem(SettingKeys.VersionBannerClosed);
}

export type JsonFetch = (address: string, signal: AbortSignal) => Promise<unknown>;

// The JSON of an address, without the user's cookies or credentials; anything but a 2xx JSON
// answer is refused.
export const fetchJson: JsonFetch = async (address, signal) => {
  const answer = await fetch(address, { signal, credentials: "omit", cache: "no-store", redirect: "follow", headers: { Accept: "application/json" } });
  if (!answer.ok) throw new Error(`${answer.status}`);
  return (await answer.json()) as unknown;
};

// Asks the service, null on any failure (no network, a refusal, a time-out, no JSON).
async function ask(fetcher: JsonFetch, address: string, timeoutMs: number): Promise<unknown> {
  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), timeoutMs);
  try {
    return await fetcher(address, abort.signal);
  } catch {
    return null;
  } finally {
    clearTimeout(timer);
  }
}

export interface ProductNews {
  readonly news: NewsItem[];
  readonly latest: LatestVersion | null;
}

// The news and the latest version, each asked once; nothing is asked without a service.
export async function loadProductNews(storage: KeyValueStorage, fetcher: JsonFetch = fetchJson, timeoutMs = ServiceTimeoutMs): Promise<ProductNews> {
  const service = serviceAddress(storage);
  if (!service) return { news: [], latest: null };
  const [news, version] = await Promise.all([ask(fetcher, `${service}${NewsPath}${NewsLimit}`, timeoutMs), ask(fetcher, `${service}${VersionPath}`, timeoutMs)]);
  return { news: readNews(news, service), latest: readLatestVersion(version) };
}
