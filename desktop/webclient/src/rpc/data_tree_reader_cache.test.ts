// The tree reader's value cache: nothing kept before the tree is watched, one GetValues per
// table row for the nodes of that table, arrays apart, the reset on the tree's change
// notifications, a failing node asked alone, and the custom proxy chosen by the server's table.
import { afterEach, describe, expect, it } from "vitest";

import * as C from "../generated/qz.core";
import * as CD from "../generated/qz.cached_data";
import * as D from "../generated/qz.data";
import { IQZDataTreeReader_Proxy, IQZDataTree_Proxy } from "../generated/qz.data.rpc";
import * as P from "../generated/qz.proxy";
import { DataTreeReaderRpcCached_ProxyHelper, IQZDataTreeReaderRpcCached_GUID } from "./data_tree_reader_cache";
import { EQZException } from "./exceptions";
import type { PageObject, ServerObject } from "./testing/fake_server";
import { type Joined, join, settle } from "./testing/harness";

// Three nodes: 0 the root's container, 1 an array of strings, 2 a float member of the root.
// Values "v<node>:<row>" (node 2 null), rows of node n under parent row p from 10 * p + n
// (n + 1 of them), containers existing on even rows.
interface Tree {
  reader: ServerObject;
  tree: ServerObject;
  sinks: PageObject[];
  unadvised: number;
  // The rows of the GetValues calls, and every read the reader made ("v1:3", "r1:0", "e0:2").
  getValues: bigint[];
  reads: string[];
  failingNode: number;
  withMetadata: boolean;
  metadataFails: boolean;
  // A call asking for this value node answers one value short.
  badShapeNode: number;
  noDataChange: boolean;
  nullCookie: boolean;
}

const M = {
  GetMetadata: CD.IQZDataTreeReaderRpcCachedInternal_GetMetadata_MethodID,
  GetValues: CD.IQZDataTreeReaderRpcCachedInternal_GetValues_MethodID,
};

function tree(): Tree {
  const t: Tree = {
    reader: { interfaces: [], methods: {} },
    tree: { interfaces: [], methods: {} },
    sinks: [],
    unadvised: 0,
    getValues: [],
    reads: [],
    failingNode: -1,
    withMetadata: true,
    metadataFails: false,
    badShapeNode: -100,
    noDataChange: false,
    nullCookie: false,
  };
  const value = (node: number, row: number): unknown => {
    t.reads.push(`v${node}:${row}`);
    if (node === t.failingNode)
      throw new EQZException(`Failed to get the node value with identifier ${node}: the node is a container`);
    return node === 2 ? null : `v${node}:${row}`;
  };
  const range = (node: number, parent: number) => {
    t.reads.push(`r${node}:${parent}`);
    return { First: BigInt(10 * parent + node), Count: BigInt(node + 1) };
  };
  const exists = (node: number, row: number) => {
    t.reads.push(`e${node}:${row}`);
    return row % 2 === 0;
  };
  t.reader = {
    interfaces: [D.IQZDataTreeReader_InterfaceID],
    methods: {
      [D.IQZDataTreeReader_AsVariant_MethodID]: (v) => ({ Result: value(v.Node as number, Number(v.Row)) }),
      [D.IQZDataTreeReader_GetRowRange_MethodID]: (v) => range(v.Node as number, Number(v.ParentRow)),
      [D.IQZDataTreeReader_GetContainerExists_MethodID]: (v) => ({
        Result: exists(v.Node as number, Number(v.Row)),
      }),
      [D.IQZDataTreeReader_IsNull_MethodID]: (v) => ({ Result: v.Node === 2 }),
      [M.GetMetadata]: () => {
        if (t.metadataFails) throw new EQZException("Metadata not ready");
        return { Result: t.withMetadata
          ? [
              { DataType: 0, IsArray: false, IsContainer: true, ParentContainerToken: -1 },
              { DataType: 5, IsArray: true, IsContainer: false, ParentContainerToken: 0 },
              { DataType: 3, IsArray: false, IsContainer: false, ParentContainerToken: 0 },
            ]
          : [],
        };
      },
      [M.GetValues]: (v) => {
        const row = Number(v.Row);
        t.getValues.push(v.Row as bigint);
        const ranges = (v.RangeTokens as number[]).map((n) => range(n, row));
        return {
          RangeFirst: ranges.map((r) => r.First),
          RangeCount: ranges.map((r) => r.Count),
          Exists: (v.ExistTokens as number[]).map((n) => exists(n, row)),
          Values: (v.ValueTokens as number[])
            .map((n) => value(n, row))
            .slice(0, (v.ValueTokens as number[]).includes(t.badShapeNode) ? -1 : undefined),
        };
      },
    },
  };
  const point = (): ServerObject => ({
    interfaces: [C.IQZNotifyDelegateConnectionPoint_InterfaceID],
    methods: {
      [C.IQZNotifyDelegateConnectionPoint_Advise_MethodID]: (v) => {
        t.sinks.push(v.sink as PageObject);
        if (t.nullCookie) return { Result: null };
        return {
          Result: {
            interfaces: [C.IQZDelegateConnectionCookie_InterfaceID],
            methods: {
              [C.IQZConnectionCookie_Unadvise_MethodID]: () => {
                ++t.unadvised;
                return {};
              },
            },
          },
        };
      },
    },
  });
  const onData = point();
  const onState = point();
  t.tree = {
    interfaces: [D.IQZDataTree_InterfaceID],
    methods: {
      [D.IQZDataTree_get_OnDataChange_MethodID]: () => ({ Result: t.noDataChange ? null : onData }),
      [D.IQZDataTree_get_OnStateChange_MethodID]: () => ({ Result: onState }),
    },
  };
  return t;
}

