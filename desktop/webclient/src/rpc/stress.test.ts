// Many proxies at once: calls in flight together, the server calling back into the page
// within them, and proxies released by every path in random order. In the end every
// reference the page took is handed back and nothing waits.
import { afterEach, describe, expect, it, vi } from "vitest";

import * as P from "../generated/qz.proxy";
import type { IQZProxyNode_Proxy } from "../generated/qz.proxy.rpc";
import { PageObject, type ServerObject } from "./testing/fake_server";
import { type Joined, join, settle } from "./testing/harness";

const N = P.IQZProxyNode_InterfaceID;

// A small deterministic generator (the same run every time).
function random(seed: number): () => number {
  let x = seed >>> 0;
  return () => {
    x = (Math.imul(x, 1664525) + 1013904223) >>> 0;
    return x / 2 ** 32;
  };
}

let j: Joined | undefined;
afterEach(async () => {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
  vi.useRealTimers();
});

describe("stress", () => {
  it("releases every reference after random use of many proxies", async () => {
    vi.useFakeTimers();
    const objects: ServerObject[] = [];
    const make = (name: string): ServerObject => {
      const o: ServerObject = { interfaces: [N], methods: { [P.IQZProxyNode_get_Name_MethodID]: () => ({ Result: name }) } };
      objects.push(o);
      return o;
    };
    const main: ServerObject = {
      interfaces: [P.IQZProxyKinds_InterfaceID],
      methods: {
        [P.IQZProxyKinds_Arrays_MethodID]: (v) => {
          const names = v.B as string[];
          const made = names.map(make);
          return { C: [], D: [], Result: [...made, ...made] };
        },
        [P.IQZProxyKinds_Interfaces_MethodID]: async (v, call) => {
          // Nested: the page's object is asked before the answer goes out.
          const a = v.A as PageObject;
          const name = (await call.server.callPage(a, P.IQZProxyNode_get_Name_Layout, {})).Result as string;
          return { B: null, C: make(`${name}!`), Result: null };
        },
      },
    };
    j = await join(main);
    const rnd = random(42);
    const live: IQZProxyNode_Proxy[] = [];
    for (let round = 0; round < 40; ++round) {
      const names = Array.from({ length: 1 + Math.floor(rnd() * 30) }, (_, i) => `r${round}.${i}`);
      const batch = (await j.main.Arrays([], names, [], [0, 0, 0])).Result as IQZProxyNode_Proxy[];
      live.push(...batch.slice(0, names.length));
      // Calls in flight together, some with a nested call into the page.
      const calls: Promise<unknown>[] = [];
      for (let k = 0; k < 10; ++k) {
        const p = live[Math.floor(rnd() * live.length)]!;
        if (!p.$disconnected) calls.push(p.get_Name());
        calls.push(
          j.main.Interfaces({ get_Name: () => `page ${round}.${k}` }, null).then((r) => {
            live.push(r.C!);
          }),
        );
      }
      await Promise.all(calls);
      // Release some by each path.
      for (let k = 0; k < live.length; ++k) {
        const p = live[k]!;
        if (p.$disconnected) continue;
        const r = rnd();
        if (r < 0.15) p.$dispose();
        else if (r < 0.3) j.session.deferRelease(p);
        else if (r < 0.45) j.collector.collect(p);
      }
      await vi.advanceTimersByTimeAsync(rnd() < 0.5 ? 250 : 5000);
      await settle();
    }
    for (const p of live) if (!p.$disconnected && rnd() < 0.5) j.collector.collect(p);
    await vi.advanceTimersByTimeAsync(5000);
    await settle();
    await j.session.disconnect();
    await settle();
    expect(objects.length).toBeGreaterThan(400);
    expect(objects.filter((o) => j!.server.referenceCount(o, N) !== 0)).toEqual([]);
  });
});
