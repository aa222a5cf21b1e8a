// The application: starts inside the desktop program, then shows the main form.
import { Button } from "@blueprintjs/core";
import { type ReactNode, useCallback, useEffect, useState } from "react";

import { readServerVersion } from "../about/AboutBox";
import { IQZRemoteOrmelinServerSession_Proxy } from "../generated/qz.session.rpc";
import { Application } from "./application";
import { AutoSave } from "./auto_save";
import { DatabaseLogins } from "./database_login";
import type { ServerConnection } from "./connect";
import { ErrorBox } from "./ErrorBox";
import { installHostHandlers } from "./links";
import { MainForm } from "./MainForm";
import { SessionLock, sessionLock } from "./session_lock";
import { startAddressPackage } from "./navigation";
import { Workbench } from "./workbench";
import { setServerSession } from "../components/services";

// What the main form reads of the server beyond the packages.
function serverServices(app: Application, c: ServerConnection) {
  const session = c.serverSession;
  const lock = new SessionLock(() => c.session.requestResetIdleTimeout());
  sessionLock.current = lock;
  // The server's unlock of the page's session (a main object of the desktop program's host).
  c.sessionHost.requestMainObject(c.transport, IQZRemoteOrmelinServerSession_Proxy.interfaceId).then(
    (r) => lock.setUnlocker(c.session.getObjectProxy(r.ref, IQZRemoteOrmelinServerSession_Proxy.interfaceId) as IQZRemoteOrmelinServerSession_Proxy | null),
    () => lock.setUnlocker(null),
  );
  lock.watch(() => session.get_LocalMode());
  const autoSave = new AutoSave(app.settings, session);
  void autoSave.subscribe().catch((e: unknown) => console.error(e));
  const databaseLogins = new DatabaseLogins(session);
  void databaseLogins.subscribe().catch((e: unknown) => console.error(e));
  return {
    session,
    version: () => readServerVersion(session),
    autoSave,
    databaseLogins,
    isDesigner: async () => {
      const user = await session.get_CurrentUser();
      return !!user && (await user.get_IsDesigner());
    },
    lock,
    folderExists: async (path: string) => {
      const storage = await session.get_FileStorage();
      return !!storage && (await storage.DirectoryExists(path));
    },
    fileExists: async (path: string) => {
      const storage = await session.get_FileStorage();
      return !!storage && (await storage.FileExists(path));
    },
  };
}

export function App({ app }: { app: Application | null }) {
  const [workbench, setWorkbench] = useState<Workbench | null>(null);
  const [services, setServices] = useState<ReturnType<typeof serverServices> | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  // The page's address: followed when it changes (each change counts, also back to an
  // address shown before); the page's own selections replace it without a change.
  const [address, setAddress] = useState(() => ({ hash: window.location.hash, serial: 0 }));
  useEffect(() => {
    const follow = () => setAddress((a) => ({ hash: window.location.hash, serial: a.serial + 1 }));
    window.addEventListener("hashchange", follow);
    return () => window.removeEventListener("hashchange", follow);
  }, []);
  // Links that open a new window go to the host; ctrl with +, - and 0 zooms the window.
  useEffect(() => installHostHandlers(document, app?.host ?? null, (e) => console.error(e)), [app]);
  useEffect(() => {
    if (!app) return;
    app.launch().then(
      (c) => {
        app.mainFormShown = true;
        setServices(serverServices(app, c));
        setServerSession(c.serverSession);
        const workbench = new Workbench(c.serverSession, app.host);
        // The package of the start address is opened while the main form is made.
        void startAddressPackage(workbench, window.location.hash);
        setWorkbench(workbench);
      },
      (e: unknown) => setFailure(e),
    );
  }, [app]);
  const [titleButtons, setTitleButtons] = useState(false);
  useEffect(() => app?.onTitleButtons(() => setTitleButtons(app.titleButtons)), [app]);
  const showAddress = useCallback((hash: string) => window.history.replaceState(null, "", hash), []);
  if (!app) return <div className="app-message">Tavrelo Vessa runs inside the desktop program.</div>;
  if (failure) return <ErrorBox error={failure} title="Failed to connect to the server" />;
  if (!workbench) return <div className="app-message">Connecting…</div>;
  return (
    <>
      <MainForm
        workbench={workbench}
        address={address}
        onAddress={showAddress}
        storage={app.settings}
        {...(services ? { services } : {})}
        titleArea={
          titleButtons && (
            <div className="title-area">
              <Button variant="minimal" icon="minus" title="Minimize" aria-label="Minimize" onClick={() => void app.host.Window.Minimize()} />
              <Button variant="minimal" icon="minimize" title="Restore (F11)" aria-label="Restore (F11)" onClick={() => void app.host.Window.Restore()} />
              <Button variant="minimal" icon="cross" title="Close" aria-label="Close" onClick={() => void app.quit()} />
            </div>
          )
        }
      />
    </>
  );
}
