// The page's batched reads and block cache against the C++ server (remote/testing/
// ws_test_server.cc): the server's walk of every selector kind over the list of
// tools/idlgen/testdata/batch.idl, its aborting errors, and the data-source block cache read
// through the server's real cached provider. Skipped without TAVRELO_WS_TEST_SERVER, as
// server.test.ts is.
import { afterAll, beforeAll, describe, expect, it, vi } from "vitest";

import "../../src/generated/qz.all.rpc";
import "../../src/generated/qz.batch.rpc";
import * as B from "../../src/generated/qz.batch";
import { IQZBatchList_Proxy } from "../../src/generated/qz.batch.rpc";
import {
  IQZDataSourceRpcCachedInternal_GetValues_MethodID,
  IQZDataTreeReaderRpcCachedInternal_GetValues_MethodID,
} from "../../src/generated/qz.cached_data";
import { IQZDataSourceRpcCachedInternal_Proxy } from "../../src/generated/qz.cached_data.rpc";
import { IQZProxyKinds_Proxy as Kinds } from "../../src/generated/qz.proxy.rpc";
import { IQZDataSource_Proxy, IQZDataTreeReader_Proxy, IQZDataTree_Proxy } from "../../src/generated/qz.data.rpc";
import { TableBrowserSource, openTableView } from "../../src/app/table_browser";
import { DataSourceRpcCached, DataSourceRpcCached_ProxyHelper } from "../../src/rpc/data_source_cache";
import { DataTreeReaderRpcCached_ProxyHelper } from "../../src/rpc/data_tree_reader_cache";
import type { MessageData } from "../../src/rpc/message";
import {
  type ItemValues,
  selectCustomItemRangePropertyDesc,
  selectCustomItemsPropertyDesc,
  selectIntfCastPropertyDesc,
  selectInterfacePropertyDesc,
  selectPropertyDescs,
} from "../../src/rpc/property_values";
import { type Session, SessionHost } from "../../src/rpc/session";
import { MessageTransportAsync, webSocketChannel, type WebSocketLike } from "../../src/rpc/transport";
import { NotificationSocketPath, ServerVariable, type ServerProcess, SocketPath, connectSocket, startServer } from "./page_link";

const serverPath = process.env[ServerVariable];

