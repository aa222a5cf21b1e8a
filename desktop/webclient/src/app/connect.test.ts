import { describe, expect, it } from "vitest";

import * as core from "../generated/qz.core";
import * as server from "../generated/qz.server";
import { MessageData } from "../rpc/message";
import { SessionHost } from "../rpc/session";
import { FakeServer, type ServerObject, channelPair } from "../rpc/testing/fake_server";
import { MessageTransportAsync } from "../rpc/transport";
import { bytesToGuid } from "../rpc/wire";
import { connectOverTransport } from "./connect";

function setUp() {
  const [pageMain, serverMain] = channelPair();
  const [pageNote, serverNote] = channelPair();
  const fake = new FakeServer(serverMain, serverNote, [core.methodLayouts, server.methodLayouts], [
    { id: server.IQZLocalOrmelinServer_InterfaceID, guid: server.IQZLocalOrmelinServer_GUID },
    { id: server.IQZLocalOrmelinServerSession_InterfaceID, guid: server.IQZLocalOrmelinServerSession_GUID },
    { id: core.IQZExecutionContext_InterfaceID, guid: core.IQZExecutionContext_GUID },
    { id: core.IQZQueueExceptionContextFactory_InterfaceID, guid: core.IQZQueueExceptionContextFactory_GUID },
  ]);
  const periods: number[] = [];
  const session: ServerObject = {
    interfaces: [server.IQZLocalOrmelinServerSession_InterfaceID],
    methods: {
      [server.IQZBaseOrmelinServerSession_set_PackageAutoSavePeriod_MethodID]: (v) => {
        periods.push(v.Value as number);
      },
    },
  };
  const local: ServerObject = {
    interfaces: [server.IQZLocalOrmelinServer_InterfaceID],
    methods: { [server.IQZLocalOrmelinServer_CreateSession_MethodID]: () => ({ Session: session }) },
  };
  fake.registerMainObject(server.IQZLocalOrmelinServer_GUID, local, server.IQZLocalOrmelinServer_InterfaceID);
  fake.registerMainObject(
    core.IQZQueueExceptionContextFactory_GUID,
    { interfaces: [core.IQZQueueExceptionContextFactory_InterfaceID], methods: {} },
    core.IQZQueueExceptionContextFactory_InterfaceID,
  );
  fake.executionContext = {
    object: { interfaces: [core.IQZExecutionContext_InterfaceID], methods: {} },
    interfaceId: core.IQZExecutionContext_InterfaceID,
  };
  return { fake, periods, transport: new MessageTransportAsync(pageMain, pageNote) };
}

function mainObjectGuid(m: MessageData): string {
  m.staticDataSize = 48;
  return bytesToGuid(m.getBytes(32, 16));
}

describe("the connect sequence", () => {
  it("asks the server in order and sets the stored auto-save period", async () => {
    const { fake, periods, transport } = setUp();
    const c = await connectOverTransport(transport, 300000, new SessionHost());
    const steps = fake.received
      .filter((r) => r.owner !== -6 && r.owner !== -5)
      .map((r) => (r.owner === -2 ? `main ${mainObjectGuid(r.message)}` : `${r.owner < 0 ? r.owner : "object"}:${r.method}`));
    expect(steps).toEqual([
      `main ${server.IQZLocalOrmelinServer_GUID}`,
      "-7:10",
      "-3:4",
      `main ${core.IQZQueueExceptionContextFactory_GUID}`,
      `object:${server.IQZLocalOrmelinServer_CreateSession_MethodID}`,
      `object:${server.IQZBaseOrmelinServerSession_set_PackageAutoSavePeriod_MethodID}`,
    ]);
    expect(periods).toEqual([300000]);
    expect(c.session.executionContext).not.toBeNull();
    expect(c.queueExceptionContextFactory).not.toBeNull();
    // the second main object came on the first session
    expect(c.sessionHost.getSession(c.session.id)).toBe(c.session);
    expect(c.queueExceptionContextFactory!.$session).toBe(c.session);
  });

  it("turns auto-save off without a stored period", async () => {
    const { periods, transport } = setUp();
    await connectOverTransport(transport, -1, new SessionHost());
    expect(periods).toEqual([-1]);
  });

  it("raises the server's refusal of the main object", async () => {
    const { fake, transport } = setUp();
    fake.mainObjects.clear();
    await expect(connectOverTransport(transport, -1, new SessionHost())).rejects.toThrow(
      "The main server object is not registered",
    );
  });
});
