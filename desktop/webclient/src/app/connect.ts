// The page's connection to the in-process server, in this order: the transport over the
// host's request socket (and its notification socket when there is one); the local server's
// main object, which starts the page's session; the exchange of custom interfaces; the
// server's execution context; the factory of exception-queueing contexts from the same
// session; a server session from the local server; last, the session's auto-save period from
// the stored setting.
import { IQZExecutionContext_Proxy, IQZQueueExceptionContextFactory_Proxy } from "../generated/qz.core.rpc";
import "../generated/qz.all.rpc";
import { IQZLocalOrmelinServerSession_Proxy, IQZLocalOrmelinServer_Proxy } from "../generated/qz.server.rpc";
import { EQZException } from "../rpc/exceptions";
import type { ObjectProxy } from "../rpc/proxy";
import { DisposedCleanupInterval, type Session, SessionHost } from "../rpc/session";
import { type MessageChannel, MessageTransportAsync, type WebSocketLike, webSocketChannel } from "../rpc/transport";
import type { ExternalHost } from "./host";

export const ConnectTexts = {
  socketFailed: (path: string) => `Failed to open the host socket ${path}`,
  noServerSession: "The server did not create a session",
} as const;

export interface ServerConnection {
  readonly sessionHost: SessionHost;
  readonly session: Session;
  readonly transport: MessageTransportAsync;
  readonly localServer: IQZLocalOrmelinServer_Proxy;
  readonly queueExceptionContextFactory: ObjectProxy | null;
  readonly serverSession: IQZLocalOrmelinServerSession_Proxy;
}

// Waits until a host WebSocket is open (a socket cannot send before).
export function openHostSocket(ws: WebSocket, path: string): Promise<MessageChannel> {
  return new Promise((resolve, reject) => {
    if (ws.readyState === 1) {
      resolve(webSocketChannel(ws as unknown as WebSocketLike));
      return;
    }
    ws.onopen = () => resolve(webSocketChannel(ws as unknown as WebSocketLike));
    ws.onerror = () => reject(new EQZException(ConnectTexts.socketFailed(path)));
  });
}

export async function openHostTransport(host: ExternalHost): Promise<MessageTransportAsync> {
  const socket = host.Transport.Socket;
  const note = host.Transport.NotificationSocket;
  const [main, notification] = await Promise.all([
    openHostSocket(socket.open(), socket.path),
    note ? openHostSocket(note.open(), note.path) : Promise.resolve(null),
  ]);
  return new MessageTransportAsync(main, notification);
}

export async function connectOverTransport(
  transport: MessageTransportAsync,
  autoSavePeriodMs: number,
  sessionHost: SessionHost = new SessionHost(),
): Promise<ServerConnection> {
  const { session, main } = await sessionHost.createMainObjectProxy(
    transport,
    IQZLocalOrmelinServer_Proxy,
    IQZExecutionContext_Proxy,
  );
  const factoryRef = await sessionHost.requestMainObject(transport, IQZQueueExceptionContextFactory_Proxy.interfaceId);
  const queueExceptionContextFactory = session.getObjectProxy(
    factoryRef.ref,
    IQZQueueExceptionContextFactory_Proxy.interfaceId,
  ) as ObjectProxy | null;
  const { Session: serverSession } = await main.CreateSession();
  if (!serverSession) throw new EQZException(ConnectTexts.noServerSession);
  await serverSession.set_PackageAutoSavePeriod(autoSavePeriodMs);
  return { sessionHost, session, transport, localServer: main, queueExceptionContextFactory, serverSession };
}

// cleanupIntervalMs: how often the page asks for the server's disposed objects.
export async function connectToServer(
  host: ExternalHost,
  autoSavePeriodMs: number,
  cleanupIntervalMs: number = DisposedCleanupInterval,
): Promise<ServerConnection> {
  const sessionHost = new SessionHost();
  sessionHost.disposedCleanupInterval = cleanupIntervalMs;
  return connectOverTransport(await openHostTransport(host), autoSavePeriodMs, sessionHost);
}