let j: Joined | undefined;
afterEach(async () => {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
});

const ServesValues = [{ baseId: D.IQZDataTreeReader_InterfaceID, customIds: [2320] }];

// The reader's and the tree's proxies on a server whose custom-interface table is customs.
async function connect(
  t: Tree,
  customs = ServesValues,
): Promise<{ reader: IQZDataTreeReader_Proxy; tree: IQZDataTree_Proxy }> {
  const main: ServerObject = {
    interfaces: [P.IQZProxyKinds_InterfaceID],
    methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [t.reader, t.tree] }) },
  };
  j = await join(main, (s) => {
    s.customInterfaces.push(...customs);
    s.guids.set(D.IQZDataTreeReader_GUID.toUpperCase(), D.IQZDataTreeReader_InterfaceID);
    s.guids.set(D.IQZDataTree_GUID.toUpperCase(), D.IQZDataTree_InterfaceID);
  });
  const [r, tr] = (await j.main.Arrays([], [], [], [0, 0, 0])).Result;
  const reader = (await r!.$queryInterface(IQZDataTreeReader_Proxy))!;
  const dataTree = (await tr!.$queryInterface(IQZDataTree_Proxy))!;
  // The references the call answered go back: the test holds the ones it asked for.
  r!.$dispose();
  tr!.$dispose();
  return { reader, tree: dataTree };
}

function take(t: Tree): { rows: bigint[]; reads: string } {
  const out = { rows: t.getValues, reads: t.reads.join(" ") };
  t.getValues = [];
  t.reads = [];
  return out;
}

