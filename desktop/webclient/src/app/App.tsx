// The application: starts inside the desktop program, then shows the main form.
import { useCallback, useEffect, useState } from "react";

import { Application } from "./application";
import { ErrorBox } from "./ErrorBox";
import { installHostHandlers } from "./links";
import { MainForm } from "./MainForm";
import { Workbench } from "./workbench";
import { setServerSession } from "../components/services";

export function App({ app }: { app: Application | null }) {
  const [workbench, setWorkbench] = useState<Workbench | null>(null);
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
        setServerSession(c.serverSession);
        setWorkbench(new Workbench(c.serverSession, app.host));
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
      {titleButtons && (
        <div className="title-area">
          <button type="button" title="Minimize" onClick={() => void app.host.Window.Minimize()}>
            _
          </button>
          <button type="button" title="Restore (F11)" onClick={() => void app.host.Window.Restore()}>
            ❐
          </button>
          <button type="button" title="Close" onClick={() => void app.quit()}>
            ✕
          </button>
        </div>
      )}
      <MainForm workbench={workbench} address={address} onAddress={showAddress} />
    </>
  );
}
