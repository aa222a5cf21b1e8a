import { describe, expect, it } from "vitest";

import { Application, ApplicationTexts, WindowCloseHandlerName } from "./application";
import type { ServerConnection } from "./connect";
import { MemoryStorage } from "./external_storage";
import type { ExternalHost } from "./host";

function fakeHost(storageText: string) {
  const calls: string[] = [];
  const record = (name: string) => async (...args: unknown[]) => {
    calls.push(`${name}(${args.join(",")})`);
  };
  const host = {
    ready: Promise.resolve(),
    _storage: storageText,
    get LocalStorage() {
      return this._storage;
    },
    set LocalStorage(t: string) {
      calls.push(`LocalStorage=${t}`);
      this._storage = t;
    },
    Window: { OnClose: record("OnClose"), OnMaximize: record("OnMaximize"), OnRestore: record("OnRestore"), Close: record("Close") },
  };
  return { host: host as unknown as ExternalHost, calls };
}

function fakeWindow() {
  const listeners = new Set<(e: BeforeUnloadEvent) => unknown>();
  return {
    listeners,
    addEventListener: (_: string, l: (e: BeforeUnloadEvent) => unknown) => listeners.add(l),
    removeEventListener: (_: string, l: (e: BeforeUnloadEvent) => unknown) => listeners.delete(l),
  };
}

describe("the application's start and quit", () => {
  it("starts from the host's storage and connects with the stored auto-save period", async () => {
    const { host, calls } = fakeHost("PackageAutoSavePeriod=5\nk\\x3d=v");
    const win = fakeWindow();
    const periods: number[] = [];
    const storage = new MemoryStorage();
    const app = new Application(host, storage, win, async (_h, ms) => {
      periods.push(ms);
      calls.push("connect");
      return {} as ServerConnection;
    });
    await app.launch();
    expect(periods).toEqual([300000]);
    expect(storage.getItem("k=")).toBe("v");
    expect(calls).toEqual([
      "connect",
      `OnClose(${WindowCloseHandlerName},true)`,
      "OnMaximize(qz.app.WindowTitle.OnWindowMaximize,true)",
      "OnRestore(qz.app.WindowTitle.OnWindowRestore,true)",
    ]);
    expect(typeof (win as unknown as Record<string, unknown>)[WindowCloseHandlerName]).toBe("function");
    expect(win.listeners.size).toBe(1);

    // the guard asks only while the main form is shown
    const event = { preventDefault() {}, returnValue: "" } as unknown as BeforeUnloadEvent;
    const [guard] = [...win.listeners];
    expect(guard!(event)).toBeUndefined();
    app.mainFormShown = true;
    expect(guard!(event)).toBe("The application is closing. The current session and all unsaved changes will be lost.");
    expect(event.returnValue).toBe(ApplicationTexts.closing);

    storage.setItem("added", "1");
    calls.length = 0;
    // the host calls the close handler by its name
    await ((win as unknown as Record<string, () => Promise<void>>)[WindowCloseHandlerName]!)();
    await new Promise((r) => setTimeout(r, 0));
    expect(calls).toEqual([
      "LocalStorage=PackageAutoSavePeriod=5\nk\\x3d=v\nadded=1",
      `OnClose(${WindowCloseHandlerName},false)`,
      "Close()",
    ]);
    expect(win.listeners.size).toBe(0);
    await app.quit();
    expect(calls).toHaveLength(3);
  });

  it("connects with auto-save off without a stored period", async () => {
    const { host } = fakeHost("");
    const periods: number[] = [];
    await new Application(host, new MemoryStorage(), fakeWindow(), async (_h, ms) => {
      periods.push(ms);
      return {} as ServerConnection;
    }).launch();
    expect(periods).toEqual([-1]);
  });

  it("connects with the stored interval of the sweep of disposed objects, else once a minute", async () => {
    for (const [text, expected] of [["DisposedCleanupInterval=1500", 1500], ["", 60000]] as const) {
      const intervals: (number | undefined)[] = [];
      await new Application(fakeHost(text).host, new MemoryStorage(), fakeWindow(), async (_h, _ms, cleanupMs) => {
        intervals.push(cleanupMs);
        return {} as ServerConnection;
      }).launch();
      expect(intervals).toEqual([expected]);
    }
  });

  it("raises a failed connection", async () => {
    const { host, calls } = fakeHost("");
    const app = new Application(host, new MemoryStorage(), fakeWindow(), async () => {
      throw new Error("Server connection lost");
    });
    await expect(app.launch()).rejects.toThrow("Server connection lost");
    expect(calls).toEqual([]);
  });
});

describe("the title area", () => {
  it("shows its buttons from the host's maximize notice until its restore notice", async () => {
    const { host } = fakeHost("");
    const win = fakeWindow();
    const app = new Application(host, new MemoryStorage(), win, async () => ({}) as ServerConnection);
    await app.launch();
    const shown: boolean[] = [];
    const stop = app.onTitleButtons(() => shown.push(app.titleButtons));
    const handlers = win as unknown as Record<string, () => void>;
    handlers["qz.app.WindowTitle.OnWindowMaximize"]!();
    handlers["qz.app.WindowTitle.OnWindowRestore"]!();
    stop();
    handlers["qz.app.WindowTitle.OnWindowMaximize"]!();
    expect([shown, app.titleButtons]).toEqual([[true, false], true]);
  });
});
