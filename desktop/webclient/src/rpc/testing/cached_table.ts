// A table served by the in-process test server as a data source with the block provider:
// its GetValues calls, its notification sinks and connection cookies, and hooks that hold or
// fail its methods.
import * as C from "../../generated/qz.core";
import * as CD from "../../generated/qz.cached_data";
import * as D from "../../generated/qz.data";
import { IQZDataSource_Proxy } from "../../generated/qz.data.rpc";
import * as P from "../../generated/qz.proxy";
import { DataSourceRpcCached, DataType } from "../data_source_cache";
import { EQZException } from "../exceptions";
import type { ObjectProxy } from "../proxy";
import type { PageObject, ServerObject } from "./fake_server";
import { type Joined, join } from "./harness";

export interface Table {
  source: ServerObject;
  sinks: PageObject[];
  getValues: [bigint, bigint][];
  cells: (row: number, column: number) => unknown;
  // The connection cookies Advise answered, and how often each was unadvised.
  cookies: ServerObject[];
  unadvised: number;
  // The data source's own AsVariant reads (one request per cell).
  asVariant: [bigint, number][];
}

// Hooks a test sets to hold or fail a method of the table (awaited before it answers).
export interface TableHooks {
  types?: number[];
  cells?: (row: number, column: number) => unknown;
  rowCount?: () => unknown;
  getValues?: () => unknown;
  advise?: () => unknown;
}

// A gate a method awaits until the test opens it.
export function gate(): { wait: () => Promise<void>; open: () => void; reached: Promise<void> } {
  let open!: () => void;
  let reach!: () => void;
  const opened = new Promise<void>((r) => (open = r));
  const reached = new Promise<void>((r) => (reach = r));
  return {
    wait: () => {
      reach();
      return opened;
    },
    open,
    reached,
  };
}

export const M = {
  GetColumns: CD.IQZDataSourceRpcCachedInternal_GetColumns_MethodID,
  GetRowCount: CD.IQZDataSourceRpcCachedInternal_GetRowCount_MethodID,
  GetOnStateChange: CD.IQZDataSourceRpcCachedInternal_GetOnStateChange_MethodID,
  GetOnDataChange: CD.IQZDataSourceRpcCachedInternal_GetOnDataChange_MethodID,
  GetValues: CD.IQZDataSourceRpcCachedInternal_GetValues_MethodID,
};

// 250 rows: Integer (null every 7th), String, Boolean, Variant, Float.
export function table(rows = 250, hooks: TableHooks = {}): Table {
  const types = hooks.types ?? [DataType.Integer, DataType.String, DataType.Boolean, DataType.Variant, DataType.Float];
  const standard = (r: number, c: number): unknown => {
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
  const cells = hooks.cells ?? standard;
  const sinks: PageObject[] = [];
  const cookies: ServerObject[] = [];
  const asVariant: [bigint, number][] = [];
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
      [C.IQZNotifyDelegateConnectionPoint_Advise_MethodID]: async (v) => {
        await hooks.advise?.();
        sinks.push(v.sink as PageObject);
        const cookie: ServerObject = {
          interfaces: [C.IQZDelegateConnectionCookie_InterfaceID],
          methods: {
            [C.IQZConnectionCookie_Unadvise_MethodID]: () => {
              ++t.unadvised;
              return {};
            },
          },
        };
        cookies.push(cookie);
        return { Result: cookie };
      },
    },
  });
  const onData = point();
  const onState = point();
  const source: ServerObject = {
    interfaces: [D.IQZDataSource_InterfaceID],
    methods: {
      [M.GetRowCount]: async () => {
        await hooks.rowCount?.();
        return { Result: BigInt(rows) };
      },
      [D.IQZDataSource_AsVariant_MethodID]: (v) => {
        asVariant.push([v.Row as bigint, v.Column as number]);
        return { Result: cells(Number(v.Row), v.Column as number) };
      },
      // The generated proxy's own reads, one request per cell.
      [D.IQZDataSource_AsString_MethodID]: (v) => ({ Result: String(cells(Number(v.Row), v.Column as number)) }),
      [D.IQZDataSource_get_Active_MethodID]: () => ({ Result: true }),
      [M.GetColumns]: () => ({ Result: columns }),
      [M.GetOnDataChange]: () => ({ Result: onData }),
      [M.GetOnStateChange]: () => ({ Result: onState }),
      [M.GetValues]: async (v) => {
        await hooks.getValues?.();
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
          // The provider cuts strings to 5,000 characters.
          AStrings: ofType(DataType.String).map((col) => col.map((x) => String(x).slice(0, 5000))),
          AVariants: ofType(DataType.Variant),
        };
      },
    },
  };
  const t: Table = { source, sinks, getValues, cells, cookies, unadvised: 0, asVariant };
  return t;
}

let j: Joined | undefined;
// The session of the last connect (the tests' afterEach ends it).
export function joined(): Joined | undefined {
  return j;
}
export async function endJoined(): Promise<void> {
  if (j && !j.session.closed) await j.session.disconnect();
  j = undefined;
}

export const ServesBlocks = [{ baseId: D.IQZDataSource_InterfaceID, customIds: [2319] }];

// The table's proxy on a server whose custom-interface table is customs.
export async function connect(t: Table, customs = ServesBlocks): Promise<IQZDataSource_Proxy> {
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

export async function cached(t: Table = table()): Promise<DataSourceRpcCached> {
  const source: ObjectProxy = await connect(t);
  return new DataSourceRpcCached(source);
}

