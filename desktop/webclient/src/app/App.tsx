// The application: starts inside the desktop program, then shows the main form.
import { useEffect, useState } from "react";

import { Application } from "./application";
import { ErrorBox } from "./ErrorBox";
import { MainForm } from "./MainForm";
import { Workbench } from "./workbench";

export function App({ app }: { app: Application | null }) {
  const [workbench, setWorkbench] = useState<Workbench | null>(null);
  const [failure, setFailure] = useState<unknown>(null);
  useEffect(() => {
    if (!app) return;
    app.launch().then(
      (c) => {
        app.mainFormShown = true;
        setWorkbench(new Workbench(c.serverSession, app.host));
      },
      (e: unknown) => setFailure(e),
    );
  }, [app]);
  if (!app) return <div className="app-message">Tavrelo Vessa runs inside the desktop program.</div>;
  if (failure) return <ErrorBox error={failure} title="Failed to connect to the server" />;
  if (!workbench) return <div className="app-message">Connecting…</div>;
  return (
    <MainForm
      workbench={workbench}
      startAddress={window.location.hash}
      onAddress={(hash) => window.history.replaceState(null, "", hash)}
    />
  );
}
