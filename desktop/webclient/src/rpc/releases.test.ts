// Releases of proxies: after garbage collection (queued, flushed at 1,024 entries or 5 s
// after the first), deferred (200 ms batches), the cleanup of the server's disposed objects
// every 60 s, and the session's end. Timers are faked; the collector is the tests' own.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";

import * as P from "../generated/qz.proxy";
import type { IQZProxyNode_Proxy } from "../generated/qz.proxy.rpc";
import { MessageType } from "./message";
import { ReservedMethod, ServiceOwner } from "./session";
import type { Received, ServerObject } from "./testing/fake_server";
import { type Joined, join, settle } from "./testing/harness";

const N = P.IQZProxyNode_InterfaceID;

function node(): ServerObject {
  return { interfaces: [N], methods: { [P.IQZProxyNode_get_Name_MethodID]: () => ({ Result: "n" }) } };
}

// The main object hands out `count` fresh objects per Arrays call.
function factory(objects: ServerObject[]): ServerObject {
  return {
    interfaces: [P.IQZProxyKinds_InterfaceID],
    methods: {
      [P.IQZProxyKinds_Arrays_MethodID]: (v) => {
        const n = (v.A as number[])[0]!;
        const made = Array.from({ length: n }, node);
        objects.push(...made);
        return { C: [], D: [], Result: made };
      },
    },
  };
}

async function proxies(j: Joined, n: number): Promise<IQZProxyNode_Proxy[]> {
  return (await j.main.Arrays([n], [], [], [0, 0, 0])).Result as IQZProxyNode_Proxy[];
}

// Entries of the ReleaseMultipleObjects requests received (owner, object, count each).
function multiples(received: readonly Received[]): [number, number, number][][] {
  return received
    .filter((r) => r.owner === ServiceOwner.ReleaseMultiple)
    .map((r) => {
      const m = r.message;
      m.staticDataSize = 36;
      let [n, pos] = m.readCount(m.getInt32(32), 12);
      const out: [number, number, number][] = [];
      for (let i = 0; i < n; ++i) {
        const e: number[] = [];
        for (let k = 0; k < 3; ++k) {
          let v: number;
          [v, pos] = m.readInt32(pos);
          e.push(v);
        }
        out.push(e as [number, number, number]);
      }
      return out;
    });
}
const singles = (received: readonly Received[]) => received.filter((r) => r.method === ReservedMethod.Release);

let j: Joined | undefined;
beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(async () => {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
  vi.useRealTimers();
});

describe("collected proxies", () => {
  it("1,500 collected at once: 1,024 released at once, the other 476 after 5 s", async () => {
    const objects: ServerObject[] = [];
    j = await join(factory(objects));
    const ps = await proxies(j, 1500);
    expect(j.host.proxyCount).toBe(1501); // and the main object's
    for (const p of ps) j.collector.collect(p);
    await settle();
    let batches = multiples(j.server.received);
    expect(batches.map((b) => b.length)).toEqual([1024]);
    await vi.advanceTimersByTimeAsync(4999);
    expect(multiples(j.server.received)).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    batches = multiples(j.server.received);
    expect(batches.map((b) => b.length)).toEqual([1024, 476]);
    // Every reference came back, each with its count.
    expect(batches.flat().every(([owner, , count]) => owner === 0 && count === 1)).toBe(true);
    expect(objects.every((o) => j!.server.referenceCount(o, N) === 0)).toBe(true);
    expect(j.host.proxyCount).toBe(1);
  });

  it("a single collected proxy goes with one Release", async () => {
    const objects: ServerObject[] = [];
    j = await join(factory(objects));
    const [p] = await proxies(j, 1);
    await proxies(j, 0);
    j.collector.collect(p!);
    await vi.advanceTimersByTimeAsync(5000);
    await settle();
    expect(singles(j.server.received)).toHaveLength(1);
    expect(multiples(j.server.received)).toHaveLength(0);
    expect(j.server.referenceCount(objects[0]!, N)).toBe(0);
  });

  it("a newer proxy of the same object stays in the host", async () => {
    const shared = node();
    const main: ServerObject = {
      interfaces: [P.IQZProxyKinds_InterfaceID],
      methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [shared] }) },
    };
    j = await join(main);
    const first = (await proxies(j, 1))[0]!;
    first.$dispose(); // explicit release: one Release, the proxy leaves the host
    await settle();
    const second = (await proxies(j, 1))[0]!;
    expect(second).not.toBe(first);
    j.collector.collect(first); // the old one's state is already released: nothing queued
    expect(j.host.collectedQueueLength).toBe(0);
    expect(await second.get_Name()).toBe("n");
    expect(j.host.proxyCount).toBe(2); // the main object's and the second
  });
});

