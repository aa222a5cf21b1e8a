// The data source's block cache: blocks of rows fetched with one GetValues each, the column
// types read in one batched request, values by type with nulls, the typed readers, and the
// reset on the server's change notifications.
import { afterEach, describe, expect, it } from "vitest";

import * as C from "../generated/qz.core";
import * as D from "../generated/qz.data";
import { IQZDataSourceRpcCachedInternal_Proxy } from "../generated/qz.cached_data.rpc";
import { IQZDataSource_Proxy } from "../generated/qz.data.rpc";
import {
  DataSourceRpcCached,
  DataSourceRpcCached_ProxyHelper,
  DataType,
  IQZDataSourceRpcCached_GUID,
  oleDateText,
  parseOleDate,
} from "./data_source_cache";
import { EQZException } from "./exceptions";
import { cached, connect, endJoined, gate, joined, table } from "./testing/cached_table";
import { settle } from "./testing/harness";
import { TypedVariant, VarType } from "./variant";

afterEach(endJoined);

describe("data source block cache", () => {
  it("reads 250 rows row by row with three GetValues calls", async () => {
    const t = table();
    const c = await cached(t);
    expect(DataSourceRpcCached.supported(c.source)).toBe(true);
    expect(DataSourceRpcCached.supported(joined()!.main)).toBe(false);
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
    expect(joined()!.server.received.filter((x) => x.owner === -4)).toHaveLength(1);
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
    await joined()!.server.callPage(t.sinks[0]!, C.IQZNotifyDelegate_Invoke_Layout, {});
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
    expect(() => (c.blockSize = 0)).toThrow('Value 0 of "BlockSize" parameter must be more than or equal to 1');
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
  it("two caches of one data source read at once: the columns and connection points one hands back stay the other's", async () => {
    // The same server objects come to both (one proxy on the page), the first done with them
    // (and handing them back) while the second still uses them: the second starts some
    // message rounds after the first.
    for (let lag = 0; lag <= 40; lag += 2) {
      const t = table();
      const first = await cached(t);
      const second = new DataSourceRpcCached(first.source);
      const reads = [first.columnTypes()];
      await settle(lag);
      reads.push(second.columnTypes());
      expect(await Promise.all(reads), `lag ${lag}`).toEqual([
        [4, 5, 1, 6, 3],
        [4, 5, 1, 6, 3],
      ]);
      expect(t.cookies, `lag ${lag}`).toHaveLength(4);
      await endJoined();
    }
  });
});

describe("the block cache's subscriptions, resets and failures", () => {
  it("keeps the connection cookies of its subscriptions, and unadvises them when disposed", async () => {
    const t = table();
    const c = await cached(t);
    await c.asString(0, 1);
    expect(t.cookies).toHaveLength(2);
    // The page still holds the cookies: their release would end the subscriptions.
    for (const cookie of t.cookies) expect(joined()!.server.referenceCount(cookie, C.IQZDelegateConnectionCookie_InterfaceID)).toBe(1);
    expect(t.unadvised).toBe(0);
    await c.dispose();
    await settle();
    expect(t.unadvised).toBe(2);
    for (const cookie of t.cookies) expect(joined()!.server.referenceCount(cookie, C.IQZDelegateConnectionCookie_InterfaceID)).toBe(0);
    await expect(c.asString(0, 1)).rejects.toThrow("Client proxy object disconnected");
  });

  it("unadvises its subscriptions once when disposed twice (by the grid and by its wrapper)", async () => {
    const t = table();
    const c = await cached(t);
    await c.asString(0, 1);
    await Promise.all([c.dispose(), c.dispose()]);
    await c.dispose();
    await settle();
    expect(t.unadvised).toBe(2);
    for (const cookie of t.cookies) expect(joined()!.server.referenceCount(cookie, C.IQZDelegateConnectionCookie_InterfaceID)).toBe(0);
  });

  it("starts again when reset while the row count is fetched", async () => {
    const g = gate();
    let held = true;
    const t = table(250, { rowCount: () => (held ? ((held = false), g.wait()) : undefined) });
    const c = await cached(t);
    const read = c.asString(5, 1);
    await g.reached;
    c.reset();
    g.open();
    expect(await read).toBe("row 5");
    expect(await c.rowCount()).toBe(250);
  });

  it("reads a block again when reset while it is fetched", async () => {
    const g = gate();
    let held = true;
    const t = table(250, { getValues: () => (held ? ((held = false), g.wait()) : undefined) });
    const c = await cached(t);
    await c.rowCount();
    const read = c.asString(5, 1);
    await g.reached;
    c.reset();
    g.open();
    expect(await read).toBe("row 5");
    expect(await c.asInteger(8, 0)).toBe(80n);
    expect(t.getValues).toEqual([
      [0n, 100n],
      [0n, 100n],
    ]);
  });

  it("tries again after a failed fetch of the state, of a block and of a subscription", async () => {
    for (const hook of ["rowCount", "getValues", "advise"] as const) {
      let fail = true;
      const t = table(250, {
        [hook]: () => {
          if (fail) {
            fail = false;
            throw new EQZException("Transient failure");
          }
        },
      });
      const c = await cached(t);
      await expect(c.asString(5, 1)).rejects.toThrow("Transient failure");
      expect(await c.asString(5, 1)).toBe("row 5");
      // Subscribed once, also when the first Advise failed.
      expect(t.sinks).toHaveLength(2);
      expect(t.unadvised).toBe(0);
      await joined()!.session.disconnect();
    }
  });

  it("ends the first subscription when the second Advise fails, and subscribes both again", async () => {
    let calls = 0;
    const t = table(250, {
      advise: () => {
        if (++calls === 2) throw new EQZException("Transient failure");
      },
    });
    const c = await cached(t);
    await expect(c.rowCount()).rejects.toThrow("Transient failure");
    expect(t.unadvised).toBe(1);
    expect(await c.rowCount()).toBe(250);
    expect(t.cookies).toHaveLength(3);
    expect(joined()!.server.referenceCount(t.cookies[0]!, C.IQZDelegateConnectionCookie_InterfaceID)).toBe(0);
  });

  it("raises the data layer's range errors for a row or column outside the table", async () => {
    const c = await cached();
    for (const [row, column, message] of [
      [250, 1, "Row number 250 is out of [0; 249] range"],
      [-1, 1, "Row number -1 is out of [0; 249] range"],
      [0, 5, "Column number 5 is out of [0; 4] range"],
      [0, -1, "Column number -1 is out of [0; 4] range"],
    ] as const) {
      await expect(c.asVariant(row, column)).rejects.toThrow(message);
      await expect(c.isNull(row, column)).rejects.toThrow(EQZException);
    }
  });
});

describe("the block cache's values", () => {
  it("answers a cell cut at 5,000 characters whole for copying, reading it from the table", async () => {
    const long = "x".repeat(6000);
    const t = table(3, {
      types: [DataType.String],
      cells: (r) => (r === 1 ? long : r === 2 ? "y".repeat(5000) : "short"),
    });
    const c = await cached(t);
    expect((await c.asString(1, 0)).length).toBe(5000);
    expect(await c.fullString(1, 0)).toBe(long);
    expect(await c.fullValue(1, 0)).toBe(long);
    expect(t.asVariant).toEqual([
      [1n, 0],
      [1n, 0],
    ]);
    // A shorter text was never cut; one of exactly 5,000 may have been.
    expect(await c.fullString(0, 0)).toBe("short");
    expect(await c.fullString(2, 0)).toBe("y".repeat(5000));
    expect(t.asVariant).toHaveLength(3);
  });

  it("keeps the date type of DateTime cells, writes them as text and reads date text", async () => {
    const t = table(4, {
      types: [DataType.DateTime, DataType.String, DataType.Variant],
      cells: (r, c) =>
        c === 0
          ? [45002.5, 45002, 0.75, null][r]
          : c === 1
            ? ["2023.03.17 12:00:00", "2023-03-17", "no date", "2023.02.30"][r]
            : new TypedVariant(VarType.Date, 45002.25),
    });
    const c = await cached(t);
    const v = await c.asVariant(0, 0);
    expect(v).toBeInstanceOf(TypedVariant);
    expect(v).toEqual(new TypedVariant(VarType.Date, 45002.5));
    expect(await c.asDateTime(0, 0)).toBe(45002.5);
    expect(await c.asFloat(0, 0)).toBe(45002.5);
    expect(await c.asString(0, 0)).toBe("2023.03.17 12:00:00");
    expect(await c.asString(1, 0)).toBe("2023.03.17");
    expect(await c.asString(2, 0)).toBe("18:00:00");
    expect(await c.getValueAsDateTime(3, 0)).toEqual({ exists: false, value: Number.NaN });
    expect(await c.asDateTime(0, 1)).toBe(45002.5);
    expect(await c.asDateTime(1, 1)).toBe(45002);
    expect(await c.getValueAsDateTime(2, 1)).toEqual({ exists: true, value: Number.NaN });
    expect(await c.asDateTime(3, 1)).toBeNaN();
    // A date inside a variant column keeps its type too.
    expect(await c.asString(0, 2)).toBe("2023.03.17 06:00:00");
    expect(await c.asDateTime(0, 2)).toBe(45002.25);
  });

  it("round-trips date text", () => {
    for (const ole of [45002.5, 45002, 0.75, 1, -1.25, 2958465.5])
      expect(parseOleDate(oleDateText(ole))).toBeCloseTo(ole, 8);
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
    // The custom class is the proxy's own: it is never asked of the server, nor is its
    // custom external interface or its own.
    expect(await source.$queryInterface(DataSourceRpcCached_ProxyHelper)).toBe(source);
    const asked = joined()!.server.received.filter((x) => x.method === 0).length;
    expect(await source.$queryGuid(IQZDataSourceRpcCached_GUID)).toBe(source);
    expect(await source.$queryGuid(D.IQZDataSource_GUID)).toBe(source);
    expect(joined()!.server.received.filter((x) => x.method === 0)).toHaveLength(asked);
    expect(await (source as DataSourceRpcCached_ProxyHelper).FullString(5n, 1)).toBe("row 5");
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
      await joined()!.session.disconnect();
    }
  });
});
