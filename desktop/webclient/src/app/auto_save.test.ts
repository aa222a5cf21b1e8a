import { describe, expect, it } from "vitest";

import type { IQZBaseOrmelinServerSession_Proxy } from "../generated/qz.server.rpc";
import { AutoSave, AutoSaveTexts, storedAutoSaveMinutes } from "./auto_save";
import { MemoryStorage } from "./external_storage";
import { SettingKeys } from "./user_settings";

type Sink = AutoSave["sink"];

// A server session that tells its advised sinks of each auto-save pass, as the server does:
// the files it could not save, an empty list when it saved every package.
function fakeSession(options: { refusePeriod?: string; refuseAdvise?: string; noPoint?: boolean } = {}) {
  const sinks = new Set<Sink>();
  const log: string[] = [];
  const session = {
    set_PackageAutoSavePeriod: async (ms: number) => {
      if (options.refusePeriod) throw new Error(options.refusePeriod);
      log.push(`period ${ms}`);
    },
    get_OnAutoSavePackages: async () =>
      options.noPoint
        ? null
        : {
            Advise: async (sink: Sink) => {
              if (options.refuseAdvise) throw new Error(options.refuseAdvise);
              sinks.add(sink);
              log.push("advise");
              return {
                Unadvise: async () => {
                  sinks.delete(sink);
                  log.push("unadvise");
                },
                $dispose: () => log.push("cookie disposed"),
              };
            },
            $dispose: () => log.push("point disposed"),
          },
  };
  const pass = (failed: string[]) => sinks.forEach((s) => s.Invoke(failed));
  return { session: session as unknown as Pick<IQZBaseOrmelinServerSession_Proxy, "set_PackageAutoSavePeriod" | "get_OnAutoSavePackages">, pass, log, sinks };
}

// The notices the page shows: one for each failure, in order.
const notices = (a: AutoSave) => a.failures.get().map(AutoSaveTexts.failed);

describe("the auto-save's failure notices", () => {
  it.each([
    {
      name: "a failed save shows its notice; a pass that saves everything shows none",
      passes: [["/w/b.tvp"], []],
      shown: ["Auto-save failed: /w/b.tvp"],
    },
    {
      // The server tries the package again at the next pass; failing again, it is told again.
      name: "a package that fails again at the next pass is told again",
      passes: [["/w/b.tvp"], ["/w/b.tvp"], []],
      shown: ["Auto-save failed: /w/b.tvp", "Auto-save failed: /w/b.tvp"],
    },
    {
      name: "the files of one pass are told together",
      passes: [["/w/a.tvp", "/w/b.tvp"]],
      shown: ["Auto-save failed: /w/a.tvp, /w/b.tvp"],
    },
    { name: "passes that save everything show nothing", passes: [[], [], []], shown: [] },
  ])("$name", async ({ passes, shown }) => {
    const { session, pass } = fakeSession();
    const autoSave = new AutoSave(new MemoryStorage(), session);
    await autoSave.subscribe();
    for (const p of passes) pass(p);
    expect(notices(autoSave)).toEqual(shown);
  });

  it("follows the server once however often it subscribes, and hears nothing after dispose", async () => {
    const { session, pass, log } = fakeSession();
    const autoSave = new AutoSave(new MemoryStorage(), session);
    await autoSave.subscribe();
    await autoSave.subscribe();
    await autoSave.dispose();
    pass(["/w/b.tvp"]);
    expect(notices(autoSave)).toEqual([]);
    expect(log).toEqual(["advise", "point disposed", "unadvise", "cookie disposed"]);
  });

  it.each([
    ["the server refuses to advise", { refuseAdvise: "The session is locked" }, ["point disposed"], "The session is locked"],
    ["the session offers no notices", { noPoint: true }, [], null],
  ])("when %s nothing is followed and the point is given back", async (_, options, log, error) => {
    const fake = fakeSession(options);
    const autoSave = new AutoSave(new MemoryStorage(), fake.session);
    if (error) await expect(autoSave.subscribe()).rejects.toThrow(error);
    else await autoSave.subscribe();
    expect(fake.log).toEqual(log);
    await autoSave.dispose();
  });
});

describe("the auto-save period", () => {
  it.each([
    ["minutes", 5, "period 300000", "5", 5],
    ["part of a minute down to whole ones", 2.7, "period 120000", "2", 2],
    ["nothing as off", 0, "period -1", "0", 0],
    ["a negative count as off", -3, "period -1", "0", 0],
    ["more than the server can wait as its longest wait", 40000, `period ${35791 * 60000}`, "40000", 35791],
  ])("keeps %s", async (_, minutes, sent, stored, shown) => {
    const { session, log } = fakeSession();
    const storage = new MemoryStorage();
    const autoSave = new AutoSave(storage, session);
    await autoSave.setMinutes(minutes);
    expect([log, storage.getItem(SettingKeys.PackageAutoSavePeriod), autoSave.minutes.get()]).toEqual([[sent], stored, shown]);
    expect(new AutoSave(storage, session).minutes.get()).toBe(shown);
  });

  it("a period the server refuses is neither kept nor shown", async () => {
    const storage = new MemoryStorage();
    storage.setItem(SettingKeys.PackageAutoSavePeriod, "10");
    const autoSave = new AutoSave(storage, fakeSession({ refusePeriod: "Only designers change the period" }).session);
    await expect(autoSave.setMinutes(3)).rejects.toThrow("Only designers change the period");
    expect([storage.getItem(SettingKeys.PackageAutoSavePeriod), autoSave.minutes.get()]).toEqual(["10", 10]);
  });

  it.each([
    [null, 0],
    ["15", 15],
    [" 7 ", 7],
    ["0", 0],
    ["-5", 0],
    ["1.5", 0],
    ["ten", 0],
  ])("the stored text %j starts at %s minutes", (text, minutes) => {
    const storage = new MemoryStorage();
    if (text !== null) storage.setItem(SettingKeys.PackageAutoSavePeriod, text);
    expect(storedAutoSaveMinutes(storage)).toBe(minutes);
  });
});
