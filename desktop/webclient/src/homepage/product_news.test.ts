import { describe, expect, it } from "vitest";

import { MemoryStorage } from "../app/external_storage";
import { SettingKeys } from "../app/user_settings";
import {
  type JsonFetch,
  NewsLimit,
  bannerVersion,
  closeVersionBanner,
  closedBannerVersion,
  loadProductNews,
  readLatestVersion,
  readNews,
  saveServiceAddress,
  serviceAddress,
} from "./product_news";

const withService = (address: string | null) => {
  const storage = new MemoryStorage();
  if (address !== null) storage.setItem(SettingKeys.ProductServiceAddress, address);
  return storage;
};

describe("the product's web service address", () => {
  it.each([
    [null, null],
    ["", null],
    ["https://tavrelo.example", "https://tavrelo.example"],
    ["https://tavrelo.example/", "https://tavrelo.example"],
    ["https://tavrelo.example/site//", "https://tavrelo.example/site"],
    ["HTTP://Tavrelo.Example:8080", "http://tavrelo.example:8080"],
    ["tavrelo.example", null],
    ["javascript:alert(1)", null],
    ["file:///etc/passwd", null],
    ["https://user:secret@tavrelo.example", null],
    ["https://tavrelo.example/?x=1", null],
    ["https://tavrelo.example/#news", null],
    ["http://127.0.0.1:8080/", "http://127.0.0.1:8080"],
    ["http://[::1]:8080", null],
    ["https://xn--bcher-kva.example", "https://xn--bcher-kva.example"],
  ])("%s gives %s", (stored, want) => {
    expect(serviceAddress(withService(stored))).toBe(want);
  });

  it.each([
    ["an https address is kept as the service reads it", "https://tavrelo.example:8443/site/", true, "https://tavrelo.example:8443/site"],
    ["spaces round it are dropped", "  http://tavrelo.example ", true, "http://tavrelo.example"],
    ["an empty text takes the address out", "  ", true, null],
    ["no scheme: refused, the kept one stays", "tavrelo.example", false, "https://kept.example"],
    ["another scheme: refused", "ftp://tavrelo.example", false, "https://kept.example"],
    ["user information: refused", "https://u:p@tavrelo.example", false, "https://kept.example"],
  ])("saving: %s", (_what, typed, saved, kept) => {
    const storage = withService("https://kept.example");
    expect(saveServiceAddress(storage, typed)).toBe(saved);
    expect(storage.getItem(SettingKeys.ProductServiceAddress)).toBe(kept);
  });
});

describe("the new-version banner", () => {
  const latest = { version: "2.4.0", releaseNotes: null };
  it.each([
    ["a newer version, never closed: offered", latest, "2.3.1", null, "2.4.0"],
    ["the program's own version: none", latest, "2.4.0", null, null],
    ["the program's own version with spaces round it: none", latest, " 2.4.0 ", null, null],
    ["an older version differs too: offered", latest, "2.5.0", null, "2.4.0"],
    ["its banner closed: none", latest, "2.3.1", "2.4.0", null],
    ["an earlier version's banner closed: offered again", latest, "2.3.1", "2.3.5", "2.4.0"],
    ["the program's version unknown: none", latest, null, null, null],
    ["the program's version empty: none", latest, "", null, null],
    ["the service named none: none", null, "2.3.1", null, null],
  ])("%s", (_what, given, own, closed, want) => {
    expect(bannerVersion(given, own, closed)).toBe(want);
  });

  it("closing it keeps the version closed in the user settings", () => {
    const storage = new MemoryStorage();
    expect(closedBannerVersion(storage)).toBeNull();
    closeVersionBanner(storage, "2.4.0");
    expect(storage.getItem(SettingKeys.VersionBannerClosed)).toBe("2.4.0");
    expect(bannerVersion(latest, "2.3.1", closedBannerVersion(storage))).toBeNull();
    expect(bannerVersion({ version: "2.5.0", releaseNotes: null }, "2.3.1", closedBannerVersion(storage))).toBe("2.5.0");
  });

  it.each([
    [{ tavrelo_version: "2.4.0", release_notes_url: "https://tavrelo.example/notes/2.4" }, { version: "2.4.0", releaseNotes: "https://tavrelo.example/notes/2.4" }],
    [{ tavrelo_version: " 2.4.0 " }, { version: "2.4.0", releaseNotes: null }],
    [{ tavrelo_version: "2.4.0", release_notes_url: "javascript:alert(1)" }, { version: "2.4.0", releaseNotes: null }],
    [{ tavrelo_version: "2.4.0", release_notes_url: "/notes" }, { version: "2.4.0", releaseNotes: null }],
    [{ tavrelo_version: "" }, null],
    [{ tavrelo_version: 24 }, { version: "24", releaseNotes: null }],
    [{ version: "2.4.0" }, null],
    [["2.4.0"], null],
    ["2.4.0", null],
    [null, null],
  ])("the answer %j names %j", (answer, want) => {
    expect(readLatestVersion(answer)).toEqual(want);
  });
});

