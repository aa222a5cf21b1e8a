// A page session joined to the in-process test server, with a collector the tests drive.
import * as cachedData from "../../generated/qz.cached_data";
import * as core from "../../generated/qz.core";
import * as data from "../../generated/qz.data";
import * as proxy from "../../generated/qz.proxy";
import { IQZProxyKinds_Proxy } from "../../generated/qz.proxy.rpc";
import "../../generated/qz.cached_data.rpc";
import "../../generated/qz.core.rpc";
import "../../generated/qz.data.rpc";
import type { ProxyClass, ProxyState } from "../proxy";
import { type ProxyCollector, type Session, SessionHost } from "../session";
import { MessageTransportAsync } from "../transport";
import { type ChannelEnd, FakeServer, type ServerObject, channelPair } from "./fake_server";

// Weak references that die when the test says so.
export class ManualCollector implements ProxyCollector {
  onCollected: ((state: ProxyState) => void) | null = null;
  readonly tracked = new Map<object, ProxyState>();
  private readonly dead = new Set<object>();

  weak<T extends object>(target: T) {
    return { deref: () => (this.dead.has(target) ? undefined : target) };
  }
  track(proxy: object, state: ProxyState): void {
    this.tracked.set(proxy, state);
  }
  untrack(proxy: object): void {
    this.tracked.delete(proxy);
  }
  // The runtime collected the proxy.
  collect(proxy: object): void {
    const state = this.tracked.get(proxy);
    this.tracked.delete(proxy);
    this.dead.add(proxy);
    if (state) this.onCollected?.(state);
  }
}

export interface Joined {
  server: FakeServer;
  host: SessionHost;
  session: Session;
  transport: MessageTransportAsync;
  main: IQZProxyKinds_Proxy;
  collector: ManualCollector;
  pageMain: ChannelEnd;
  pageNote: ChannelEnd;
}

export const interfaces = [
  { id: proxy.IQZProxyNode_InterfaceID, guid: proxy.IQZProxyNode_GUID },
  { id: proxy.IQZProxyKinds_InterfaceID, guid: proxy.IQZProxyKinds_GUID },
  { id: proxy.IQZProxyOther_InterfaceID, guid: proxy.IQZProxyOther_GUID },
  { id: data.IQZDataSource_InterfaceID, guid: data.IQZDataSource_GUID },
  { id: core.IQZNotifyDelegate_InterfaceID, guid: core.IQZNotifyDelegate_GUID },
];

// Lets every queued message be delivered and served.
export async function settle(rounds = 200): Promise<void> {
  for (let i = 0; i < rounds; ++i) await Promise.resolve();
}

export async function join(
  mainObject: ServerObject,
  configure?: (s: FakeServer) => void,
  executionContext?: ProxyClass,
): Promise<Joined> {
  const [pageMain, serverMain] = channelPair();
  const [pageNote, serverNote] = channelPair();
  const server = new FakeServer(
    serverMain,
    serverNote,
    [proxy.methodLayouts, core.methodLayouts, data.methodLayouts, cachedData.methodLayouts],
    interfaces,
  );
  server.registerMainObject(proxy.IQZProxyKinds_GUID, mainObject, proxy.IQZProxyKinds_InterfaceID);
  configure?.(server);
  const collector = new ManualCollector();
  const host = new SessionHost(collector);
  const transport = new MessageTransportAsync(pageMain, pageNote);
  const { session, main } = await host.createMainObjectProxy(transport, IQZProxyKinds_Proxy, executionContext);
  return { server, host, session, transport, main, collector, pageMain, pageNote };
}
