// What the editors reach of the page's server session (the session the workbench runs in):
// set once the page has connected.
import type { IQZLocalOrmelinServerSession_Proxy } from "../generated/qz.server.rpc";

let current: IQZLocalOrmelinServerSession_Proxy | null = null;

export function setServerSession(session: IQZLocalOrmelinServerSession_Proxy | null): void {
  current = session;
}

export function serverSession(): IQZLocalOrmelinServerSession_Proxy | null {
  return current;
}
