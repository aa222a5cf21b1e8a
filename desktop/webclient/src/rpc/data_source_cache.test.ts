// The data source's block cache: blocks of rows fetched with one GetValues each, the column
// types read in one batched request, values by type with nulls, the typed readers, and the
// reset on the server's change notifications.
import { afterEach, describe, expect, it } from "vitest";

import * as C from "../generated/qz.core";
import * as CD from "../generated/qz.cached_data";
import * as D from "../generated/qz.data";
import { IQZDataSourceRpcCachedInternal_Proxy } from "../generated/qz.cached_data.rpc";
import { IQZDataSource_Proxy } from "../generated/qz.data.rpc";
import * as P from "../generated/qz.proxy";
import { DataSourceRpcCached, DataSourceRpcCached_ProxyHelper, DataType } from "./data_source_cache";
import { EQZException } from "./exceptions";
import type { ObjectProxy } from "./proxy";
import { PageObject, type ServerObject } from "./testing/fake_server";
import { type Joined, join, settle } from "./testing/harness";

interface Table {
  source: ServerObject;
  sinks: PageObject[];
  getValues: [bigint, bigint][];
  cells: (row: number, column: number) => unknown;
}

const M = {
  GetColumns: CD.IQZDataSourceRpcCachedInternal_GetColumns_MethodID,
  GetRowCount: CD.IQZDataSourceRpcCachedInternal_GetRowCount_MethodID,
  GetOnStateChange: CD.IQZDataSourceRpcCachedInternal_GetOnStateChange_MethodID,
  GetOnDataChange: CD.IQZDataSourceRpcCachedInternal_GetOnDataChange_MethodID,
  GetValues: CD.IQZDataSourceRpcCachedInternal_GetValues_MethodID,
};

// 250 rows: Integer (null every 7th), String, Boolean, Variant, Float.
function table(rows = 250): Table {
  const types = [DataType.Integer, DataType.String, DataType.Boolean, DataType.Variant, DataType.Float];
  const cells = (r: number, c: number): unknown => {
    switch (types[c]) {
      case DataType.Integer:
        return r % 7 === 0 ? null : BigInt(r * 10);
      case DataType.String:
        return `row ${r}`;
      case DataType.Boolean:
        return r % 2 === 0;
      case DataType.Variant:
        return r % 3 === 0 ? "12.5" : r;
      default:
        return r + 0.5;
    }
  };
  const sinks: PageObject[] = [];
  const getValues: [bigint, bigint][] = [];
  const column = (t: number): ServerObject => ({
    interfaces: [D.IQZColumnInfo_InterfaceID],
    methods: { [D.IQZColumnInfo_get_DataType_MethodID]: () => ({ Result: t }) },
  });
  const columns: ServerObject = {
    interfaces: [D.IQZColumns_InterfaceID],
    methods: {
      [C.IQZList_get_Count_MethodID]: () => ({ Result: types.length }),
      [D.IQZColumns_getItem_MethodID]: (v) => ({ Result: column(types[v.Index as number]!) }),
    },
  };
  const point = (): ServerObject => ({
    interfaces: [C.IQZNotifyDelegateConnectionPoint_InterfaceID],
    methods: {
      [C.IQZNotifyDelegateConnectionPoint_Advise_MethodID]: (v) => {
        sinks.push(v.sink as PageObject);
        return { Result: null };
      },
    },
  });
  const onData = point();
  const onState = point();
  const source: ServerObject = {
    interfaces: [D.IQZDataSource_InterfaceID],
    methods: {
      [M.GetRowCount]: () => ({ Result: BigInt(rows) }),
      // The generated proxy's own reads, one request per cell.
      [D.IQZDataSource_AsString_MethodID]: (v) => ({ Result: String(cells(Number(v.Row), v.Column as number)) }),
      [D.IQZDataSource_get_Active_MethodID]: () => ({ Result: true }),
      [M.GetColumns]: () => ({ Result: columns }),
      [M.GetOnDataChange]: () => ({ Result: onData }),
      [M.GetOnStateChange]: () => ({ Result: onState }),
      [M.GetValues]: (v) => {
        const first = Number(v.ARowIndex);
        const n = Number(v.ARowCount);
        getValues.push([v.ARowIndex as bigint, v.ARowCount as bigint]);
        if (first + n > rows)
          throw new EQZException(
            "Sum of values of ARowIndex and ARowCount parameters must not exceed the total row count in the data set",
          );
        const range = Array.from({ length: n }, (_, i) => first + i);
        const ofType = (t: number) => types.flatMap((x, c) => (x === t ? [range.map((r) => cells(r, c))] : []));
        return {
          ANulls: types.map((t, c) => range.map((r) => t !== DataType.Variant && cells(r, c) === null)),
          ABooleans: ofType(DataType.Boolean),
          ADateTimes: ofType(DataType.DateTime),
          AFloats: ofType(DataType.Float),
          AIntegers: ofType(DataType.Integer).map((col) => col.map((x) => x ?? 0n)),
          AStrings: ofType(DataType.String),
          AVariants: ofType(DataType.Variant),
        };
      },
    },
  };
  return { source, sinks, getValues, cells };
}

let j: Joined | undefined;
afterEach(async () => {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
});

const ServesBlocks = [{ baseId: D.IQZDataSource_InterfaceID, customIds: [2319] }];