describe("deferred and cleanup releases", () => {
  it("proxies deferred within 200 ms go in one request", async () => {
    const objects: ServerObject[] = [];
    j = await join(factory(objects));
    const ps = await proxies(j, 3);
    for (const p of ps) j.session.deferRelease(p);
    await vi.advanceTimersByTimeAsync(199);
    expect(multiples(j.server.received)).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(multiples(j.server.received).map((b) => b.length)).toEqual([3]);
    await expect(ps[0]!.get_Name()).rejects.toThrow("Client proxy object disconnected");
  });

  it("every 60 s the server's disposed objects with live proxies are released", async () => {
    const objects: ServerObject[] = [];
    j = await join(factory(objects));
    const ps = await proxies(j, 3);
    const disposedId = ps[1]!.$state.objectId;
    objects[1]!.disposed = true;
    await vi.advanceTimersByTimeAsync(60000);
    await settle();
    expect(j.server.received.some((r) => r.owner === ServiceOwner.DisposedObjects)).toBe(true);
    expect(multiples(j.server.received)).toEqual([[[0, disposedId, 1]]]);
    expect(ps[1]!.$disconnected).toBe(true);
    expect(ps[0]!.$disconnected).toBe(false);
    expect(j.server.referenceCount(objects[1]!, N)).toBe(0);
  });

  it("a disposed object handed out again while the sweep's answer is on its way stays with its holder until the next sweep", async () => {
    const kept = node();
    const main: ServerObject = {
      interfaces: [P.IQZProxyKinds_InterfaceID],
      methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [kept] }) },
    };
    j = await join(main);
    const [p] = await proxies(j, 1);
    const id = p!.$state.objectId;
    kept.disposed = true;
    const listing = j.session.requestDisposedObjects.bind(j.session);
    let again: IQZProxyNode_Proxy | undefined;
    j.session.requestDisposedObjects = async () => {
      const listed = await listing();
      // The server listed it; its answer is taken only after the object came once more.
      [again] = await proxies(j!, 1);
      return listed;
    };
    await j.host.cleanupDisposed();
    expect(again).toBe(p);
    expect(await again!.get_Name()).toBe("n");
    expect(multiples(j.server.received)).toEqual([]);
    expect(j.server.referenceCount(kept, N)).toBe(2);
    // The next sweep lists it with nothing handed out meanwhile: both references go back.
    j.session.requestDisposedObjects = listing;
    await j.host.cleanupDisposed();
    expect(p!.$disconnected).toBe(true);
    expect(multiples(j.server.received)).toEqual([[[0, id, 2]]]);
    expect(j.server.referenceCount(kept, N)).toBe(0);
  });

  it("the session's end releases its proxies in one request and disconnects them", async () => {
    const objects: ServerObject[] = [];
    j = await join(factory(objects));
    const ps = await proxies(j, 4);
    await j.session.disconnect();
    const batches = multiples(j.server.received);
    expect(batches.map((b) => b.length)).toEqual([5]); // the main object and the four
    expect(ps.every((p) => p.$state.ownerId === -2)).toBe(true);
    await expect(ps[0]!.get_Name()).rejects.toThrow("Server connection lost");
  });

  it("a Release request of the server is answered also when the object is gone", async () => {
    j = await join(factory([]));
    const page = { get_Name: () => "page", remoteInterfaces: [N] };
    const ref = j.session.getRemoteObjectId(page, N, false);
    expect(j.session.objects.exportedCount).toBe(1);
    const { MessageData } = await import("./message");
    const release = async (count: number) => {
      const m = new MessageData();
      m.staticDataSize = 36;
      m.writeRequestHeader(MessageType.Request, ref.ownerId, ref.objectId, ReservedMethod.Release);
      m.setInt32(32, count);
      m.messageId = 1000 + count;
      j!.server.send(m);
      await settle();
      return j!.server.sentToPage.length;
    };
    const answered = j.pageMain.sent.length;
    await release(1);
    expect(j.session.objects.exportedCount).toBe(0);
    await release(1);
    // Both were answered (bare replies on the request channel).
    expect(j.pageMain.sent.length).toBe(answered + 2);
  });
});
