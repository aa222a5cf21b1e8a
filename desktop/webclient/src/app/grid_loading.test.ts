import { describe, expect, it } from "vitest";

import type { ViewFollow } from "../registries/view_vendors";
import { followOutput } from "../viewers/follow";
import { heldFollow, retryingLazy } from "./grid_loading";

// The view's following as the server's notices drive it.
function fakeFollow() {
  const listeners = new Set<() => void>();
  const calls = { refresh: 0, dispose: 0 };
  const follow: ViewFollow = {
    onChange(listener) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    refresh: async () => {
      calls.refresh++;
      return true;
    },
    failure: () => "former failure",
    dispose: () => void calls.dispose++,
  };
  const notify = () => {
    for (const l of [...listeners]) l();
  };
  return { follow, listeners, calls, notify };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("the input notices held while the table view's grid loads", () => {
  // Each case: the notices that come before the viewer follows (its part loading), and after.
  const cases = [
    { name: "one notice before the viewer follows", before: 1, after: 0, reloads: 1 },
    { name: "a burst before the viewer follows (taken by one refresh)", before: 3, after: 0, reloads: 1 },
    { name: "none before, one after", before: 0, after: 1, reloads: 1 },
    { name: "none at all", before: 0, after: 0, reloads: 0 },
  ];
  for (const c of cases) {
    it(c.name, async () => {
      const f = fakeFollow();
      const held = heldFollow(f.follow);
      const unhold = held.hold();
      for (let i = 0; i < c.before; i++) f.notify();
      let reloads = 0;
      const end = followOutput(held.follow, { reload: () => reloads++, empty: () => undefined, fail: () => undefined });
      await settle();
      for (let i = 0; i < c.after; i++) f.notify();
      await settle();
      expect(reloads).toBe(c.reloads);
      expect(f.calls.refresh).toBe(c.reloads);
      end();
      unhold();
      expect(f.listeners.size).toBe(0);
    });
  }

  it("tells a notice that came before to the first viewer only, and passes the rest through", async () => {
    const f = fakeFollow();
    const held = heldFollow(f.follow);
    held.hold();
    f.notify();
    const told: string[] = [];
    const offA = held.follow.onChange(() => told.push("a"));
    held.follow.onChange(() => told.push("b"));
    expect(told).toEqual(["a"]);
    offA();
    f.notify();
    expect(told).toEqual(["a", "b"]);
    expect(held.follow.failure?.()).toBe("former failure");
    held.follow.dispose();
    expect(f.calls.dispose).toBe(1);
  });

  it("follows no notice after the wrapper has gone", () => {
    const f = fakeFollow();
    const held = heldFollow(f.follow);
    const unhold = held.hold();
    unhold();
    f.notify();
    const told: string[] = [];
    held.follow.onChange(() => told.push("late"));
    expect(told).toEqual([]);
  });
});

describe("the grid's part loaded again after a failed load", () => {
  // The lazy component as React's lazy keeps it: its loader, asked once.
  type Lazy = { ctor: () => Promise<{ default: string }> };
  const wrap = (ctor: () => Promise<{ default: string }>): Lazy => ({ ctor });

  it("gives a new component after a failure, whose load imports again; a loaded one stays", async () => {
    const answers: Array<() => Promise<string>> = [
      () => Promise.reject(new Error("Failed to fetch dynamically imported module")),
      () => Promise.resolve("grid"),
    ];
    let loads = 0;
    const current = retryingLazy(() => answers[loads++]!(), wrap);
    const first = current();
    expect(current()).toBe(first);
    await expect(first.ctor()).rejects.toThrow("Failed to fetch dynamically imported module");
    const second = current();
    expect(second).not.toBe(first);
    await expect(second.ctor()).resolves.toEqual({ default: "grid" });
    expect(current()).toBe(second);
    expect(loads).toBe(2);
  });
});