describe("the custom proxy of a data-tree reader", () => {
  it("keeps values per table row only while it watches the reader's tree", async () => {
    const t = tree();
    const { reader, tree: dataTree } = await connect(t);
    expect(reader).toBeInstanceOf(DataTreeReaderRpcCached_ProxyHelper);
    const cached = reader as DataTreeReaderRpcCached_ProxyHelper;
    const self = (await reader.$queryGuid(IQZDataTreeReaderRpcCached_GUID)) as DataTreeReaderRpcCached_ProxyHelper;
    expect(self).toBe(reader);
    self.$dispose();
    // Not watching: every read is the reader's own.
    expect(await reader.AsVariant(0, 1n)).toBe("v0:1");
    expect(await reader.AsVariant(0, 1n)).toBe("v0:1");
    expect(take(t)).toEqual({ rows: [], reads: "v0:1 v0:1" });

    await cached.WatchDataTree(dataTree);
    expect(t.sinks).toHaveLength(2);
    // Nodes 0 and 2 and the range of array 1 share the root's table: once each has been
    // asked for, one call per row brings all of them.
    for (let row = 0n; row < 10n; ++row) {
      expect(await reader.AsVariant(0, row)).toBe(`v0:${row}`);
      expect(await reader.AsVariant(2, row)).toBeNull();
      expect(await reader.GetRowRange(1, row)).toEqual({ First: 10n * row + 1n, Count: 2n });
      expect(await reader.GetContainerExists(0, row)).toBe(row % 2n === 0n);
    }
    const walked = take(t);
    expect(walked.rows).toEqual([0n, 0n, 0n, 0n, 1n, 2n, 3n, 4n, 5n, 6n, 7n, 8n, 9n]);
    expect(walked.reads.startsWith("v0:0 v0:0 v2:0 r1:0 v0:0 v2:0 r1:0 e0:0 v0:0 v2:0 r1:1")).toBe(true);
    expect(walked.reads.endsWith("r1:9 e0:9 v0:9 v2:9")).toBe(true);
    // Array 1's values are rows of its own table.
    expect(await reader.AsVariant(1, 3n)).toBe("v1:3");
    expect(take(t)).toEqual({ rows: [3n], reads: "v1:3" });
    expect(await reader.AsVariant(0, 4n)).toBe("v0:4");
    expect(await reader.AsVariant(1, 3n)).toBe("v1:3");
    expect(take(t).rows).toEqual([]);
    // The tree's data-change and state-change notifications empty the cache.
    for (const sink of [t.sinks[0]!, t.sinks[1]!]) {
      await j!.server.callPage(sink, C.IQZNotifyDelegate_Invoke_Layout, {});
      await settle();
      expect(await reader.AsVariant(0, 4n)).toBe("v0:4");
      expect(take(t)).toEqual({ rows: [4n], reads: "v0:4" });
    }
    // The typed reads are the reader's own.
    expect(await reader.IsNull(2, 4n)).toBe(true);
    expect(take(t).rows).toEqual([]);
    // When a call fails, each node is asked on its own; the one that fails is read plainly
    // (its error is the reader's), and then no longer asked with the others.
    t.failingNode = 2;
    await expect(reader.AsVariant(2, 5n)).rejects.toThrow(
      "Failed to get the node value with identifier 2: the node is a container",
    );
    expect(await reader.AsVariant(0, 6n)).toBe("v0:6");
    expect(take(t)).toEqual({ rows: [5n, 5n, 5n, 6n], reads: "v0:5 v2:5 v0:5 v2:5 v2:5 v0:6" });
    t.failingNode = -1;
    // Watching nothing keeps nothing again; the subscriptions end.
    await cached.WatchDataTree(null);
    expect(t.unadvised).toBe(2);
    expect(await reader.AsVariant(0, 6n)).toBe("v0:6");
    expect(take(t).rows).toEqual([]);
    // The last reference ends the subscriptions too.
    await cached.WatchDataTree(dataTree);
    reader.$dispose();
    await settle();
    expect(t.unadvised).toBe(4);
  });

  it("asks every node on its own without node metadata", async () => {
    const t = tree();
    t.withMetadata = false;
    const { reader, tree: dataTree } = await connect(t);
    await (reader as DataTreeReaderRpcCached_ProxyHelper).WatchDataTree(dataTree);
    for (let row = 0n; row < 3n; ++row) {
      expect(await reader.AsVariant(0, row)).toBe(`v0:${row}`);
      expect(await reader.AsVariant(1, row)).toBe(`v1:${row}`);
    }
    expect(take(t)).toEqual({ rows: [0n, 0n, 1n, 1n, 2n, 2n], reads: "v0:0 v1:0 v0:1 v1:1 v0:2 v1:2" });
    expect(await reader.AsVariant(1, 2n)).toBe("v1:2");
    expect(take(t).rows).toEqual([]);
  });

  it("is not made where the server does not serve the values for the interface", async () => {
    for (const customs of [[], [{ baseId: D.IQZDataTreeReader_InterfaceID, customIds: [2319] }]]) {
      const t = tree();
      const { reader } = await connect(t, customs);
      expect(reader.constructor).toBe(IQZDataTreeReader_Proxy);
      expect(await reader.AsVariant(0, 5n)).toBe("v0:5");
      expect(t.getValues).toEqual([]);
      await j!.session.disconnect();
    }
  });

  it("finds the failing node of a failed call and reads it plainly from then on", async () => {
    const t = tree();
    const { reader, tree: dataTree } = await connect(t);
    await (reader as DataTreeReaderRpcCached_ProxyHelper).WatchDataTree(dataTree);
    expect(await reader.AsVariant(0, 0n)).toBe("v0:0");
    expect(await reader.AsVariant(2, 0n)).toBeNull();
    take(t);
    // Node 2 was in the batch before it failed.
    t.failingNode = 2;
    expect(await reader.AsVariant(0, 1n)).toBe("v0:1");
    expect(take(t)).toEqual({ rows: [1n, 1n, 1n], reads: "v0:1 v2:1 v0:1 v2:1" });
    expect(await reader.AsVariant(0, 2n)).toBe("v0:2");
    await expect(reader.AsVariant(2, 2n)).rejects.toThrow("Failed to get the node value with identifier 2");
    expect(take(t)).toEqual({ rows: [2n], reads: "v0:2 v2:2" });
  });

  it("raises on a reply of another shape and keeps the node out of the batch", async () => {
    const t = tree();
    const { reader, tree: dataTree } = await connect(t);
    await (reader as DataTreeReaderRpcCached_ProxyHelper).WatchDataTree(dataTree);
    expect(await reader.AsVariant(0, 0n)).toBe("v0:0");
    t.badShapeNode = 2;
    await expect(reader.AsVariant(2, 0n)).rejects.toThrow("Cached tree values of another shape than their nodes");
    take(t);
    expect(await reader.AsVariant(0, 1n)).toBe("v0:1");
    expect(take(t)).toEqual({ rows: [1n], reads: "v0:1" });
  });

  it("falls back to the plain reads when the metadata fails, and asks for it again", async () => {
    const t = tree();
    t.metadataFails = true;
    const { reader, tree: dataTree } = await connect(t);
    await (reader as DataTreeReaderRpcCached_ProxyHelper).WatchDataTree(dataTree);
    expect(await reader.AsVariant(0, 0n)).toBe("v0:0");
    expect(take(t)).toEqual({ rows: [], reads: "v0:0" });
    t.metadataFails = false;
    expect(await reader.AsVariant(0, 0n)).toBe("v0:0");
    expect(take(t).rows).toEqual([0n]);
  });

  it("shares one call among the reads of one row at the same time", async () => {
    const t = tree();
    const { reader, tree: dataTree } = await connect(t);
    await (reader as DataTreeReaderRpcCached_ProxyHelper).WatchDataTree(dataTree);
    const [a, b, c, d] = await Promise.all([
      reader.AsVariant(0, 3n),
      reader.AsVariant(0, 3n),
      reader.AsVariant(2, 3n),
      reader.GetContainerExists(0, 3n),
    ]);
    expect([a, b, c, d]).toEqual(["v0:3", "v0:3", null, false]);
    expect(take(t)).toEqual({ rows: [3n], reads: "e0:3 v0:3 v2:3" });
  });

  it("keeps nothing for a tree without a change point or a cookie, and raises nothing", async () => {
    for (const flag of ["noDataChange", "nullCookie"] as const) {
      const t = tree();
      t[flag] = true;
      const { reader, tree: dataTree } = await connect(t);
      const cached = reader as DataTreeReaderRpcCached_ProxyHelper;
      await cached.WatchDataTree(dataTree);
      expect(cached.$cached.watching).toBe(false);
      expect(await reader.AsVariant(0, 0n)).toBe("v0:0");
      expect(take(t).rows).toEqual([]);
      await j!.session.disconnect();
    }
  });

  it("ends the subscriptions of a watch overtaken by another, or by the dispose", async () => {
    const t = tree();
    const { reader, tree: dataTree } = await connect(t);
    const cached = reader as DataTreeReaderRpcCached_ProxyHelper;
    await Promise.all([cached.WatchDataTree(dataTree), cached.WatchDataTree(dataTree)]);
    await settle();
    expect(cached.$cached.watching).toBe(true);
    expect(t.sinks.length - t.unadvised).toBe(2);
    // Disposed while a watch still subscribes: the server keeps no sink of it.
    const watching = cached.WatchDataTree(dataTree);
    reader.$dispose();
    await watching.catch(() => undefined);
    await settle();
    expect(t.sinks.length - t.unadvised).toBe(0);
  });
});