// The table's proxy on a server whose custom-interface table is customs.
async function connect(t: Table, customs = ServesBlocks): Promise<IQZDataSource_Proxy> {
  const main: ServerObject = {
    interfaces: [P.IQZProxyKinds_InterfaceID],
    methods: { [P.IQZProxyKinds_Arrays_MethodID]: () => ({ C: [], D: [], Result: [t.source] }) },
  };
  j = await join(main, (s) => {
    s.customInterfaces.push(...customs);
  });
  const node = (await j.main.Arrays([], [], [], [0, 0, 0])).Result[0]!;
  return (await node.$queryInterface(IQZDataSource_Proxy))!;
}

async function cached(t: Table): Promise<DataSourceRpcCached> {
  const source: ObjectProxy = await connect(t);
  return new DataSourceRpcCached(source);
}

describe("data source block cache", () => {
  it("reads 250 rows row by row with three GetValues calls", async () => {
    const t = table();
    const c = await cached(t);
    expect(DataSourceRpcCached.supported(c.source)).toBe(true);
    expect(DataSourceRpcCached.supported(j!.main)).toBe(false);
    expect(await c.rowCount()).toBe(250);
    expect(await c.columnTypes()).toEqual([4, 5, 1, 6, 3]);
    for (let r = 0; r < 250; ++r) {
      expect(await c.asString(r, 1)).toBe(`row ${r}`);
      expect(await c.isNull(r, 0)).toBe(r % 7 === 0);
    }
    expect(t.getValues).toEqual([
      [0n, 100n],
      [100n, 100n],
      [200n, 50n],
    ]);
    // The column types came in one batched request.
    expect(j!.server.received.filter((x) => x.owner === -4)).toHaveLength(1);
  });

  it("converts values by the typed readers", async () => {
    const c = await cached(table());
    expect(await c.getValueAsInteger(7, 0)).toEqual({ exists: false, value: 0n });
    expect(await c.asInteger(8, 0)).toBe(80n);
    expect(await c.asFloat(7, 0)).toBeNaN();
    expect(await c.asString(7, 0)).toBe("");
    expect(await c.asBoolean(4, 2)).toBe(true);
    expect(await c.asBoolean(5, 2)).toBe(false);
    expect(await c.asFloat(9, 4)).toBe(9.5);
    // A variant cell keeps its value; text that reads as a number converts.
    expect(await c.asVariant(3, 3)).toBe("12.5");
    expect(await c.asFloat(3, 3)).toBe(12.5);
    expect(await c.asInteger(4, 3)).toBe(4n);
    expect(await c.asInteger(3, 1)).toBe(0n); // "row 3" is no number
    await expect(c.asString(250, 1)).rejects.toThrow(EQZException);
  });

  it("is emptied by a data-change notification: the next read fetches the block again", async () => {
    const t = table();
    const c = await cached(t);
    await c.asString(0, 1);
    await c.asString(1, 1);
    expect(t.getValues).toHaveLength(1);
    expect(t.sinks).toHaveLength(2); // data change and state change, subscribed once
    await j!.server.callPage(t.sinks[0]!, C.IQZNotifyDelegate_Invoke_Layout, {});
    await settle();
    await c.asString(1, 1);
    expect(t.getValues).toHaveLength(2);
    expect(t.sinks).toHaveLength(2);
  });

  it("takes another block size, which resets it", async () => {
    const t = table();
    const c = await cached(t);
    c.blockSize = 40;
    await c.asString(245, 1);
    expect(t.getValues).toEqual([[240n, 10n]]);
    expect(() => (c.blockSize = 0)).toThrow("Block size 0 must be at least 1");
  });

  it("passes the server's argument errors on", async () => {
    const t = table();
    const c = await cached(t);
    await c.rowCount();
    const e = await new IQZDataSourceRpcCachedInternal_Proxy(c.source.$state)
      .GetValues(240n, 20n)
      .catch((x: unknown) => x);
    expect((e as Error).message).toBe(
      "Sum of values of ARowIndex and ARowCount parameters must not exceed the total row count in the data set",
    );
  });
});

describe("the custom proxy of a data source", () => {
  it("is made where the server serves the blocks for the interface, and reads cells from them", async () => {
    const t = table();
    const source = await connect(t);
    expect(source).toBeInstanceOf(DataSourceRpcCached_ProxyHelper);
    expect(await source.get_RowCount()).toBe(250n);
    for (let r = 0n; r < 250n; ++r) {
      expect(await source.AsString(r, 1)).toBe(`row ${r}`);
      expect(await source.IsNull(r, 0)).toBe(r % 7n === 0n);
    }
    expect(t.getValues).toEqual([
      [0n, 100n],
      [100n, 100n],
      [200n, 50n],
    ]);
    expect(await source.GetValueAsInteger(8n, 0)).toEqual({ Value: 80n, Result: true });
    expect(await source.GetValueAsInteger(7n, 0)).toEqual({ Value: 0n, Result: false });
    // Everything else goes to the server as the generated proxy sends it.
    expect(await source.get_Active()).toBe(true);
    // The custom class is the proxy's own: it is never asked of the server.
    expect(await source.$queryInterface(DataSourceRpcCached_ProxyHelper)).toBe(source);
    expect(t.getValues).toHaveLength(3);
  });

  it("is not made where the server does not serve the blocks for the interface", async () => {
    for (const customs of [
      [],
      [{ baseId: D.IQZDataSource_InterfaceID, customIds: [2320] }],
      [{ baseId: D.IQZReferencedDataSource_InterfaceID, customIds: [2319] }],
    ]) {
      const t = table();
      const source = await connect(t, customs);
      expect(source.constructor).toBe(IQZDataSource_Proxy);
      expect(await source.AsString(5n, 1)).toBe("row 5");
      expect(t.getValues).toEqual([]);
      expect(await source.$queryInterface(DataSourceRpcCached_ProxyHelper)).toBeNull();
      await j!.session.disconnect();
    }
  });
});