describe("the news of the service", () => {
  const service = "https://tavrelo.example/site";
  it.each([
    ["a list of records", [{ title: "Release 2.4", url: "https://tavrelo.example/blog/24", created: "2026-12-01" }], [{ title: "Release 2.4", link: "https://tavrelo.example/blog/24", date: "2026-12-01" }]],
    ["a record's list under items", { items: [{ title: "A" }] }, [{ title: "A", link: null, date: null }]],
    ["a record's list under rows", { rows: [{ name: "B", date: "today" }] }, [{ title: "B", link: null, date: "today" }]],
    ["fields as lists of values; a path from the host's root", [{ title: [{ value: "C" }], view_node: [{ value: "/node/3" }] }], [{ title: "C", link: "https://tavrelo.example/node/3", date: null }]],
    ["a relative link against the service", [{ title: "D", path: "blog/d" }], [{ title: "D", link: "https://tavrelo.example/site/blog/d", date: null }]],
    ["a link of another scheme is left out", [{ title: "E", link: "javascript:alert(1)" }], [{ title: "E", link: null, date: null }]],
    ["markup stays text", [{ title: "<img src=x onerror=alert(1)>" }], [{ title: "<img src=x onerror=alert(1)>", link: null, date: null }]],
    ["entries without a title are left out", [{ url: "https://x.example" }, null, 7, [], { title: "  " }, { title: "F" }], [{ title: "F", link: null, date: null }]],
    ["no list", { title: "G" }, []],
    ["nothing", null, []],
  ])("%s", (_what, answer, want) => {
    expect(readNews(answer, service)).toEqual(want);
  });

  it("gives at most the entries asked for", () => {
    const many = Array.from({ length: NewsLimit + 3 }, (_, i) => ({ title: `N${i}` }));
    expect(readNews(many, service).map((n) => n.title)).toEqual(many.slice(0, NewsLimit).map((n) => n.title));
  });
});

describe("asking the service", () => {
  const answers = (table: Record<string, unknown>): { fetcher: JsonFetch; asked: string[] } => {
    const asked: string[] = [];
    const fetcher: JsonFetch = (address) => {
      asked.push(address);
      const answer = table[address];
      return answer instanceof Error ? Promise.reject(answer) : Promise.resolve(answer);
    };
    return { fetcher, asked };
  };

  it("asks nothing without a service", async () => {
    const { fetcher, asked } = answers({});
    expect(await loadProductNews(withService(null), fetcher)).toEqual({ news: [], latest: null });
    expect(asked).toEqual([]);
  });

  it("asks the news with the number of entries and the version under the service's address", async () => {
    const { fetcher, asked } = answers({
      [`https://tavrelo.example/site/proxy-api/blog?_format=json&limit=${NewsLimit}`]: [{ title: "A" }],
      "https://tavrelo.example/site/api/v1/tavrelo-version": { tavrelo_version: "2.4.0" },
    });
    const got = await loadProductNews(withService("https://tavrelo.example/site/"), fetcher);
    expect(asked.sort()).toEqual([`https://tavrelo.example/site/api/v1/tavrelo-version`, `https://tavrelo.example/site/proxy-api/blog?_format=json&limit=${NewsLimit}`]);
    expect(got).toEqual({ news: [{ title: "A", link: null, date: null }], latest: { version: "2.4.0", releaseNotes: null } });
  });

  it.each([
    ["both fail (offline)", new TypeError("Failed to fetch"), new TypeError("Failed to fetch"), { news: [], latest: null }],
    ["the news fail, the version comes", new Error("500"), { tavrelo_version: "2.4.0" }, { news: [], latest: { version: "2.4.0", releaseNotes: null } }],
    ["the version fails, the news come", [{ title: "A" }], new SyntaxError("no JSON"), { news: [{ title: "A", link: null, date: null }], latest: null }],
  ])("%s: what came is kept, no error", async (_what, news, version, want) => {
    const { fetcher } = answers({
      [`https://tavrelo.example/proxy-api/blog?_format=json&limit=${NewsLimit}`]: news,
      "https://tavrelo.example/api/v1/tavrelo-version": version,
    });
    expect(await loadProductNews(withService("https://tavrelo.example"), fetcher)).toEqual(want);
  });

  it("gives up on a service that does not answer in time", async () => {
    const never: JsonFetch = (_address, signal) =>
      new Promise((_resolve, reject) => signal.addEventListener("abort", () => reject(new DOMException("aborted", "AbortError"))));
    expect(await loadProductNews(withService("https://tavrelo.example"), never, 20)).toEqual({ news: [], latest: null });
  });
});
