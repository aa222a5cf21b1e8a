// The page's protocol runtime (src/rpc/: session, transport, generated proxies and invokers,
// releases, exceptions, batched reads) against the C++ server's real session over the
// WebSocket bridge (remote/testing/ws_test_server.cc; its main object's behaviour is listed
// there). Skipped without TAVRELO_WS_TEST_SERVER, as server.test.ts is.
import { afterAll, beforeAll, describe, expect, it } from "vitest";

import "../../src/generated/qz.all.rpc";
import * as P from "../../src/generated/qz.proxy";
import { type IQZProxyKinds_Proxy, IQZProxyKinds_Proxy as Kinds, IQZProxyNode_Proxy } from "../../src/generated/qz.proxy.rpc";
import {
  EQZAggregateException,
  EQZDisconnectedSessionException,
  EQZException,
  EQZPropertyException,
  ExceptionRpc,
  ExceptionType,
} from "../../src/rpc/exceptions";
import { getPropertyValues, selectPropertyDescs, selectSelfPropertyDesc } from "../../src/rpc/property_values";
import { objectEquals } from "../../src/rpc/proxy";
import { type Session, SessionHost } from "../../src/rpc/session";
import { MessageTransportAsync, webSocketChannel, type WebSocketLike } from "../../src/rpc/transport";
import { NotificationSocketPath, ServerVariable, type ServerProcess, SocketPath, connectSocket, startServer } from "./page_link";

const serverPath = process.env[ServerVariable];

describe.skipIf(!serverPath)("the runtime against the C++ test server", { timeout: 60000 }, () => {
  let server: ServerProcess;
  let session: Session;
  let main: IQZProxyKinds_Proxy;

  beforeAll(async () => {
    server = await startServer(serverPath!);
    const socket = await connectSocket(server.port, SocketPath, { key: server.secret });
    const note = await connectSocket(server.port, NotificationSocketPath, { key: server.secret });
    const transport = new MessageTransportAsync(
      webSocketChannel(socket as unknown as WebSocketLike),
      webSocketChannel(note as unknown as WebSocketLike),
    );
    const host = new SessionHost();
    ({ session, main } = await host.createMainObjectProxy(transport, Kinds));
    expect(host.id).toBe(1);
    expect(session.id).toBe(0);
  }, 60000);
  afterAll(async () => {
    if (session && !session.closed) await session.disconnect();
    if (server) {
      server.child.stdin?.end();
      expect(await server.exited).toBe(0);
    }
  }, 60000);

  it("calls through generated proxies", async () => {
    expect(await main.get_Name()).toBe("kinds");
    expect(await main.Integers(1, 2, 3, 4n, 5, 6, 7, 8n, 9n, 10n)).toBe(7n);
    expect(await main.Strings("a", "b", "c", "e")).toEqual({ D: "c!", E: "eb", Result: "a|b" });
    expect(await main.Flags(true, false)).toEqual({ B: true, Result: true });
    const arrays = await main.Arrays([1, 2], ["x", "y"], ["v"], [0, 5, 9]);
    expect(arrays.D).toEqual([[1.5], [], [2, 9]]);
    expect(await arrays.Result[1]!.get_Name()).toBe("y");
    for (const p of arrays.Result) p!.$dispose();
  });

  it("serves the server's nested calls on the page's own objects", async () => {
    const pings: string[] = [];
    const mine = {
      get_Name: async () => `page of ${await main.get_Name()}`,
      set_Name() {},
      Fail() {},
      Ping: (text: string) => {
        pings.push(text);
      },
    };
    const r = await main.Interfaces(mine, null);
    expect(r.Result).toBeInstanceOf(IQZProxyNode_Proxy);
    expect(await r.Result!.get_Name()).toMatch(/^fresh:page of /);
    expect(await r.B!.get_Name()).toBe("new");
    // The ping is a one-way call: it arrives when it arrives.
    for (let waited = 0; pings.length === 0 && waited < 5000; waited += 10) await new Promise((resolve) => setTimeout(resolve, 10));
    expect(pings).toHaveLength(1);
    expect(pings[0]).toMatch(/^seen page of /);
  });

  it("rebuilds the server's errors by family", async () => {
    const fail = (text: string) => main.Fail(text).then(() => undefined, (e: unknown) => e as Error);
    const plain = await fail("Exception:plain");
    expect(plain).toBeInstanceOf(ExceptionRpc);
    expect(plain?.message).toBe("plain");
    const warning = (await fail("EQZException:careful")) as EQZException;
    expect(warning).toBeInstanceOf(EQZException);
    expect(warning.exceptionType).toBe(ExceptionType.Warning);
    expect(warning.rpcPassCount).toBe(1);
    const inner = (await fail("Inner:outer")) as EQZException;
    expect(inner.innerException?.message).toBe("cause");
    expect(inner.innerException?.constructor.name).toBe("EConvertErrorRpc");
    const aggregate = (await fail("Aggregate:both")) as EQZAggregateException;
    expect(aggregate).toBeInstanceOf(EQZAggregateException);
    expect(aggregate.items.map((i) => i.message)).toEqual(["first", "second"]);
    const property = (await fail("Property:bad name")) as EQZPropertyException;
    expect(property).toBeInstanceOf(EQZPropertyException);
    expect(property.propertyName).toBe("Name");
    expect(await objectEquals(property.owner, main)).toBe(true);
  });

  it("reads a getter and the object itself in one batched request", async () => {
    // Sessions serve batched reads themselves unless the host registers its own service.
    const values = await getPropertyValues(main, [
      ...selectPropertyDescs(P.IQZProxyNode_get_Name_Layout),
      selectSelfPropertyDesc(),
    ]);
    expect(values).toHaveLength(2);
    expect(typeof values![0]).toBe("string");
    const self = values![1] as { $state: { objectId: number; ownerId: number } };
    expect(self.$state.objectId).toBe(main.$state.objectId);
    expect(self.$state.ownerId).toBe(main.$state.ownerId);
  });

  it("ends: later calls raise the session's error", async () => {
    const node = (await main.Arrays([], ["last"], [], [0, 0, 0])).Result[0]!;
    await session.disconnect();
    await expect(node.get_Name()).rejects.toThrow(EQZDisconnectedSessionException);
    await expect(main.get_Name()).rejects.toThrow("Server connection lost");
  });
});