describe.skipIf(!serverPath)("batched reads and the block cache against the C++ test server", { timeout: 60000 }, () => {
  let server: ServerProcess;
  let session: Session;
  // The method ids of the requests the page sent, in order.
  const sent: number[] = [];

  beforeAll(async () => {
    server = await startServer(serverPath!);
    const socket = await connectSocket(server.port, SocketPath, { key: server.secret });
    const note = await connectSocket(server.port, NotificationSocketPath, { key: server.secret });
    const transport = new MessageTransportAsync(
      webSocketChannel(socket as unknown as WebSocketLike),
      webSocketChannel(note as unknown as WebSocketLike),
    );
    ({ session } = await new SessionHost().createMainObjectProxy(transport, Kinds));
    const dispatch = session.dispatchMessage.bind(session);
    session.dispatchMessage = (m: MessageData, raise?: boolean) => {
      sent.push(m.methodId);
      return dispatch(m, raise);
    };
  }, 60000);
  afterAll(async () => {
    if (session && !session.closed) await session.disconnect();
    if (server) {
      server.child.stdin?.end();
      expect(await server.exited).toBe(0);
    }
  }, 60000);

  const name = selectPropertyDescs(B.IQZBatchItem_get_Name_MethodID);
  const note = selectIntfCastPropertyDesc(B.IQZBatchNote_InterfaceID, selectPropertyDescs(B.IQZBatchNote_get_Note_MethodID), true);

  it("walks lists, ranges, interface getters and casts in one request", async () => {
    const list = await session.getMainObject(IQZBatchList_Proxy);
    const before = sent.length;
    const values = await session.getPropertyValues(list, [
      // -2: every item's name and, through IQZBatchNote where it has one, its note
      selectCustomItemsPropertyDesc(B.IQZBatchList_get_Count_MethodID, B.IQZBatchList_get_Items_MethodID, [
        ...name,
        note,
      ]),
      // -3: the range [5, 20) over 12 items, simple values of a 64-bit indexed getter
      selectCustomItemRangePropertyDesc(B.IQZBatchList_get_BigCount_MethodID, B.IQZBatchList_get_Names_MethodID, 5, 20),
      // -4: the first item's name and its (null) child's
      selectInterfacePropertyDesc(B.IQZBatchList_get_First_MethodID, [
        ...name,
        selectInterfacePropertyDesc(B.IQZBatchItem_get_Child_MethodID, name),
      ]),
      // -5: the list has no note
      selectIntfCastPropertyDesc(B.IQZBatchNote_InterfaceID, selectPropertyDescs(B.IQZBatchNote_get_Note_MethodID), true),
    ]);
    expect(sent.length).toBe(before + 1);
    const all = values![0] as ItemValues;
    expect(all.totalCount).toBe(12);
    expect(all.items.map((i) => (i as unknown[])[0])).toEqual(Array.from({ length: 12 }, (_, i) => `item ${i}`));
    expect(all.items.map((i) => (i as unknown[])[1])).toEqual(
      Array.from({ length: 12 }, (_, i) => (i === 4 ? ["a note"] : null)),
    );
    const range = values![1] as ItemValues;
    expect([range.totalCount, range.rangeStartIndex, range.items]).toEqual([
      12,
      5,
      ["name5", "name6", "name7", "name8", "name9", "name10", "name11"],
    ]);
    expect(values![2]).toEqual(["item 0", null]);
    expect(values![3]).toBeNull();
    list.$dispose();
  });

  it("aborts the whole request on a range error, a failing getter or a refused cast", async () => {
    const list = await session.getMainObject(IQZBatchList_Proxy);
    await expect(
      session.getPropertyValues(list, [
        selectCustomItemRangePropertyDesc(B.IQZBatchList_get_Count_MethodID, B.IQZBatchList_get_Items_MethodID, 10, 3, name),
      ]),
    ).rejects.toThrow("The left bound of range [10; 3] has been set higher than the right one");
    await expect(
      session.getPropertyValues(list, [
        ...selectPropertyDescs(B.IQZBatchList_get_Count_MethodID),
        selectCustomItemsPropertyDesc(
          B.IQZBatchList_get_Count_MethodID,
          B.IQZBatchList_get_Items_MethodID,
          selectPropertyDescs(B.IQZBatchItem_get_Broken_MethodID),
        ),
      ]),
    ).rejects.toThrow("Broken item item 0");
    await expect(
      session.getPropertyValues(list, selectPropertyDescs(B.IQZBatchNote_get_Note_MethodID), B.IQZBatchNote_InterfaceID),
    ).rejects.toThrow(`Interface with ${B.IQZBatchNote_GUID} identifier not supported by the object`);
    // The session goes on.
    expect(await list.get_Count()).toBe(12);
    list.$dispose();
  });

  it("reads a table of 250 rows row by row through the server's provider with three GetValues", async () => {
    const source = await session.getMainObject(IQZDataSource_Proxy);
    expect(source).toBeInstanceOf(DataSourceRpcCached_ProxyHelper);
    const count = () => sent.filter((id) => id === IQZDataSourceRpcCachedInternal_GetValues_MethodID).length;
    const before = count();
    expect(await source.get_RowCount()).toBe(250n);
    for (let r = 0n; r < 250n; ++r) {
      expect(await source.AsString(r, 0)).toBe(`row ${r}`);
      expect(await source.IsNull(r, 1)).toBe(r % 7n === 0n);
    }
    expect(count() - before).toBe(3);
    expect(await source.GetValueAsInteger(8n, 1)).toEqual({ Value: 80n, Result: true });
    expect(await source.AsFloat(9n, 2)).toBe(9.5);
    expect(count() - before).toBe(3);
    // The provider's argument errors.
    const internal = new IQZDataSourceRpcCachedInternal_Proxy(source.$state);
    await expect(internal.GetValues(240n, 20n)).rejects.toThrow(
      "Sum of values of ARowIndex and ARowCount parameters must not exceed the total row count in the data set",
    );
    const v = await internal.GetValues(240n, 10n);
    expect(v.AStrings[0]).toEqual(Array.from({ length: 10 }, (_, i) => `row ${240 + i}`));
    source.$dispose();
  });

  // Views of the server's table closed while their reads are on their way (one at once, while
  // its columns come; one while its first block comes): those reads fail with the disposed
  // cache's error, which no closed view reports; the view left open reads its rows.
  it("shows the table in views closed while their reads come, with only an open view's errors reported", async () => {
    const source = await session.getMainObject(IQZDataSource_Proxy);
    const errors: unknown[] = [];
    const grids: TableBrowserSource[] = [];
    const view = () =>
      openTableView(
        { cache: new DataSourceRpcCached(source), columnNames: ["Name"] },
        (grid) => {
          grids.push(grid);
          return { reload: () => undefined, destroy: () => undefined };
        },
        (e) => errors.push(e),
      );
    const ask = (grid: TableBrowserSource, startRow: number, endRow: number) =>
      new Promise<string>((resolve) =>
        grid.getRows({ startRow, endRow, successCallback: () => resolve("read"), failCallback: () => resolve("failed") } as never),
      );
    view()();
    const second = view();
    await vi.waitFor(() => expect(grids).toHaveLength(1));
    const block = ask(grids[0]!, 0, 100);
    second();
    expect(await block).toBe("failed");
    const last = view();
    await vi.waitFor(() => expect(grids).toHaveLength(2));
    expect(await ask(grids[1]!, 200, 300)).toBe("read");
    const { rows, rowCount } = await grids[1]!.rows(200, 100);
    expect([rows.length, rowCount, rows[0]![grids[1]!.columns[0]!.field]]).toEqual([50, 250, "row 200"]);
    expect(errors).toEqual([]);
    last();
    source.$dispose();
  });

  it("reads a tree through the server's reader provider with one GetValues per table row", async () => {
    const reader = await session.getMainObject(IQZDataTreeReader_Proxy);
    expect(reader).toBeInstanceOf(DataTreeReaderRpcCached_ProxyHelper);
    const cached = reader as DataTreeReaderRpcCached_ProxyHelper;
    const tree = await session.getMainObject(IQZDataTree_Proxy);
    const count = () => sent.filter((id) => id === IQZDataTreeReaderRpcCachedInternal_GetValues_MethodID).length;
    await cached.WatchDataTree(tree);
    expect(cached.$cached.watching).toBe(true);
    const before = count();
    // Nodes 0 and 2 and the range of array 1 share the root's table.
    for (let row = 0n; row < 10n; ++row) {
      const [a, b, range, exists] = await Promise.all([
        reader.AsVariant(0, row),
        reader.AsVariant(2, row),
        reader.GetRowRange(1, row),
        reader.GetContainerExists(0, row),
      ]);
      expect(a).toBe(`v0:${row}`);
      expect(b).toBeNull();
      expect(range).toEqual({ First: 10n * row + 1n, Count: 2n });
      expect(exists).toBe(row % 2n === 0n);
    }
    expect(count() - before).toBe(10);
    // Array 1's values are rows of its own table; everything read is kept.
    expect(await reader.AsVariant(1, 3n)).toBe("v1:3");
    expect(await reader.AsVariant(0, 4n)).toBe("v0:4");
    expect(await reader.AsVariant(1, 3n)).toBe("v1:3");
    expect(count() - before).toBe(11);
    // Watching nothing keeps nothing.
    await cached.WatchDataTree(null);
    expect(await reader.AsVariant(0, 4n)).toBe("v0:4");
    expect(count() - before).toBe(11);
    tree.$dispose();
    reader.$dispose();
  });
});
