// The page's side of the end-to-end test (desktop/testing/page_e2e.mjs bundles it into the
// page): the web client's connect sequence over the host object's transport sockets, then the
// local server's CreateSession, and what the session tells of itself.
import "../webclient/src/generated/qz.all.rpc";
import {
  IQZLocalOrmelinServer_Proxy,
  IQZOrmelinSessionsManagerContainer_Proxy,
} from "../webclient/src/generated/qz.server.rpc";
import { SessionHost } from "../webclient/src/rpc/session";
import { MessageTransportAsync, type WebSocketLike, webSocketChannel } from "../webclient/src/rpc/transport";

interface HostSocket {
  open(): WebSocketLike;
}
interface Host {
  ready: Promise<void>;
  Transport: { Socket: HostSocket; NotificationSocket: HostSocket };
}

// A socket of the host object, once it is open (the transport sends at once).
function openSocket(socket: HostSocket): Promise<WebSocketLike> {
  return new Promise((resolve, reject) => {
    const ws = socket.open() as WebSocketLike & { onopen: (() => void) | null };
    ws.onopen = () => resolve(ws);
    ws.onerror = () => reject(new Error("The host's socket did not open"));
  });
}

export interface ConnectResult {
  hostId: number;
  localMode: boolean;
  userName: string;
  sessionNames: string[];
}

export async function connectAndCreateSession(): Promise<ConnectResult> {
  const external = (window as unknown as { external: Host }).external;
  await external.ready;
  const [socket, notifications] = await Promise.all([
    openSocket(external.Transport.Socket),
    openSocket(external.Transport.NotificationSocket),
  ]);
  const transport = new MessageTransportAsync(webSocketChannel(socket), webSocketChannel(notifications));
  const host = new SessionHost();
  const { main } = await host.createMainObjectProxy(transport, IQZLocalOrmelinServer_Proxy);
  const { Session: session } = await main.CreateSession();
  if (!session) throw new Error("CreateSession gave no session");
  const user = await session.get_CurrentUser();
  const container = await session.$queryInterface(IQZOrmelinSessionsManagerContainer_Proxy);
  const manager = await container!.GetSessionsManager();
  await manager!.UpdateSessionInfos();
  const sessionNames: string[] = [];
  const count = await manager!.get_Count();
  for (let i = 0; i < count; i++) sessionNames.push(await (await manager!.SessionInfo(i))!.get_Name());
  return {
    hostId: host.id,
    localMode: await session.get_LocalMode(),
    userName: user ? await user.get_Name() : "",
    sessionNames,
  };
}
